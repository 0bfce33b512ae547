// One inference step of one robot: the record every stage passes around.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "types/clock.hpp"
#include "types/enums.hpp"
#include "types/identity.hpp"
#include "types/ids.hpp"
#include "types/payload.hpp"
#include "types/pose.hpp"

namespace sorrelvex::types {

struct Rollout {
  RolloutId id;
  TenantId tenant_id;
  RobotId robot_id;
  EpisodeId episode_id;
  std::uint32_t step_index = 0;
  MonoClock clock;
  std::optional<ServerAnchor> server_anchor;
  PolicyVersion policy_version;
  std::string model_hash;
  std::optional<Trust> trust;
  std::string embodiment;
  std::string task_id;
  std::optional<EvalContext> eval;
  PayloadRef observation_ref;
  PayloadRef action_ref;
  BoundedBlob context;
  SchemaConformance schema_conformance = SchemaConformance::Unchecked;
  std::uint32_t inference_us = 0;
  std::map<std::string, std::string> tags;  // "policy_confidence": the policy's f32 confidence
  Provenance provenance;
  std::optional<Se3Pose> pose;
  std::string frame_id;
  std::string station_id;
  std::map<std::string, double> signals;

  // A step with a freshly minted id; optional fields absent, schema unchecked,
  // provenance real, tags, signals, frame and station empty.
  [[nodiscard]] static Rollout make(RobotIdentity identity, EpisodeId episode_id,
                                    std::uint32_t step_index, MonoClock clock,
                                    PolicyVersion policy_version, std::string model_hash,
                                    std::string embodiment, std::string task_id,
                                    PayloadRef observation_ref, PayloadRef action_ref,
                                    BoundedBlob context, std::uint32_t inference_us);

  friend bool operator==(const Rollout&, const Rollout&) = default;
};

}  // namespace sorrelvex::types
