// One attributed label on a rollout or an episode.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "types/enums.hpp"
#include "types/identity.hpp"
#include "types/ids.hpp"
#include "types/uuid.hpp"

namespace sorrelvex::types {

// What a label is about: a rollout or an episode.
using FeedbackTarget = std::variant<RolloutId, EpisodeId>;

struct DemonstrationRef {
  std::string object_key;
  std::optional<std::string> content_sha256;
  friend bool operator==(const DemonstrationRef&, const DemonstrationRef&) = default;
};

// The label's value; alternatives in the order of their texts "boolean", "float",
// "failure_class", "demonstration_ref".
using FeedbackValue = std::variant<bool, float, FailureClass, DemonstrationRef>;

inline constexpr std::array<std::string_view, 4> kFeedbackValueTypes{
    "boolean", "float", "failure_class", "demonstration_ref"};

struct Feedback {
  FeedbackId feedback_id;
  TenantId tenant_id;
  FeedbackTarget target;
  LabelKind label_kind = LabelKind::TerminalOutcome;
  std::string metric_name;
  FeedbackValue value;
  JoinMethod join_method = JoinMethod::Explicit;
  float join_confidence = 0;
  std::string join_version;
  std::string calibration_version;
  std::optional<OutcomeId> source_outcome_id;
  std::optional<std::int64_t> delay_ms;
  bool retracted = false;
  std::string dedup_key;
  std::int64_t outcome_ts_ns = 0;
  float credit_weight = 0;
  std::optional<Uuid> contributing_set_id;

  friend bool operator==(const Feedback&, const Feedback&) = default;
};

}  // namespace sorrelvex::types
