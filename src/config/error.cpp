/*
 * Renders each ConfigError alternative as user-facing text. message() visits the variant with
 * Display, which has one overload per alternative, so adding an alternative without an overload
 * fails to compile.
 */
#include "config/error.hpp"

namespace sorrelvex::config {
namespace {

// Backticks set names and key paths apart inside messages; for example, quoted("arm") gives `arm`.
std::string quoted(std::string_view text) { return "`" + std::string(text) + "`"; }

struct Display {
  std::string operator()(const ConfigError::Schema& e) const {
    return "config does not parse or match the schema at " + quoted(e.path) + ": " + e.message;
  }
  std::string operator()(const ConfigError::DuplicateName& e) const {
    return "duplicate " + std::string(e.kind) + " name " + quoted(e.name) + " \u2014 names must be unique";
  }
  std::string operator()(const ConfigError::UnknownAttributionOutcome& e) const {
    return "embodiment " + quoted(e.embodiment) + " has an attribution entry for unknown outcome kind " +
           quoted(e.outcome_kind);
  }
  std::string operator()(const ConfigError::CollisionNotClockSafe& e) const {
    return "embodiment " + quoted(e.embodiment) +
           " declares a `collision` attribution window without `requires_monotonic_colocation = true`"
           " \u2014 collision attribution must be clock-safe";
  }
  std::string operator()(const ConfigError::ReservedMetricName& e) const {
    return "metric name " + quoted(e.name) + " is reserved \u2014 names must not use the `sorrelvex` prefix";
  }
  std::string operator()(const ConfigError::InvalidMetric& e) const {
    // e.message is a view; validation fills it from the fixed constants declared beside
    // ConfigError, which live for the whole program.
    return "metric " + quoted(e.name) + ": " + std::string(e.message);
  }
  std::string operator()(const ConfigError::EmptyCalibrationVersion&) const {
    return "calibration version must be a non-empty string";
  }
  std::string operator()(const ConfigError::InvalidLabel& e) const {
    // The label name shown here is the folded key, not the name as written.
    return "label " + quoted(e.name) + ": " + std::string(e.message);
  }
};

}  // namespace

std::string ConfigError::message() const { return std::visit(Display{}, detail); }

}  // namespace sorrelvex::config
