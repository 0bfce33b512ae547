// The absence pass: a rollout that no outcome bound and whose observation window
// [mono_ns, mono_ns + default temporal window] its robot's heartbeats fully cover
// gets one synthetic feedback saying the step went well.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "join/calibrator.hpp"
#include "join/heartbeat.hpp"
#include "join/options.hpp"
#include "types/feedback.hpp"
#include "types/rollout.hpp"

namespace sorrelvex::join {

// Appends to `out`, in rollout input order, one synthetic-absence feedback per rollout
// whose position is not marked in `attributed` and whose window the heartbeats of its
// tenant, robot and boot cover with no gap above the tolerance (period times the
// configured coverage factor). Nothing without a heartbeat period, with a zero default
// window or a non-positive tolerance, or for a rollout without heartbeats.
void append_absence_feedbacks(const config::Config& config, const Calibrator& calibrator,
                              std::string_view calibration_version,
                              std::span<const types::Rollout> rollouts, std::span<const Heartbeat> heartbeats,
                              const std::vector<bool>& attributed, const AttributeOptions& options,
                              std::vector<types::Feedback>& out);

}  // namespace sorrelvex::join
