// How well heartbeats observed a rollout's time window.
#pragma once

#include <cstdint>
#include <vector>

#include "util/int128.hpp"

namespace sorrelvex::join {

// The largest gap between observations that still counts as watched: the double
// period times `coverage_k`, truncated toward zero into 128 bits, saturating at
// -2^127 and 2^127 - 1; a NaN product gives 0.
[[nodiscard]] util::i128 heartbeat_tolerance(std::uint64_t period_ns, double coverage_k) noexcept;

// The heartbeat stamps of one clock domain, ascending, with the running total of the
// gaps between neighbouring stamps that are at most the tolerance, so that the
// coverage of any window costs two binary searches, however many stamps it holds.
class HeartbeatTrack {
 public:
  HeartbeatTrack(std::vector<std::uint64_t> samples, util::i128 tolerance);

  // The covered fraction of [start, start + window_ns] (window_ns > 0): the points are
  // start, end and every sample clamped into the window; each gap between neighbouring
  // points counts when it is at most the tolerance.
  [[nodiscard]] double coverage(std::uint64_t start, util::i128 window_ns) const noexcept;

 private:
  [[nodiscard]] util::i128 counted(util::i128 gap) const noexcept { return gap <= tolerance_ ? gap : 0; }

  std::vector<std::uint64_t> samples_;  // ascending
  // running_[i]: the counted gaps between samples_[0..i]; never more than their span,
  // so it fits 64 bits.
  std::vector<std::uint64_t> running_;
  util::i128 tolerance_;
};

}  // namespace sorrelvex::join
