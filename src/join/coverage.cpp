/*
 * Measures what fraction of a time window heartbeats observed. heartbeat_tolerance turns period
 * times factor into the longest gap that still counts. HeartbeatTrack sorts the stamps once and
 * keeps a prefix sum of their counted gaps. coverage then answers any window with two binary
 * searches, that prefix sum, and the two partial gaps at the window edges.
 */
#include "join/coverage.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "join/numeric.hpp"

namespace sorrelvex::join {

util::i128 heartbeat_tolerance(std::uint64_t period_ns, double coverage_k) noexcept {
  const double product = static_cast<double>(period_ns) * coverage_k;
  if (std::isnan(product)) return 0;
  constexpr double kTwoTo127 = 0x1p127;
  // 2^127 - 1, built as unsigned all-ones shifted right by one. The range checks come before the
  // cast because converting an out-of-range double to an integer is undefined.
  const util::i128 max = static_cast<util::i128>(~util::u128{0} >> 1);
  if (product >= kTwoTo127) return max;
  // -max - 1 is -2^127.
  if (product < -kTwoTo127) return -max - 1;
  return static_cast<util::i128>(product);
}

HeartbeatTrack::HeartbeatTrack(std::vector<std::uint64_t> samples, util::i128 tolerance)
    : samples_(std::move(samples)), tolerance_(tolerance) {
  std::ranges::sort(samples_);
  running_.reserve(samples_.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    // Sorted samples make every gap non-negative; a negative tolerance counts none. Example:
    // samples 0, 10, 50 with tolerance 20 give running 0, 10, 10.
    if (i > 0) total += static_cast<std::uint64_t>(counted(static_cast<util::i128>(samples_[i]) - samples_[i - 1]));
    running_.push_back(total);
  }
}

double HeartbeatTrack::coverage(std::uint64_t start, util::i128 window_ns) const noexcept {
  const util::i128 end = static_cast<util::i128>(start) + window_ns;
  // Samples at or before start collapse onto start, those at or after end onto end;
  // the rest, [first, last), lie strictly inside.
  const auto first = std::ranges::upper_bound(samples_, start) - samples_.begin();
  const auto last = std::ranges::partition_point(samples_.begin() + first, samples_.end(),
                                                 [&](std::uint64_t s) { return static_cast<util::i128>(s) < end; }) -
                    samples_.begin();
  util::i128 covered = 0;
  if (first == last) {
    // No sample lies strictly inside, so the whole window is one gap from start to end, counted
    // only when window_ns is at most the tolerance.
    covered = counted(window_ns);
  } else {
    // Example with samples 0, 10, 50, tolerance 20, start 5, window 40: end is 45, first is 1 and
    // last is 2. That gives 5 + 0 + 0, since the gap 35 exceeds 20, so coverage is 5/40 = 0.125.
    covered = counted(static_cast<util::i128>(samples_[first]) - start) + (running_[last - 1] - running_[first]) +
              counted(end - samples_[last - 1]);
  }
  return clamp01(static_cast<double>(covered) / static_cast<double>(window_ns));
}

}  // namespace sorrelvex::join
