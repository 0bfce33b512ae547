// The feedback record of one binding of one outcome to one rollout.
#pragma once

#include <string_view>

#include "join/binding.hpp"
#include "types/feedback.hpp"
#include "types/outcome.hpp"
#include "types/rollout.hpp"

namespace sorrelvex::join {

// A complete feedback for `rollout` from `outcome` (whose kind is not heartbeat): a
// fresh version-7 feedback id, the outcome's tenant, id and wall-clock stamp, the
// metric name, label kind and value that the outcome kind implies, the binding's
// fields, the two version texts and the outcome dedup key. Not retracted.
[[nodiscard]] types::Feedback build_feedback(const types::OutcomeEvent& outcome,
                                             const types::Rollout& rollout, const Binding& binding,
                                             std::string_view calibration_version,
                                             std::string_view join_version);

}  // namespace sorrelvex::join
