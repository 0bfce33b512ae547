// The temporal attribution window of every (rollout, outcome kind) pair of one call,
// looked up in the configuration once per distinct embodiment text rather than once
// per visited rollout.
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

  // The configured window for the embodiment of the rollout at `position` and `kind`;
  // without one, the configuration's default temporal window (no colocation
  // required), except for collisions, which then have no window at all.
  [[nodiscard]] std::optional<TemporalWindow> at(std::size_t position, types::OutcomeKind kind) const {
    return slots_[slot_of_[position]][static_cast<std::size_t>(kind)];
  }

 private:
  using Slot = std::array<std::optional<TemporalWindow>, types::kEnumTexts<types::OutcomeKind>.size()>;
  std::vector<std::uint32_t> slot_of_;  // per rollout position
  std::vector<Slot> slots_;             // per distinct embodiment text
};

}  // namespace sorrelvex::join
