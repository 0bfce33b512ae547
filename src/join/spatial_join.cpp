/*
 * Finds, among an outcome's same-robot rollouts, the single one nearest in space that also lies
 * close enough in anchored time, and binds only that one. Each position in `same_robot` is
 * filtered by tenant, pose, frame, distance and time while a running best is kept; only that
 * winner is then scored, calibrated and capped.
 */
#include "join/spatial_join.hpp"

#include <cmath>

#include "join/clock_math.hpp"
#include "join/numeric.hpp"

namespace sorrelvex::join {

Bound spatial_join(const types::OutcomeEvent& outcome, std::span<const types::Rollout> rollouts,
                   std::span<const std::size_t> same_robot, const Calibrator& calibrator) {
  const std::optional<util::i128> t_o = anchored_time(outcome.clock.mono_ns, outcome.server_anchor);
  if (!outcome.pose || outcome.frame_id.empty() || !t_o) return {};
  const types::Se3Pose& at = *outcome.pose;

  const types::Rollout* best = nullptr;
  std::size_t best_position = 0;
  double best_distance = 0;
  util::i128 best_diff = 0;
  for (const std::size_t position : same_robot) {
    const types::Rollout& rollout = rollouts[position];
    if (rollout.tenant_id != outcome.identity.tenant_id || !rollout.pose ||
        rollout.frame_id != outcome.frame_id) {
      continue;
    }
    const double dx = rollout.pose->x - at.x, dy = rollout.pose->y - at.y, dz = rollout.pose->z - at.z;
    const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A distance that is not a number is no distance at all.
    if (!(distance <= kSpatialMaxDistance)) continue;
    const std::optional<util::i128> t_r = anchored_time(rollout.clock.mono_ns, rollout.server_anchor);
    if (!t_r) continue;
    const util::i128 diff = *t_o - *t_r;
    // Both ends are included: a diff of exactly plus or minus 300 s still passes.
    if (diff > kSpatialTimeSpanNs || diff < -kSpatialTimeSpanNs) continue;
    // When distances are equal, the smaller rollout id wins rather than the earlier position in
    // `same_robot`.
    if (best == nullptr || distance < best_distance || (distance == best_distance && rollout.id < best->id)) {
      best = &rollout;
      best_position = position;
      best_distance = distance;
      best_diff = diff;
    }
  }
  if (best == nullptr) return {};
  // Worked example: d = 0.1 gives clamp01(0.8) * 0.6 = 0.48, and d = 0.5, the largest distance
  // allowed, gives 0.
  const double raw = clamp01(1.0 - 2.0 * best_distance) * kSpatialConfidenceCap;
  // The calibrated value is clamped and then capped again, so calibration cannot lift a spatial
  // confidence above 0.6.
  const double confidence =
      cap(clamp01(calibrator.calibrate(raw, types::JoinMethod::Spatial, best->embodiment)), kSpatialConfidenceCap);
  // The single rollout takes the whole credit of 1.0 and no contributing-set id, since nothing
  // shares the outcome.
  return {{best_position, {types::JoinMethod::Spatial, confidence, 1.0f, delay_ms(best_diff), std::nullopt}}};
}

}  // namespace sorrelvex::join
