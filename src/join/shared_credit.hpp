// The feedbacks of a binding whose outcome's credit is shared among candidates.
#pragma once

#include <cstddef>
#include <span>

#include "join/binding.hpp"
#include "util/int128.hpp"

namespace sorrelvex::join {

// One candidate: its rollout position, its time difference to the outcome and the
// decay constant of its weight.
struct CreditCandidate {
  std::size_t position = 0;
  util::i128 dt_ns = 0;
  double tau = 1.0;
};

// One binding per candidate, in order: `method`, the shared `confidence`, the
// conserved share of the raw weight exp(-dt / tau), the delay dt in whole
// milliseconds, and, with more than one candidate, one fresh contributing-set id.
[[nodiscard]] Bound share_credit(std::span<const CreditCandidate> candidates,
                                 types::JoinMethod method, double confidence);

}  // namespace sorrelvex::join
