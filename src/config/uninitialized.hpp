// The raw configuration records: the TOML document one to one, checked only for the
// shape of its tables and the types of its values. `load` validates them into Config.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/enums.hpp"
#include "config/error.hpp"
#include "config/records.hpp"
#include "types/enums.hpp"
#include "util/toml_reader.hpp"

namespace sorrelvex::config {

// Name tables (embodiments, metrics, labels, an embodiment's attribution) keep the
// entries in document order, names as written.
template <typename T>
using NameTable = util::toml::Named<T>;

struct UninitializedEmbodimentConfig {
  ActionSpace action_space{};
  NameTable<AttributionWindow> attribution;

  // Checks that each attribution key is an outcome-kind text and that a collision
  // window requires monotonic colocation; `name` (as written) names the result and
  // the faults.
  [[nodiscard]] std::expected<EmbodimentConfig, ConfigError> load(std::string name) &&;
};

struct UninitializedMetricConfig {
  MetricLevel level{};
  MetricKindTag kind{};
  std::optional<Optimize> optimize;

  // Rejects reserved names ("sorrelvex", "sorrelvex_..."), a float metric without a
  // direction and a direction on any other kind; `name` as written.
  [[nodiscard]] std::expected<MetricConfig, ConfigError> load(std::string name) &&;
};

struct UninitializedLabelConfig {
  types::OutcomeKind outcome_kind{};
  types::FailureClass failure_class{};
  std::optional<std::string> task;
  Severity severity = Severity::Standard;
  std::optional<std::uint64_t> attribution_window_ms;
};

struct UninitializedCalibrationConfig {
  std::string version;
  std::uint64_t temporal_window_default_ms = 0;
  double heartbeat_coverage_k = 0;
};

struct UninitializedConfig {
  NameTable<UninitializedEmbodimentConfig> embodiments;
  NameTable<UninitializedMetricConfig> metrics;
  NameTable<UninitializedLabelConfig> labels;
  UninitializedCalibrationConfig calibration;

  // Reads a configuration text; a failure carries the key path and the TOML layer's
  // message of the first mismatch.
  [[nodiscard]] static std::expected<UninitializedConfig, util::toml::ReadError> read(std::string_view text);

  // Validates embodiments, metrics, labels, then the calibration, and stops at the
  // first fault.
  [[nodiscard]] std::expected<Config, ConfigError> load() &&;
};

}  // namespace sorrelvex::config
