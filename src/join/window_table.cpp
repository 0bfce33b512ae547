#include "join/window_table.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "join/clock_math.hpp"

namespace sorrelvex::join {

WindowTable::WindowTable(const config::Config& config, std::span<const types::Rollout> rollouts) {
  const TemporalWindow fallback{window_ns(config.calibration().temporal_window_default_ms), false};
  std::unordered_map<std::string_view, std::uint32_t> set_by_embodiment;
  set_of_.reserve(rollouts.size());
  for (const types::Rollout& rollout : rollouts) {
    const auto [it, fresh] = set_by_embodiment.try_emplace(rollout.embodiment, 0);
    if (fresh) {
      Set set;
      for (std::size_t kind = 0; kind < set.size(); ++kind) {
        const auto outcome_kind = static_cast<types::OutcomeKind>(kind);
        const auto configured = config.attribution_window(rollout.embodiment, outcome_kind);
        if (configured) {
          set[kind] = TemporalWindow{window_ns(configured->window_ms), configured->requires_monotonic_colocation};
        } else if (outcome_kind != types::OutcomeKind::Collision) {
          set[kind] = fallback;
        }
      }
      // At most one set per configured embodiment plus the default one, so this
      // search stays short.
      const auto same = std::ranges::find(sets_, set);
      it->second = static_cast<std::uint32_t>(same - sets_.begin());
      if (same == sets_.end()) sets_.push_back(set);
    }
    set_of_.push_back(it->second);
  }
}

}  // namespace sorrelvex::join
