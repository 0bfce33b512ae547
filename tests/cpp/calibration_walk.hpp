// The fitted calibrator's look-up as a forward walk along the curve: from the first
// knot, step while the next knot's x <= clamp(raw) (a NaN knot or score never
// passes). The binary search must stop on the same knot; the differential test and
// the join benchmark compare against it.
#pragma once

#include <cstddef>

#include "join/calibrator.hpp"
#include "join/numeric.hpp"

namespace sorrelvex::join::testing {

// The y of the knot where the walk stops, clamped; `curve` must not be empty.
inline double walk_calibrate(const Curve& curve, double raw) {
  const double x = clamp01(raw);
  std::size_t at = 0;
  if (curve.front().x <= x) {
    while (at + 1 < curve.size() && curve[at + 1].x <= x) ++at;
  }
  return clamp01(curve[at].y);
}

}  // namespace sorrelvex::join::testing
