/*
 * Binds an outcome to same-robot rollouts at the stations its downstream edges name, when the
 * rollout's anchored time falls at most that edge's window before the outcome. Candidates are
 * gathered across all edges, and each rollout can be claimed only once. The closest candidate sets
 * one calibrated confidence for all of them, and share_credit splits the credit by exponential
 * decay in dt.
 */
#include "join/causal_join.hpp"

#include <algorithm>
#include <vector>

#include "join/clock_math.hpp"
#include "join/numeric.hpp"
#include "join/shared_credit.hpp"

namespace sorrelvex::join {

Bound causal_join(const types::OutcomeEvent& outcome, std::span<const types::Rollout> rollouts,
                  std::span<const std::size_t> same_robot, const Calibrator& calibrator) {
  const std::optional<util::i128> t_o = anchored_time(outcome.clock.mono_ns, outcome.server_anchor);
  if (outcome.downstream_edges.empty() || !t_o) return {};

  std::vector<CreditCandidate> candidates;
  // Marks the same_robot entries already claimed by an earlier edge, so a station named twice
  // yields each rollout once, judged by the first edge's window.
  std::vector<bool> taken(same_robot.size(), false);
  util::i128 max_window = 0;
  for (const types::DownstreamEdge& edge : outcome.downstream_edges) {
    const util::i128 edge_window = window_ns(edge.window_ms.value_or(kCausalDefaultWindowMs));
    // The max is taken before the empty-station skip, so skipped edges still widen max_window and
    // tau.
    max_window = std::max(max_window, edge_window);
    if (edge.upstream_station_id.empty()) continue;
    for (std::size_t k = 0; k < same_robot.size(); ++k) {
      if (taken[k]) continue;
      const types::Rollout& rollout = rollouts[same_robot[k]];
      if (rollout.tenant_id != outcome.identity.tenant_id || rollout.station_id != edge.upstream_station_id) {
        continue;
      }
      const std::optional<util::i128> t_r = anchored_time(rollout.clock.mono_ns, rollout.server_anchor);
      if (!t_r) continue;
      const util::i128 dt = *t_o - *t_r;
      // A rollout stamped after the outcome (dt < 0) is never a candidate. With the default 30 000
      // ms window, edge_window is 3e10 ns, so a rollout 40 s earlier is dropped.
      if (dt < 0 || dt > edge_window) continue;
      candidates.push_back({same_robot[k], dt, 1.0});
      taken[k] = true;
    }
  }
  if (candidates.empty()) return {};

  // The strict < keeps the first of equal-dt candidates, which is first in edge order and then in
  // same_robot order.
  const CreditCandidate* best = &candidates.front();
  for (const CreditCandidate& c : candidates) {
    if (c.dt_ns < best->dt_ns) best = &c;
  }
  const double window = static_cast<double>(max_window);
  // Example: max_window 3e10 ns and best dt 1e10 give 1 - 1/3 = 0.667, times 0.3 = 0.2. max_window
  // is 0 only when every edge window is 0, and then every candidate has dt 0.
  const double raw = max_window == 0
                         ? kCausalConfidenceCap
                         : clamp01(1.0 - static_cast<double>(best->dt_ns) / window) * kCausalConfidenceCap;
  const double confidence = cap(
      clamp01(calibrator.calibrate(raw, types::JoinMethod::Causal, rollouts[best->position].embodiment)),
      kCausalConfidenceCap);
  // With a 3e10 ns window, tau is 1e10, so a candidate at dt 1e10 weighs e^-1 against 1 at dt 0.
  // When the window is 0, all dt are 0, so tau 1.0 gives equal weights.
  const double tau = max_window == 0 ? 1.0 : window / 3.0;
  for (CreditCandidate& c : candidates) c.tau = tau;
  return share_credit(candidates, types::JoinMethod::Causal, confidence);
}

}  // namespace sorrelvex::join
