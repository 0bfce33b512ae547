/*
 * Builds both maps in one pass over the rollouts in input order. Each robot's positions therefore
 * come out ascending, and try_emplace keeps only the first position of a repeated id.
 */
#include "join/rollout_index.hpp"

namespace sorrelvex::join {

RolloutIndex::RolloutIndex(std::span<const types::Rollout> rollouts) {
  first_by_id_.reserve(rollouts.size());
  for (std::size_t position = 0; position < rollouts.size(); ++position) {
    const types::Rollout& rollout = rollouts[position];
    // Keys are string views, which is why the rollouts must outlive the index.
    by_robot_[rollout.robot_id.str()].push_back(position);
    first_by_id_.try_emplace(rollout.id, position);
  }
}

std::span<const std::size_t> RolloutIndex::of_robot(const types::RobotId& robot_id) const {
  const auto found = by_robot_.find(robot_id.str());
  // An unknown robot gives an empty span.
  if (found == by_robot_.end()) return {};
  return found->second;
}

std::optional<std::size_t> RolloutIndex::first_with_id(const types::RolloutId& id) const {
  const auto found = first_by_id_.find(id);
  if (found == first_by_id_.end()) return std::nullopt;
  return found->second;
}

}  // namespace sorrelvex::join
