// The TOML shape of the configuration: every record table rejects keys that are not
// its own; the name tables take any key.
#include "config/uninitialized.hpp"

namespace sorrelvex::config {
namespace {

namespace toml = util::toml;
using toml::ForeignKeys;

// Reads E from exactly the texts listed in kEnumTexts<E>.
template <typename E>
toml::Reader<E> enumeration() {
  return toml::enumeration<E>(types::kEnumTexts<E>);
}

const toml::Record<AttributionWindow>& attribution_window() {
  // Each record description is a function-local static, built on the first call and shared by
  // every later one.
  static const toml::Record<AttributionWindow> record{
      "AttributionWindow",
      ForeignKeys::Reject,
      {
          toml::required("window_ms", &AttributionWindow::window_ms, toml::u64()),
          toml::required("requires_monotonic_colocation", &AttributionWindow::requires_monotonic_colocation,
                         toml::boolean()),
      }};
  return record;
}

const toml::Record<UninitializedEmbodimentConfig>& embodiment() {
  using R = UninitializedEmbodimentConfig;
  static const toml::Record<R> record{
      "UninitializedEmbodimentConfig",
      ForeignKeys::Reject,
      {
          toml::required("action_space", &R::action_space, enumeration<ActionSpace>()),
          toml::optional("attribution", &R::attribution, toml::map_of(toml::record(attribution_window()))),
      }};
  return record;
}

const toml::Record<UninitializedMetricConfig>& metric() {
  using R = UninitializedMetricConfig;
  static const toml::Record<R> record{"UninitializedMetricConfig",
                                      ForeignKeys::Reject,
                                      {
                                          toml::required("level", &R::level, enumeration<MetricLevel>()),
                                          toml::required("kind", &R::kind, enumeration<MetricKindTag>()),
                                          toml::optional("optimize", &R::optimize, enumeration<Optimize>()),
                                      }};
  return record;
}

const toml::Record<UninitializedLabelConfig>& label() {
  using R = UninitializedLabelConfig;
  static const toml::Record<R> record{
      "UninitializedLabelConfig",
      ForeignKeys::Reject,
      {
          toml::required("outcome_kind", &R::outcome_kind, enumeration<types::OutcomeKind>()),
          toml::required("failure_class", &R::failure_class, enumeration<types::FailureClass>()),
          toml::optional("task", &R::task, toml::text()),
          toml::optional("severity", &R::severity, enumeration<Severity>()),
          toml::optional("attribution_window_ms", &R::attribution_window_ms, toml::u64()),
      }};
  return record;
}

const toml::Record<UninitializedCalibrationConfig>& calibration() {
  using R = UninitializedCalibrationConfig;
  static const toml::Record<R> record{
      "UninitializedCalibrationConfig",
      ForeignKeys::Reject,
      {
          toml::required("version", &R::version, toml::text()),
          toml::required("temporal_window_default_ms", &R::temporal_window_default_ms, toml::u64()),
          toml::required("heartbeat_coverage_k", &R::heartbeat_coverage_k, toml::f64()),
      }};
  return record;
}

const toml::Record<UninitializedConfig>& document() {
  using R = UninitializedConfig;
  static const toml::Record<R> record{
      "UninitializedConfig",
      ForeignKeys::Reject,
      {
          toml::optional("embodiments", &R::embodiments, toml::map_of(toml::record(embodiment()))),
          toml::optional("metrics", &R::metrics, toml::map_of(toml::record(metric()))),
          toml::optional("labels", &R::labels, toml::map_of(toml::record(label()))),
          toml::required("calibration", &R::calibration, toml::record(calibration())),
      }};
  return record;
}

}  // namespace

std::expected<UninitializedConfig, util::toml::ReadError> UninitializedConfig::read(std::string_view text) {
  // Calling document() also builds the nested record statics on first use, because its initializer
  // calls embodiment(), metric(), label() and calibration().
  return util::toml::read_document(text, document());
}

}  // namespace sorrelvex::config
