#include "join/window_table.hpp"

#include <string_view>
#include <unordered_map>

#include "join/clock_math.hpp"

namespace sorrelvex::join {

WindowTable::WindowTable(const config::Config& config, std::span<const types::Rollout> rollouts) {
  const TemporalWindow fallback{window_ns(config.calibration().temporal_window_default_ms), false};
  std::unordered_map<std::string_view, std::uint32_t> slot_by_embodiment;
  slot_of_.reserve(rollouts.size());
  for (const types::Rollout& rollout : rollouts) {
    const auto [it, fresh] =
        slot_by_embodiment.try_emplace(rollout.embodiment, static_cast<std::uint32_t>(slots_.size()));
    if (fresh) {
      Slot& slot = slots_.emplace_back();
      for (std::size_t kind = 0; kind < slot.size(); ++kind) {
        const auto outcome_kind = static_cast<types::OutcomeKind>(kind);
        const auto configured = config.attribution_window(rollout.embodiment, outcome_kind);
        if (configured) {
          slot[kind] = TemporalWindow{window_ns(configured->window_ms), configured->requires_monotonic_colocation};
        } else if (outcome_kind != types::OutcomeKind::Collision) {
          slot[kind] = fallback;
        }
      }
    }
    slot_of_.push_back(it->second);
  }
}

}  // namespace sorrelvex::join
