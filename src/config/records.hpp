// The validated configuration records that Config owns.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "config/enums.hpp"
#include "types/enums.hpp"

namespace sorrelvex::config {

// The time window of one outcome kind on one embodiment (also the raw TOML record).
struct AttributionWindow {
  std::uint64_t window_ms = 0;
  bool requires_monotonic_colocation = false;

  friend bool operator==(const AttributionWindow&, const AttributionWindow&) = default;
};

struct CalibrationConfig {
  std::string version;  // as written, surrounding white space included; never blank
  std::uint64_t temporal_window_default_ms = 0;
  double heartbeat_coverage_k = 0;
};

struct EmbodimentConfig {
  std::string name;  // as written in the TOML key
  ActionSpace action_space{};
  // The collision window, when present, requires monotonic colocation.
  std::map<types::OutcomeKind, AttributionWindow> attribution;
};

// What a metric measures; a float metric carries its optimisation direction.
struct BooleanMetric {};
struct FloatMetric {
  Optimize optimize{};
};
struct FailureClassMetric {};
using MetricKind = std::variant<BooleanMetric, FloatMetric, FailureClassMetric>;

struct MetricConfig {
  std::string name;  // as written
  MetricLevel level{};
  MetricKind kind;
};

struct LabelConfig {
  std::string name;  // folded
  types::OutcomeKind outcome_kind{};
  types::FailureClass failure_class{};
  std::optional<std::string> task;
  Severity severity = Severity::Standard;
  std::optional<std::uint64_t> attribution_window_ms;  // greater than 0 when present
};

}  // namespace sorrelvex::config
