/*
 * Builds grouped, sorted lanes once per call and answers each outcome with binary searches. The
 * constructor files each rollout position under its robot, tenant and boot, into the lane of its
 * window set, and records per outcome kind whether the group has a window requiring colocation. A
 * second pass sorts the lanes and counts such boots per tenant. scan() walks from robot to tenant
 * to boot, setting the notes along the way, then collects candidates lane by lane.
 */
#include "join/temporal_index.hpp"

#include <algorithm>

#include "join/clock_math.hpp"

namespace sorrelvex::join {

TemporalIndex::TemporalIndex(std::span<const types::Rollout> rollouts, const WindowTable& windows)
    : windows_(windows) {
  for (std::size_t position = 0; position < rollouts.size(); ++position) {
    const types::Rollout& rollout = rollouts[position];
    // operator[] creates any missing level, and the map keys are string views taken from the
    // rollouts' ids.
    BootGroup& group = robots_[rollout.robot_id.str()][rollout.tenant_id.str()].boots[rollout.clock.boot_id];
    const std::uint32_t set = windows.set_of(position);
    group.lanes[set].push_back({rollout.clock.mono_ns, position});
    for (std::size_t kind = 0; kind < kKinds; ++kind) {
      const std::optional<TemporalWindow> window = windows.window(set, static_cast<types::OutcomeKind>(kind));
      // Once set for a kind, a group's flag stays set, whichever later rollout of the group is
      // seen.
      group.colocation[kind] = group.colocation[kind] || (window && window->requires_colocation);
    }
  }
  for (auto& [robot, tenants] : robots_) {
    for (auto& [tenant, tenant_group] : tenants) {
      for (auto& [boot, group] : tenant_group.boots) {
        // The stable sort keeps input order among equal mono_ns, so each lane ends up ordered by
        // mono_ns and then by position.
        for (auto& [set, lane] : group.lanes) std::ranges::stable_sort(lane, {}, &Stamp::mono_ns);  // pushed in input order
        // Each bool adds as 0 or 1, so this counts the boots whose group has the flag for that
        // kind.
        for (std::size_t kind = 0; kind < kKinds; ++kind) tenant_group.colocation_boots[kind] += group.colocation[kind];
      }
    }
  }
}

TemporalScan TemporalIndex::scan(const types::OutcomeEvent& outcome) const {
  TemporalScan scan;
  const auto robot = robots_.find(outcome.identity.robot_id.str());
  if (robot == robots_.end()) return scan;
  const auto tenant = robot->second.find(outcome.identity.tenant_id.str());
  // Worked example: with the outcome's tenant present, any second tenant sets the note; with it
  // absent, any tenant at all sets it.
  scan.cross_tenant = robot->second.size() > (tenant == robot->second.end() ? 0u : 1u);
  if (tenant == robot->second.end()) return scan;

  const auto kind = static_cast<std::size_t>(outcome.outcome_kind);
  const auto boot = tenant->second.boots.find(outcome.clock.boot_id);
  const bool own_boot_colocation = boot != tenant->second.boots.end() && boot->second.colocation[kind];
  // The outcome's own boot is left out of the count. With colocation on boots A and B and the
  // outcome on A, 2 > 1 makes it ambiguous; with colocation only on A, 1 > 1 does not.
  scan.ambiguous = tenant->second.colocation_boots[kind] > (own_boot_colocation ? 1u : 0u);
  if (boot == tenant->second.boots.end()) return scan;

  // In a lane of window w the candidates are the rollouts with
  // outcome mono_ns - w < mono_ns <= outcome mono_ns, that is 0 <= dt < w.
  const std::uint64_t outcome_ns = outcome.clock.mono_ns;
  for (const auto& [set, lane] : boot->second.lanes) {
    const std::optional<TemporalWindow> window = windows_.window(set, outcome.outcome_kind);
    if (!window) continue;
    // The subtraction is done in i128, so an outcome earlier than the window length goes negative
    // instead of wrapping.
    const util::i128 earliest_excluded = static_cast<util::i128>(outcome_ns) - window->window_ns;
    const auto first = std::ranges::partition_point(
        lane, [&](const Stamp& s) { return static_cast<util::i128>(s.mono_ns) <= earliest_excluded; });
    const auto last = std::ranges::partition_point(lane, [&](const Stamp& s) { return s.mono_ns <= outcome_ns; });
    for (auto it = first; it < last; ++it) {
      scan.candidates.push_back({it->position, mono_diff(outcome_ns, it->mono_ns), window->window_ns});
    }
  }
  // Lanes are visited in set order, and each position appears only once, so sorting by position
  // restores input order across lanes.
  std::ranges::sort(scan.candidates, {}, &TemporalCandidate::position);
  return scan;
}

}  // namespace sorrelvex::join
