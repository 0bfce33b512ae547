// Credit shares of one binding's candidates.
#pragma once

#include <span>
#include <vector>

namespace sorrelvex::join {

// Turns non-negative raw weights into single-precision shares in [0, 1], in the same
// order: every share but the last is raw_i / sum (1 / n when the double sum is not
// positive or not a number), and the last is 1 minus the single-precision sum of the
// others, absorbing the rounding error, or 0 where the others already reach past 1.
// So the shares add up to exactly 1 unless the others overshoot. One weight alone
// gets 1.0; no weights give no shares.
[[nodiscard]] std::vector<float> conserved_credit_weights(std::span<const double> raw);

}  // namespace sorrelvex::join
