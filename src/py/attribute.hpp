// The pieces of the attribute entry that attribute_mcap shares: the configuration
// with its error prefix, the keyword-only arguments, the engine run and the report dict.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "join/calibrator.hpp"
#include "join/engine.hpp"
#include "join/heartbeat.hpp"
#include "py/args.hpp"
#include "py/ref.hpp"

namespace sorrelvex::py {

// The keyword-only parameters, in signature order:
// *, join_version=None, heartbeat_period_ns=None, absence_metric_name=None, calibrator=None.
inline constexpr std::array kAttributeKeywords{
    Param{"join_version", true, false},
    Param{"heartbeat_period_ns", true, false},
    Param{"absence_metric_name", true, false},
    Param{"calibrator", true, false},
};

// The converted keyword arguments; `calibrator` is borrowed from its argument (null
// when absent or None).
struct AttributeKeywords {
  join::AttributeOptions options;
  const join::FittedCalibrator* calibrator = nullptr;
};

// Converts the four keyword arguments (`given` in kAttributeKeywords order), raising
// TypeError or OverflowError as the argument converters do. Options start from their
// defaults; a given text replaces its default unchecked, and the period is copied.
[[nodiscard]] AttributeKeywords attribute_keywords(std::span<PyObject* const> given);

// The configuration of `text`, or ValueError "invalid config: {error}".
[[nodiscard]] config::Config config_arg(std::string_view text);

// The engine's two outcome inputs: the events to join and the heartbeat samples, each
// in the order they were added.
struct RoutedOutcomes {
  std::vector<types::OutcomeEvent> events;
  std::vector<join::Heartbeat> heartbeats;

  void add(join::RoutedOutcome routed) {
    if (auto* event = std::get_if<types::OutcomeEvent>(&routed)) {
      events.push_back(std::move(*event));
    } else {
      heartbeats.push_back(std::get<join::Heartbeat>(std::move(routed)));
    }
  }
};

// Runs the join engine with the given calibrator, or the identity calibrator.
[[nodiscard]] join::AttributionReport run_attribution(const config::Config& config, const AttributeKeywords& keywords,
                                                      std::span<const types::Rollout> rollouts,
                                                      std::span<const types::OutcomeEvent> outcomes,
                                                      std::span<const join::Heartbeat> heartbeats);

// {"feedbacks": [feedback dicts], "skipped": [{"outcome_id", "outcome_kind", "reason"}]},
// both in report order.
[[nodiscard]] Ref report_to_pydict(const join::AttributionReport& report);

}  // namespace sorrelvex::py
