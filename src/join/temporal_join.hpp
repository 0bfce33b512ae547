// Binding an outcome to the rollouts of its robot that ran shortly before it on the
// same monotonic clock.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "join/binding.hpp"
#include "join/calibrator.hpp"
#include "types/outcome.hpp"
#include "types/rollout.hpp"
#include "util/int128.hpp"

namespace sorrelvex::join {

struct TemporalCandidate {
  std::size_t position = 0;
  util::i128 dt_ns = 0;      // outcome mono_ns - rollout mono_ns, 0 <= dt < window_ns
  util::i128 window_ns = 0;  // the candidate's own window
};

struct TemporalScan {
  std::vector<TemporalCandidate> candidates;  // in input order
  bool cross_tenant = false;  // a rollout of the outcome's robot id under another tenant
  bool ambiguous = false;     // a same-robot rollout on another boot whose window requires colocation
};

// Binds every candidate (at least one): raw score clamp01(1 - dt / window_ns) of the
// best (smallest dt, first in input order on a tie), one calibrated confidence for
// all, conserved shares of exp(-dt / (window_ns / 3)) with each candidate's own
// window, delays dt in milliseconds and, with several candidates, one set id.
[[nodiscard]] Bound temporal_binding(std::span<const TemporalCandidate> candidates,
                                     std::span<const types::Rollout> rollouts, const Calibrator& calibrator);

}  // namespace sorrelvex::join
