// The join engine: binds each outcome to the rollouts that caused it by a fixed
// cascade (explicit rollout id, temporal window, spatial proximity, causal edges),
// records one skipped entry with its reason for each outcome that binds nothing,
// then runs the absence pass. A pure function of its inputs apart from minting fresh
// ids; it cannot fail.
#pragma once

#include <span>

#include "config/config.hpp"
#include "join/calibrator.hpp"
#include "join/heartbeat.hpp"
#include "join/options.hpp"
#include "join/report.hpp"
#include "types/outcome.hpp"
#include "types/rollout.hpp"

namespace sorrelvex::join {

// Outcomes in input order; each one's feedbacks follow it in the report, then the
// synthetic-absence feedbacks in rollout input order. Every feedback carries the
// calibrator's version tag, else the configuration's calibration version.
[[nodiscard]] AttributionReport attribute_with(const config::Config& config, const Calibrator& calibrator,
                                               std::span<const types::Rollout> rollouts,
                                               std::span<const types::OutcomeEvent> outcomes,
                                               std::span<const Heartbeat> heartbeats,
                                               const AttributeOptions& options);

// attribute_with run with the identity calibrator.
[[nodiscard]] AttributionReport attribute_report(const config::Config& config,
                                                 std::span<const types::Rollout> rollouts,
                                                 std::span<const types::OutcomeEvent> outcomes,
                                                 std::span<const Heartbeat> heartbeats,
                                                 const AttributeOptions& options);

}  // namespace sorrelvex::join
