// Validation of the raw records into Config: four sections in a fixed order
// (embodiments, metrics, labels, calibration), stopping at the first fault.
#include <algorithm>
#include <array>
#include <utility>

#include "config/uninitialized.hpp"

namespace sorrelvex::config {
namespace {

using Error = ConfigError;

// Validates the entries of one name table, in table order, into a map keyed by folded
// name; `load(name, key, raw)` validates one entry given its name as written and
// folded. A folded name met a second time is a DuplicateName of `kind`.
template <typename Loaded, typename Raw, typename Load>
std::expected<FoldedMap<Loaded>, ConfigError> load_section(std::string_view kind, NameTable<Raw>& table,
                                                           const Load& load) {
  // Keys are stored folded, while the record built by `load` carries whatever name that callback
  // gives it.
  FoldedMap<Loaded> out;
  for (auto& [name, raw] : table) {
    std::string key = fold_name(name);
    // Names are compared after folding, so "Arm" and then "arm" in one table stop loading with
    // DuplicateName carrying "arm".
    if (out.contains(key)) return std::unexpected(Error{Error::DuplicateName{kind, std::move(key)}});
    // name and raw are moved out of the table, so the table is spent once its section is loaded;
    // key stays intact until it is moved into the map.
    auto loaded = load(std::move(name), key, std::move(raw));
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    out.emplace(std::move(key), std::move(*loaded));
  }
  return out;
}

// Whether `text` holds nothing but characters with the Unicode White_Space property.
bool is_blank(std::string_view text) {
  // Entries are matched as UTF-8 byte prefixes, so the text is never decoded, and a byte that
  // begins no entry, invalid UTF-8 included, makes the text non-blank.
  static constexpr std::array<std::string_view, 25> kWhiteSpace{
      "\t", "\n", "\v", "\f", "\r", " ",
      "\xC2\x85",      // U+0085
      "\xC2\xA0",      // U+00A0
      "\xE1\x9A\x80",  // U+1680
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
      "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000 to U+200A
      "\xE2\x80\xA8",  // U+2028
      "\xE2\x80\xA9",  // U+2029
      "\xE2\x80\xAF",  // U+202F
      "\xE2\x81\x9F",  // U+205F
      "\xE3\x80\x80",  // U+3000
  };
  // Each pass strips one leading white-space character; empty text returns true, so an empty
  // version counts as blank too.
  while (!text.empty()) {
    const auto space = std::ranges::find_if(kWhiteSpace, [&](std::string_view w) { return text.starts_with(w); });
    if (space == kWhiteSpace.end()) return false;
    text.remove_prefix(space->size());
  }
  return true;
}

bool is_reserved_metric_name(std::string_view name) {
  // The name is tested as written and case-sensitively, so "Sorrelvex_x" passes, and so does
  // "sorrelvexa", because the underscore is required.
  return name == "sorrelvex" || name.starts_with("sorrelvex_");
}

}  // namespace

std::expected<EmbodimentConfig, ConfigError> UninitializedEmbodimentConfig::load(std::string name) && {
  std::map<types::OutcomeKind, AttributionWindow> windows;
  // An attribution key that enum_from_text does not accept stops loading, and the error carries
  // the key as written.
  for (auto& [text, window] : attribution) {
    const auto kind = types::enum_from_text<types::OutcomeKind>(text);
    if (!kind) return std::unexpected(Error{Error::UnknownAttributionOutcome{std::move(name), std::move(text)}});
    // A collision window without monotonic colocation is refused, whatever its window_ms.
    if (*kind == types::OutcomeKind::Collision && !window.requires_monotonic_colocation) {
      return std::unexpected(Error{Error::CollisionNotClockSafe{std::move(name)}});
    }
    // Should two entries yield the same kind, the later one in document order replaces the
    // earlier.
    windows.insert_or_assign(*kind, window);
  }
  return EmbodimentConfig{std::move(name), action_space, std::move(windows)};
}

std::expected<MetricConfig, ConfigError> UninitializedMetricConfig::load(std::string name) && {
  if (is_reserved_metric_name(name)) return std::unexpected(Error{Error::ReservedMetricName{std::move(name)}});
  // After the two checks below, optimize is engaged exactly when is_float, so dereferencing it on
  // the float branch is valid.
  const bool is_float = kind == MetricKindTag::Float;
  if (is_float && !optimize) {
    return std::unexpected(Error{Error::InvalidMetric{std::move(name), kFloatMetricNeedsOptimize}});
  }
  if (!is_float && optimize) {
    return std::unexpected(Error{Error::InvalidMetric{std::move(name), kOnlyFloatMetricOptimizes}});
  }
  // Any tag that is neither Float nor Boolean becomes FailureClass.
  const MetricKind metric_kind = is_float                           ? MetricKind{FloatMetric{*optimize}}
                                 : kind == MetricKindTag::Boolean ? MetricKind{BooleanMetric{}}
                                                                  : MetricKind{FailureClassMetric{}};
  return MetricConfig{std::move(name), level, metric_kind};
}

std::expected<Config, ConfigError> UninitializedConfig::load() && {
  auto loaded_embodiments = load_section<EmbodimentConfig>(
      "embodiment", embodiments, [](std::string name, const std::string&, UninitializedEmbodimentConfig raw) {
        return std::move(raw).load(std::move(name));
      });
  if (!loaded_embodiments) return std::unexpected(std::move(loaded_embodiments.error()));

  auto loaded_metrics = load_section<MetricConfig>(
      "metric", metrics, [](std::string name, const std::string&, UninitializedMetricConfig raw) {
        return std::move(raw).load(std::move(name));
      });
  if (!loaded_metrics) return std::unexpected(std::move(loaded_metrics.error()));

  auto loaded_labels = load_section<LabelConfig>(
      "label", labels,
      [](std::string, const std::string& key, UninitializedLabelConfig raw) -> std::expected<LabelConfig, Error> {
        // Comparing the optional with 0u is true only when a value is present and is zero; an
        // absent window passes.
        if (raw.attribution_window_ms == 0u) {
          return std::unexpected(Error{Error::InvalidLabel{key, kLabelWindowNotPositive}});
        }
        // Unlike the other sections, a label is named by its folded key.
        return LabelConfig{key,           raw.outcome_kind, raw.failure_class, std::move(raw.task),
                           raw.severity, raw.attribution_window_ms};
      });
  if (!loaded_labels) return std::unexpected(std::move(loaded_labels.error()));

  // Calibration is checked last, so a blank version is reported only once all three name sections
  // are valid; a version of "  " is rejected, while " v1 " is kept with its spaces.
  if (is_blank(calibration.version)) return std::unexpected(Error{Error::EmptyCalibrationVersion{}});
  return Config(CalibrationConfig{std::move(calibration.version), calibration.temporal_window_default_ms,
                                  calibration.heartbeat_coverage_k},
                std::move(*loaded_embodiments), std::move(*loaded_metrics), std::move(*loaded_labels));
}

}  // namespace sorrelvex::config
