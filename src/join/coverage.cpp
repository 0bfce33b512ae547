#include "join/coverage.hpp"

#include <algorithm>
#include <cmath>

#include "join/numeric.hpp"

namespace sorrelvex::join {

util::i128 heartbeat_tolerance(std::uint64_t period_ns, double coverage_k) noexcept {
  const double product = static_cast<double>(period_ns) * coverage_k;
  if (std::isnan(product)) return 0;
  constexpr double kTwoTo127 = 0x1p127;
  const util::i128 max = static_cast<util::i128>(~util::u128{0} >> 1);
  if (product >= kTwoTo127) return max;
  if (product < -kTwoTo127) return -max - 1;
  return static_cast<util::i128>(product);
}

double heartbeat_coverage(std::uint64_t start, util::i128 window_ns,
                          std::span<const std::uint64_t> sorted_samples, util::i128 tolerance) noexcept {
  const util::i128 end = static_cast<util::i128>(start) + window_ns;
  util::i128 covered = 0;
  util::i128 previous = start;
  const auto count = [&](util::i128 point) {
    const util::i128 gap = point - previous;
    if (gap <= tolerance) covered += gap;
    previous = point;
  };
  // Samples at or before start collapse onto start, those at or after end onto end.
  for (auto it = std::upper_bound(sorted_samples.begin(), sorted_samples.end(), start);
       it != sorted_samples.end() && static_cast<util::i128>(*it) < end; ++it) {
    count(*it);
  }
  count(end);
  return clamp01(static_cast<double>(covered) / static_cast<double>(window_ns));
}

}  // namespace sorrelvex::join
