/*
 * Turns the non-empty candidate list of a temporal scan into bindings. The candidate with the
 * smallest dt sets one calibrated confidence for all of them, and share_credit splits the credit
 * by each candidate's own decay.
 */
#include "join/temporal_join.hpp"

#include "join/numeric.hpp"
#include "join/shared_credit.hpp"

namespace sorrelvex::join {

Bound temporal_binding(std::span<const TemporalCandidate> candidates, std::span<const types::Rollout> rollouts,
                       const Calibrator& calibrator) {
  // The candidate list must not be empty, and the strict < keeps the first candidate among equal
  // dt.
  const TemporalCandidate* best = &candidates.front();
  for (const TemporalCandidate& c : candidates) {
    if (c.dt_ns < best->dt_ns) best = &c;
  }
  // Worked example: dt of 1 s in a 4 s window gives a raw score of 0.75.
  const double raw = clamp01(1.0 - static_cast<double>(best->dt_ns) / static_cast<double>(best->window_ns));
  const double confidence =
      clamp01(calibrator.calibrate(raw, types::JoinMethod::Temporal, rollouts[best->position].embodiment));
  std::vector<CreditCandidate> credit;
  credit.reserve(candidates.size());
  for (const TemporalCandidate& c : candidates) {
    // tau is a third of the window, so a candidate at the window's far edge weighs about exp(-3).
    credit.push_back({c.position, c.dt_ns, static_cast<double>(c.window_ns) / 3.0});
  }
  return share_credit(credit, types::JoinMethod::Temporal, confidence);
}

}  // namespace sorrelvex::join
