// The topic mapping: how to read one recording. A recording names no robot, episode or
// policy, so the mapping supplies them as constants; it says which of a message's two
// timestamps is the clock, and which topics carry decisions (one rollout per message)
// and which carry outcomes of a given kind (one event per message).
//
// The document's top level rejects keys that are not its own; `[clock]` and the
// entries of `decisions` and `outcomes` skip them unread. Every string is kept exactly
// as written; `boot_id` and `episode_id` are parsed only by the import.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcap_import/error.hpp"
#include "types/enums.hpp"

namespace sorrelvex::mcap_import {

// Which timestamp of a message becomes the clock of the record imported from it.
enum class ClockSource : std::uint8_t { LogTime, PublishTime };
inline constexpr std::array<std::string_view, 2> kClockSourceTexts{"log_time", "publish_time"};

struct ClockConfig {
  ClockSource source = ClockSource::LogTime;
};

struct DecisionTopic {
  std::string topic;
};

struct OutcomeTopic {
  std::string topic;
  types::OutcomeKind outcome_kind = types::OutcomeKind::TeleopTakeover;
};

// The role the mapping gives one topic: Decision (each message yields a rollout) or
// Outcome (each message yields an event of `kind`).
struct TopicRole {
  struct Decision {
    friend bool operator==(Decision, Decision) = default;
  };
  struct Outcome {
    types::OutcomeKind kind;
    friend bool operator==(Outcome, Outcome) = default;
  };
  std::variant<Decision, Outcome> role;
  friend bool operator==(const TopicRole&, const TopicRole&) = default;
};

// Topic text to role, iterated in ascending byte order of the topic; looked up by view.
using TopicMap = std::map<std::string, TopicRole, std::less<>>;

struct MappingConfig {
  std::string tenant_id;
  std::string robot_id;
  std::string boot_id;
  std::string episode_id;
  std::string embodiment;
  std::string policy_version;
  std::string task_id;
  std::string model_hash;
  ClockConfig clock;
  std::vector<DecisionTopic> decisions;
  std::vector<OutcomeTopic> outcomes;

  // Reads a mapping document, stopping at its first failure (Mapping), then checks its
  // topics (DuplicateTopic). The result never holds a topic twice.
  [[nodiscard]] static std::expected<MappingConfig, ImportError> from_toml(std::string_view text);

  // Every decision topic, then every outcome topic, in list order; the first topic met
  // a second time fails with DuplicateTopic carrying it.
  [[nodiscard]] std::expected<TopicMap, ImportError> topic_roles() const;
};

}  // namespace sorrelvex::mcap_import
