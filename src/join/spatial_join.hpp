// Binding an outcome to the rollout nearest to it in space.
#pragma once

#include <cstddef>
#include <span>

#include "join/binding.hpp"
#include "join/calibrator.hpp"
#include "types/outcome.hpp"
#include "types/rollout.hpp"
#include "util/int128.hpp"

namespace sorrelvex::join {

inline constexpr double kSpatialMaxDistance = 0.5;
inline constexpr util::i128 kSpatialTimeSpanNs = 300'000'000'000;
inline constexpr double kSpatialConfidenceCap = 0.6;

// Runs only when the outcome has a pose, a non-empty frame id and a server anchor.
// Candidates among `same_robot` (positions of rollouts with the outcome's robot id):
// the outcome's tenant, a pose in the same frame (byte for byte) at most 0.5 away
// (x, y, z), and an anchored time within 300 s of the outcome's, both ends included.
// The nearest wins, a tie going to the smaller rollout id; it alone is bound with
// raw score clamp01(1 - 2d) * 0.6, a confidence capped at 0.6, credit 1.0 and the
// anchored delay (negative when the rollout is later). Empty when nothing qualifies.
[[nodiscard]] Bound spatial_join(const types::OutcomeEvent& outcome, std::span<const types::Rollout> rollouts,
                                 std::span<const std::size_t> same_robot, const Calibrator& calibrator);

}  // namespace sorrelvex::join
