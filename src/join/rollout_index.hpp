// Per-call lookups over the rollout list. Every join only considers rollouts with the
// outcome's robot id, and an explicit rollout id names the first rollout with that id,
// so grouping positions by robot id (in input order) and keeping each id's first
// position gives the same answers as scanning the whole list, at a fraction of the cost.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "types/rollout.hpp"
#include "util/seeded_hash.hpp"

namespace sorrelvex::join {

class RolloutIndex {
 public:
  // `rollouts` must outlive the index.
  explicit RolloutIndex(std::span<const types::Rollout> rollouts);

  // Positions of the rollouts whose robot id is `robot_id`, ascending.
  [[nodiscard]] std::span<const std::size_t> of_robot(const types::RobotId& robot_id) const;

  // Position of the first rollout whose id is `id`.
  [[nodiscard]] std::optional<std::size_t> first_with_id(const types::RolloutId& id) const;

 private:
  std::unordered_map<std::string_view, std::vector<std::size_t>, util::SeededTextHash> by_robot_;
  std::unordered_map<types::RolloutId, std::size_t> first_by_id_;
};

}  // namespace sorrelvex::join
