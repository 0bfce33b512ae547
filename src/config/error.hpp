// ConfigError: the one error of the configuration, carrying either a failure to read
// the TOML text into the raw records or a rule that the raw records break. Its
// message() is the text the user sees.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace sorrelvex::config {

struct ConfigError {
  // "config does not parse or match the schema at `{path}`: {message}"
  struct Schema {
    std::string path;
    std::string message;
  };
  // "duplicate {kind} name `{name}` — names must be unique"; kind is "embodiment",
  // "metric" or "label", name the folded name.
  struct DuplicateName {
    std::string_view kind;
    std::string name;
  };
  // "embodiment `{embodiment}` has an attribution entry for unknown outcome kind
  // `{outcome_kind}`"
  struct UnknownAttributionOutcome {
    std::string embodiment;
    std::string outcome_kind;
  };
  // "embodiment `{embodiment}` declares a `collision` attribution window without
  // `requires_monotonic_colocation = true` — collision attribution must be clock-safe"
  struct CollisionNotClockSafe {
    std::string embodiment;
  };
  // "metric name `{name}` is reserved — names must not use the `sorrelvex` prefix"
  struct ReservedMetricName {
    std::string name;
  };
  // "metric `{name}`: {message}"
  struct InvalidMetric {
    std::string name;
    std::string_view message;
  };
  // "calibration version must be a non-empty string"
  struct EmptyCalibrationVersion {};
  // "label `{name}`: {message}", name folded
  struct InvalidLabel {
    std::string name;
    std::string_view message;
  };

  std::variant<Schema, DuplicateName, UnknownAttributionOutcome, CollisionNotClockSafe, ReservedMetricName,
               InvalidMetric, EmptyCalibrationVersion, InvalidLabel>
      detail;

  [[nodiscard]] std::string message() const;
};

// The fixed messages of InvalidMetric and InvalidLabel.
inline constexpr std::string_view kFloatMetricNeedsOptimize = "a float metric must declare an `optimize` direction";
inline constexpr std::string_view kOnlyFloatMetricOptimizes =
    "only a float metric may declare an `optimize` direction";
inline constexpr std::string_view kLabelWindowNotPositive =
    "attribution_window_ms must be greater than zero when set";

}  // namespace sorrelvex::config
