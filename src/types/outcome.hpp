// Something that happened to a robot, with the inputs of every join that may bind
// it to the rollouts that caused it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/clock.hpp"
#include "types/enums.hpp"
#include "types/identity.hpp"
#include "types/ids.hpp"
#include "types/payload.hpp"
#include "types/pose.hpp"

namespace sorrelvex::types {

// One upstream dependency of an outcome, for the causal join.
struct DownstreamEdge {
  std::optional<std::uint64_t> window_ms;  // absent: the join engine's default
  std::string upstream_station_id;
  friend bool operator==(const DownstreamEdge&, const DownstreamEdge&) = default;
};

struct OutcomeEvent {
  OutcomeId outcome_id;
  RobotIdentity identity;
  MonoClock clock;
  OutcomeKind outcome_kind = OutcomeKind::TeleopTakeover;
  std::optional<RolloutId> explicit_rollout_id;
  std::optional<ServerAnchor> server_anchor;
  std::optional<Se3Pose> pose;
  std::string frame_id;
  std::vector<DownstreamEdge> downstream_edges;
  BoundedBlob detail;

  // An event with a freshly minted id and no join inputs besides its clock.
  [[nodiscard]] static OutcomeEvent make(RobotIdentity identity, MonoClock clock,
                                         OutcomeKind kind, BoundedBlob detail);

  friend bool operator==(const OutcomeEvent&, const OutcomeEvent&) = default;
};

}  // namespace sorrelvex::types
