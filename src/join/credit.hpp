// Credit shares of one binding's candidates.
#pragma once

#include <span>
#include <vector>

namespace sorrelvex::join {

// Turns raw weights into single-precision shares in the same order that add up to
// exactly 1 in single precision: every share but the last is raw_i / sum (1 / n when
// the double sum is not positive or not a number), and the last is 1 minus the
// single-precision sum of the others, absorbing every rounding error. One weight
// alone gets 1.0; no weights give no shares.
[[nodiscard]] std::vector<float> conserved_credit_weights(std::span<const double> raw);

}  // namespace sorrelvex::join
