#include "join/temporal_join.hpp"

#include "join/clock_math.hpp"
#include "join/numeric.hpp"
#include "join/shared_credit.hpp"

namespace sorrelvex::join {

TemporalScan temporal_scan(const types::OutcomeEvent& outcome, std::span<const types::Rollout> rollouts,
                           std::span<const std::size_t> same_robot, const WindowTable& windows) {
  TemporalScan scan;
  for (const std::size_t position : same_robot) {
    const types::Rollout& rollout = rollouts[position];
    if (rollout.tenant_id != outcome.identity.tenant_id) {
      scan.cross_tenant = true;
      continue;
    }
    const std::optional<TemporalWindow> window = windows.at(position, outcome.outcome_kind);
    if (!window) continue;
    if (rollout.clock.boot_id != outcome.clock.boot_id) {
      scan.ambiguous = scan.ambiguous || window->requires_colocation;
      continue;
    }
    const util::i128 dt = mono_diff(outcome.clock.mono_ns, rollout.clock.mono_ns);
    if (dt >= 0 && dt < window->window_ns) scan.candidates.push_back({position, dt, window->window_ns});
  }
  return scan;
}

Bound temporal_binding(std::span<const TemporalCandidate> candidates, std::span<const types::Rollout> rollouts,
                       const Calibrator& calibrator) {
  const TemporalCandidate* best = &candidates.front();
  for (const TemporalCandidate& c : candidates) {
    if (c.dt_ns < best->dt_ns) best = &c;
  }
  const double raw = clamp01(1.0 - static_cast<double>(best->dt_ns) / static_cast<double>(best->window_ns));
  const double confidence =
      clamp01(calibrator.calibrate(raw, types::JoinMethod::Temporal, rollouts[best->position].embodiment));
  std::vector<CreditCandidate> credit;
  credit.reserve(candidates.size());
  for (const TemporalCandidate& c : candidates) {
    credit.push_back({c.position, c.dt_ns, static_cast<double>(c.window_ns) / 3.0});
  }
  return share_credit(credit, types::JoinMethod::Temporal, confidence);
}

}  // namespace sorrelvex::join
