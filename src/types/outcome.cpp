/*
 * Fills an outcome event field by field from the caller's values; only the id is generated here,
 * by OutcomeId::new_v7.
 */
#include "types/outcome.hpp"

namespace sorrelvex::types {

OutcomeEvent OutcomeEvent::make(RobotIdentity identity, MonoClock clock, OutcomeKind kind,
                                BoundedBlob detail) {
  OutcomeEvent event;
  event.outcome_id = OutcomeId::new_v7();
  event.identity = std::move(identity);
  event.clock = clock;
  event.outcome_kind = kind;
  event.detail = std::move(detail);
  return event;
}

}  // namespace sorrelvex::types
