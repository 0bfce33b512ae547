// The doctor: a check of a recording against a topic mapping before attribution. Per
// topic of the file it counts messages, the log-time range and the largest clock skew
// (publish time against log time); it lists the mapped topics the file never carries
// and the topics whose skew exceeds a threshold. Only the mapping's topic lists are
// read: its ids are not parsed and its clock source changes no figure.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcap_import/error.hpp"
#include "mcap_import/mapping.hpp"

namespace sorrelvex::mcap_import {

enum class TopicReportRole : std::uint8_t { Decision, Outcome, Unmapped };
inline constexpr std::array<std::string_view, 3> kTopicReportRoleTexts{"decision", "outcome", "unmapped"};

struct TopicReport {
  std::string topic;
  std::uint64_t message_count = 0;
  std::uint64_t log_time_min_ns = 0;
  std::uint64_t log_time_max_ns = 0;
  std::uint64_t max_clock_skew_ns = 0;
  TopicReportRole role = TopicReportRole::Unmapped;
  friend bool operator==(const TopicReport&, const TopicReport&) = default;
};

struct Diagnosis {
  std::vector<TopicReport> topics;          // every topic of the file, ascending bytes
  std::vector<std::string> missing_topics;  // mapped but never carried, ascending bytes
  std::vector<std::string> skewed_topics;   // skew above the threshold, ascending bytes
  std::uint64_t clock_skew_threshold_ns = 0;

  // No missing and no skewed topic.
  [[nodiscard]] bool clean() const noexcept { return missing_topics.empty() && skewed_topics.empty(); }
};

// One pass over the file. A message's skew is 0 when its publish time is 0, else the
// absolute difference of its publish and log times; a topic is skewed when its largest
// skew is strictly above `clock_skew_threshold_ns`. Fails with DuplicateTopic, or with
// Mcap on any refusal of the reader (no partial diagnosis).
[[nodiscard]] std::expected<Diagnosis, ImportError> diagnose(std::span<const unsigned char> bytes,
                                                             const MappingConfig& mapping,
                                                             std::uint64_t clock_skew_threshold_ns);

}  // namespace sorrelvex::mcap_import
