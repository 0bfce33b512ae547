/*
 * Converts platform time readings into the nanosecond counts of a ClockReading. Monotonic time is
 * measured from one process-wide origin, fixed by the first read; wall time is measured from the
 * epoch. Both are computed in 128-bit arithmetic and then clamped to fit their output type.
 */
#include "capture/clock.hpp"

#include <limits>

#include "util/int128.hpp"

namespace sorrelvex::capture {
namespace {

constexpr util::i128 kNanosPerSecond = 1'000'000'000;

// Widening happens before the multiply, so a large `sec` times 10^9 does not overflow.
util::i128 total_ns(platform::Timespec t) noexcept { return t.sec * kNanosPerSecond + t.nsec; }

// The monotonic reading that every SystemClock of the process counts from; taken by
// the first read, never changed.
platform::Timespec mono_origin() {
  static const platform::Timespec origin = platform::monotonic_now();
  return origin;
}

}  // namespace

std::uint64_t mono_ns_between(platform::Timespec origin, platform::Timespec now) noexcept {
  const util::i128 elapsed = total_ns(now) - total_ns(origin);
  if (elapsed <= 0) return 0;
  constexpr util::i128 kMax = std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(elapsed > kMax ? kMax : elapsed);
}

std::int64_t wall_ns_of(platform::Timespec wall) noexcept {
  const util::i128 ns = total_ns(wall);
  if (ns < 0 || ns > std::numeric_limits<std::int64_t>::max()) return 0;
  return static_cast<std::int64_t>(ns);
}

ClockReading SystemClock::read() {
  // The origin is fetched before `now`, so on the very first read both come from monotonic_now in
  // that order, and the elapsed time is small and not negative.
  const platform::Timespec origin = mono_origin();
  const std::uint64_t mono = mono_ns_between(origin, platform::monotonic_now());
  return {mono, wall_ns_of(platform::wall_now())};
}

}  // namespace sorrelvex::capture
