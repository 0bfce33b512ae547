// Narrowing a double to the nearest 32-bit float, defined for every input.
#pragma once

#include <cmath>
#include <limits>

namespace sorrelvex::util {

// The nearest 32-bit float, ties to even. Magnitudes from the midpoint between the
// largest finite float and 2^128 on become infinity of their sign, as IEEE 754
// rounding gives; NaN and infinities pass through.
[[nodiscard]] inline float narrow_to_f32(double value) noexcept {
  constexpr double kMax = std::numeric_limits<float>::max();
  constexpr double kOverflow = 0x1.ffffffp127;
  const double magnitude = std::fabs(value);
  if (!(magnitude > kMax)) return static_cast<float>(value);  // NaN included
  const float limit = magnitude >= kOverflow ? std::numeric_limits<float>::infinity()
                                             : std::numeric_limits<float>::max();
  return value < 0 ? -limit : limit;
}

}  // namespace sorrelvex::util
