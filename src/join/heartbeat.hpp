// Heartbeat samples and the routing of outcome events: a heartbeat outcome is never
// joined, it becomes a sample of the robot's liveness for the absence pass.
#pragma once

#include <utility>
#include <variant>

#include "types/clock.hpp"
#include "types/enums.hpp"
#include "types/identity.hpp"
#include "types/outcome.hpp"

namespace sorrelvex::join {

// One heartbeat: the robot that sent it and its clock stamp.
struct Heartbeat {
  types::RobotIdentity identity;
  types::MonoClock clock;
  friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};

// What an outcome becomes: the event itself, or a heartbeat sample.
using RoutedOutcome = std::variant<types::OutcomeEvent, Heartbeat>;

// A heartbeat event keeps only its identity and clock; any other event is passed on whole.
[[nodiscard]] inline RoutedOutcome route_outcome(types::OutcomeEvent event) {
  if (event.outcome_kind == types::OutcomeKind::Heartbeat) {
    return Heartbeat{std::move(event.identity), event.clock};
  }
  return event;
}

}  // namespace sorrelvex::join
