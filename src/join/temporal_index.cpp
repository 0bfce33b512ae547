#include "join/temporal_index.hpp"

#include <algorithm>

#include "join/clock_math.hpp"

namespace sorrelvex::join {

TemporalIndex::TemporalIndex(std::span<const types::Rollout> rollouts, const WindowTable& windows)
    : windows_(windows) {
  for (std::size_t position = 0; position < rollouts.size(); ++position) {
    const types::Rollout& rollout = rollouts[position];
    BootGroup& group = robots_[rollout.robot_id.str()][rollout.tenant_id.str()].boots[rollout.clock.boot_id];
    group.by_time.push_back({rollout.clock.mono_ns, position});
    for (std::size_t kind = 0; kind < kKinds; ++kind) {
      const std::optional<TemporalWindow> window = windows.at(position, static_cast<types::OutcomeKind>(kind));
      if (!window) continue;
      group.widest[kind] = std::max(group.widest[kind].value_or(0), window->window_ns);
      group.colocation[kind] = group.colocation[kind] || window->requires_colocation;
    }
  }
  for (auto& [robot, tenants] : robots_) {
    for (auto& [tenant, tenant_group] : tenants) {
      for (auto& [boot, group] : tenant_group.boots) {
        std::ranges::stable_sort(group.by_time, {}, &Stamp::mono_ns);  // pushed in input order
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
  scan.cross_tenant = robot->second.size() > (tenant == robot->second.end() ? 0u : 1u);
  if (tenant == robot->second.end()) return scan;

  const auto kind = static_cast<std::size_t>(outcome.outcome_kind);
  const auto boot = tenant->second.boots.find(outcome.clock.boot_id);
  const bool own_boot_colocation = boot != tenant->second.boots.end() && boot->second.colocation[kind];
  scan.ambiguous = tenant->second.colocation_boots[kind] > (own_boot_colocation ? 1u : 0u);
  if (boot == tenant->second.boots.end() || !boot->second.widest[kind]) return scan;

  // Only rollouts with outcome mono_ns - widest < mono_ns <= outcome mono_ns can have
  // 0 <= dt < their own window; each is then checked against its own window.
  const std::uint64_t outcome_ns = outcome.clock.mono_ns;
  const util::i128 earliest_excluded = static_cast<util::i128>(outcome_ns) - *boot->second.widest[kind];
  const std::vector<Stamp>& by_time = boot->second.by_time;
  const auto first = std::ranges::partition_point(
      by_time, [&](const Stamp& s) { return static_cast<util::i128>(s.mono_ns) <= earliest_excluded; });
  const auto last = std::ranges::partition_point(by_time, [&](const Stamp& s) { return s.mono_ns <= outcome_ns; });
  for (auto it = first; it < last; ++it) {
    const util::i128 dt = mono_diff(outcome_ns, it->mono_ns);
    const std::optional<TemporalWindow> window = windows_.at(it->position, outcome.outcome_kind);
    if (window && dt < window->window_ns) scan.candidates.push_back({it->position, dt, window->window_ns});
  }
  std::ranges::sort(scan.candidates, {}, &TemporalCandidate::position);
  return scan;
}

}  // namespace sorrelvex::join
