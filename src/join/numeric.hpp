// The two clamps of the attribution arithmetic, with their fixed NaN rules.
#pragma once

namespace sorrelvex::join {

// 0 below 0, 1 above 1, otherwise x unchanged; a NaN passes through.
[[nodiscard]] constexpr double clamp01(double x) noexcept {
  if (x < 0.0) return 0.0;
  if (x > 1.0) return 1.0;
  return x;
}

// The smaller of x and c; a NaN x gives c.
[[nodiscard]] constexpr double cap(double x, double c) noexcept { return x < c ? x : c; }

}  // namespace sorrelvex::join
