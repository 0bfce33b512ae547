// The result of one attribution run: every feedback, and one skipped entry with its
// reason for each outcome that bound no rollout. Every input outcome contributes at
// least one feedback or exactly one skipped entry, never both.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "types/enums.hpp"
#include "types/feedback.hpp"
#include "types/outcome.hpp"

namespace sorrelvex::join {

// Why an outcome did not bind. NoWindowConfigured is named but no rule produces it.
enum class SkipReason : std::uint8_t {
  CrossTenant,
  NoCandidateInWindow,
  NoWindowConfigured,
  AmbiguousMonotonicColocation,
  HeartbeatSample,
  NoSpatialOrCausalCandidate,
};

struct Skipped {
  types::OutcomeEvent outcome;  // a full copy of the input outcome
  SkipReason reason = SkipReason::NoCandidateInWindow;
  friend bool operator==(const Skipped&, const Skipped&) = default;
};

struct AttributionReport {
  // Outcome bindings' feedbacks in outcome input order, then the synthetic-absence
  // feedbacks in rollout input order.
  std::vector<types::Feedback> feedbacks;
  // In outcome input order.
  std::vector<Skipped> skipped;
  friend bool operator==(const AttributionReport&, const AttributionReport&) = default;
};

}  // namespace sorrelvex::join

// The texts of the skip reasons, written under the report's "reason" key.
template <>
inline constexpr std::array<std::string_view, 6>
    sorrelvex::types::kEnumTexts<sorrelvex::join::SkipReason>{
        "cross_tenant",   "no_candidate_in_window", "no_window_configured",
        "ambiguous_monotonic_colocation", "heartbeat_sample", "no_spatial_or_causal_candidate"};
