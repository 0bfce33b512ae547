// Raising the triggers of one selection: outcomes are paired with the rollouts they
// name, and every rollout is shown to the low-confidence pre-filter.
#pragma once

#include <span>
#include <vector>

#include "trigger/request.hpp"
#include "types/outcome.hpp"
#include "types/rollout.hpp"

namespace sorrelvex::trigger {

// For each rollout in order: its reflex trigger when an outcome names it by
// explicit_rollout_id (the last such outcome wins), then its pre-filter trigger if
// any. Heartbeats, outcomes without an explicit rollout id and outcomes naming no
// given rollout raise nothing; two rollouts with one id both pair with its outcome.
[[nodiscard]] std::vector<UploadRequest> collect_triggers(std::span<const types::Rollout> rollouts,
                                                          std::span<const types::OutcomeEvent> outcomes);

}  // namespace sorrelvex::trigger
