// How well heartbeats observed a rollout's time window.
#pragma once

#include <cstdint>
#include <span>

#include "util/int128.hpp"

namespace sorrelvex::join {

// The largest gap between observations that still counts as watched: the double
// period times `coverage_k`, truncated toward zero into 128 bits, saturating at
// -2^127 and 2^127 - 1; a NaN product gives 0.
[[nodiscard]] util::i128 heartbeat_tolerance(std::uint64_t period_ns, double coverage_k) noexcept;

// The covered fraction of [start, start + window_ns] (window_ns > 0): the points are
// start, end and every sample clamped into the window; each gap between neighbouring
// points counts when it is at most `tolerance`. `sorted_samples` ascending.
[[nodiscard]] double heartbeat_coverage(std::uint64_t start, util::i128 window_ns,
                                        std::span<const std::uint64_t> sorted_samples,
                                        util::i128 tolerance) noexcept;

}  // namespace sorrelvex::join
