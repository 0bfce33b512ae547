// The budgeted choice among triggers: reflex triggers are always kept; the others are
// ranked and kept while the request count and the byte budget allow, and the rest are
// reported as dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "trigger/request.hpp"

namespace sorrelvex::trigger {

// A budgeted trigger that lost out.
struct DroppedTrigger {
  std::string_view detector_id;
  types::RolloutId rollout_id;
  float priority = 0;
  UploadTier tier = UploadTier::PreFilterAPrime;
  friend bool operator==(const DroppedTrigger&, const DroppedTrigger&) = default;
};

struct UploadDecision {
  // The reflex triggers in input order, then the admitted ones in rank order.
  std::vector<UploadRequest> requests;
  // In rank order.
  std::vector<DroppedTrigger> dropped;
};

struct SelectiveUploadBroker {
  std::size_t max_requests = 0;  // budgeted triggers that may be kept
  std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();  // the maximum: unbounded
  std::uint64_t bytes_per_request = 0;  // charged per kept budgeted trigger

  // Ranks the budgeted triggers by priority under the IEEE 754 total order, highest
  // first (a NaN with clear sign above +inf, one with the sign set below -inf), then
  // by rollout id bytes ascending, then input order; then walks every one of them,
  // keeping a trigger while fewer than max_requests are kept and the byte total plus
  // bytes_per_request (saturating) stays within max_bytes. Cannot fail.
  [[nodiscard]] UploadDecision select(std::span<const UploadRequest> triggers) const;
};

}  // namespace sorrelvex::trigger
