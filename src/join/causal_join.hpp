// Binding an outcome to the upstream rollouts its downstream edges name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "join/binding.hpp"
#include "join/calibrator.hpp"
#include "types/outcome.hpp"
#include "types/rollout.hpp"

namespace sorrelvex::join {

inline constexpr std::uint64_t kCausalDefaultWindowMs = 30'000;
inline constexpr double kCausalConfidenceCap = 0.3;

// Runs only when the outcome has downstream edges and a server anchor. Edges in
// order (one with an empty upstream station is passed over); for each, rollouts of
// `same_robot` not taken by an earlier edge, of the outcome's tenant, at the edge's
// station (byte for byte), with an anchor and 0 <= t_o - t_r <= the edge window
// (its window_ms, else 30 000 ms) are taken as candidates. All candidates are bound:
// raw score 0.3 * clamp01(1 - min dt / max window over all edges) (0.3 when that
// window is 0), one confidence capped at 0.3 calibrated for the first candidate
// with the smallest dt, and conserved shares of exp(-dt / (max window / 3)).
[[nodiscard]] Bound causal_join(const types::OutcomeEvent& outcome, std::span<const types::Rollout> rollouts,
                                std::span<const std::size_t> same_robot, const Calibrator& calibrator);

}  // namespace sorrelvex::join
