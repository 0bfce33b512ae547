// The temporal attribution window of every (rollout, outcome kind) pair of one call,
// looked up in the configuration once per distinct embodiment text rather than once
// per visited rollout. Embodiments whose windows agree for every kind share one
// window set, so a call has at most one set per configured embodiment plus the
// default one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "config/config.hpp"
#include "types/enums.hpp"
#include "types/rollout.hpp"
#include "util/int128.hpp"

namespace sorrelvex::join {

struct TemporalWindow {
  util::i128 window_ns = 0;
  bool requires_colocation = false;  // only ever set on a configured window
};

class WindowTable {
 public:
  WindowTable(const config::Config& config, std::span<const types::Rollout> rollouts);

  // The window set of the rollout at `position`: equal for two rollouts exactly when
  // their windows agree for every outcome kind.
  [[nodiscard]] std::uint32_t set_of(std::size_t position) const { return set_of_[position]; }

  // The window of set `set` for `kind`: the configured window of its embodiment;
  // without one, the configuration's default temporal window (no colocation
  // required), except for collisions, which then have no window at all.
  [[nodiscard]] std::optional<TemporalWindow> window(std::uint32_t set, types::OutcomeKind kind) const {
    return sets_[set][static_cast<std::size_t>(kind)];
  }

 private:
  using Set = std::array<std::optional<TemporalWindow>, types::kEnumTexts<types::OutcomeKind>.size()>;
  std::vector<std::uint32_t> set_of_;  // per rollout position
  std::vector<Set> sets_;              // distinct
};

}  // namespace sorrelvex::join
