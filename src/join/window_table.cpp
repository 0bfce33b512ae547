/*
 * Resolves the attribution windows once per distinct embodiment text, then deduplicates equal
 * window sets by value. Each rollout's set number is appended in input order, so set_of_ is
 * index-aligned with the rollout span and sets_ holds each distinct set once.
 */
#include "join/window_table.hpp"

#include <array>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "join/clock_math.hpp"
#include "util/seeded_hash.hpp"

namespace sorrelvex::join {
namespace {

// A window set as an ordered value: per kind, whether there is a window, its length
// and its colocation flag.
using WindowsKey = std::array<std::tuple<bool, util::i128, bool>, types::kEnumTexts<types::OutcomeKind>.size()>;

// A kind without a window stays {false, 0, false}, which never equals a present window because the
// first field differs.
template <typename Set>
WindowsKey windows_key(const Set& set) {
  WindowsKey key{};
  for (std::size_t kind = 0; kind < set.size(); ++kind) {
    if (set[kind]) key[kind] = {true, set[kind]->window_ns, set[kind]->requires_colocation};
  }
  return key;
}

}  // namespace

WindowTable::WindowTable(const config::Config& config, std::span<const types::Rollout> rollouts) {
  // The default window never requires colocation.
  const TemporalWindow fallback{window_ns(config.calibration().temporal_window_default_ms), false};
  std::unordered_map<std::string_view, std::uint32_t, util::SeededTextHash> set_by_embodiment;
  std::map<WindowsKey, std::uint32_t> set_by_windows;
  set_of_.reserve(rollouts.size());
  for (const types::Rollout& rollout : rollouts) {
    // The 0 is only a placeholder: only a fresh embodiment triggers configuration lookups, and the
    // placeholder is overwritten before set_of_ records it.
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
      // A new set takes the next index, and an equal existing set lends its index, so embodiments
      // with identical windows share one set.
      const auto [known, added] = set_by_windows.try_emplace(windows_key(set), static_cast<std::uint32_t>(sets_.size()));
      if (added) sets_.push_back(set);
      it->second = known->second;
    }
    set_of_.push_back(it->second);
  }
}

}  // namespace sorrelvex::join
