// Config: the validated embodiment and attribution-window configuration that the join
// engine works from. Built from a TOML text by from_toml_str, immutable afterwards;
// any number of readers may share one without locking.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "config/error.hpp"
#include "config/name.hpp"
#include "config/records.hpp"
#include "types/enums.hpp"

namespace sorrelvex::config {

class Config {
 public:
  // Reads `text` into the raw records (a failure is ConfigError::Schema with its key
  // path and the TOML layer's message), then validates them (the first rule broken).
  [[nodiscard]] static std::expected<Config, ConfigError> from_toml_str(std::string_view text);

  // The window of `kind` on the embodiment named `embodiment` (compared folded), or
  // none when the embodiment or its window for that kind is not configured. There is
  // no fallback: what an absent window means is the caller's decision.
  [[nodiscard]] std::optional<AttributionWindow> attribution_window(std::string_view embodiment,
                                                                    types::OutcomeKind kind) const;

  // Calibration version, default temporal window and heartbeat coverage factor.
  [[nodiscard]] const CalibrationConfig& calibration() const noexcept { return calibration_; }
  // The sections, keyed by folded name.
  [[nodiscard]] const FoldedMap<EmbodimentConfig>& embodiments() const noexcept { return embodiments_; }
  [[nodiscard]] const FoldedMap<MetricConfig>& metrics() const noexcept { return metrics_; }
  [[nodiscard]] const FoldedMap<LabelConfig>& labels() const noexcept { return labels_; }

 private:
  friend struct UninitializedConfig;

  Config(CalibrationConfig calibration, FoldedMap<EmbodimentConfig> embodiments, FoldedMap<MetricConfig> metrics,
         FoldedMap<LabelConfig> labels)
      : calibration_(std::move(calibration)),
        embodiments_(std::move(embodiments)),
        metrics_(std::move(metrics)),
        labels_(std::move(labels)) {}

  CalibrationConfig calibration_;
  FoldedMap<EmbodimentConfig> embodiments_;
  FoldedMap<MetricConfig> metrics_;
  FoldedMap<LabelConfig> labels_;
};

}  // namespace sorrelvex::config
