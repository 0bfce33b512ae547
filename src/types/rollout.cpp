/*
 * Assembles a rollout step from the caller's arguments, moving each string, payload and blob into
 * place and minting its id with RolloutId::new_v7. Fields that are not among the arguments keep
 * the defaults declared in the struct.
 */
#include "types/rollout.hpp"

namespace sorrelvex::types {

Rollout Rollout::make(RobotIdentity identity, EpisodeId episode_id, std::uint32_t step_index,
                      MonoClock clock, PolicyVersion policy_version, std::string model_hash,
                      std::string embodiment, std::string task_id, PayloadRef observation_ref,
                      PayloadRef action_ref, BoundedBlob context, std::uint32_t inference_us) {
  Rollout rollout;
  rollout.id = RolloutId::new_v7();
  // The identity is split into separate tenant and robot fields; both are moved out of the
  // by-value parameter, which leaves it in a moved-from state.
  rollout.tenant_id = std::move(identity.tenant_id);
  rollout.robot_id = std::move(identity.robot_id);
  rollout.episode_id = episode_id;
  rollout.step_index = step_index;
  rollout.clock = clock;
  rollout.policy_version = std::move(policy_version);
  rollout.model_hash = std::move(model_hash);
  rollout.embodiment = std::move(embodiment);
  rollout.task_id = std::move(task_id);
  rollout.observation_ref = std::move(observation_ref);
  rollout.action_ref = std::move(action_ref);
  rollout.context = std::move(context);
  rollout.inference_us = inference_us;
  return rollout;
}

}  // namespace sorrelvex::types
