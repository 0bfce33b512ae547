/*
 * Copies reflex triggers straight into the decision, ranks the rest through an integer key of
 * their priority, then admits them greedily under a count cap and a saturating byte total, turning
 * each one not admitted into a dropped record.
 */
#include "trigger/broker.hpp"

#include <algorithm>
#include <bit>

namespace sorrelvex::trigger {
namespace {

// A signed key whose order is the IEEE 754 total order of the 32-bit floats.
std::int32_t total_order_key(float value) noexcept {
  const auto bits = std::bit_cast<std::int32_t>(value);
  // For negatives bits >> 31 is -1, making the mask 0x7FFFFFFF, which flips all but the sign bit
  // and reverses their order: -0.0 keys to -1, just below +0.0 at 0.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  const std::uint64_t sum = a + b;
  // Unsigned wrap makes the sum smaller than a; pinning it to the maximum keeps next above any
  // smaller max_bytes.
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

UploadDecision SelectiveUploadBroker::select(std::span<const UploadRequest> triggers) const {
  UploadDecision decision;
  std::vector<const UploadRequest*> budgeted;
  for (const UploadRequest& trigger : triggers) {
    if (trigger.tier == UploadTier::ReflexA) {
      decision.requests.push_back(trigger);
    } else {
      budgeted.push_back(&trigger);
    }
  }
  std::stable_sort(budgeted.begin(), budgeted.end(), [](const UploadRequest* a, const UploadRequest* b) {
    const std::int32_t ka = total_order_key(a->priority);
    const std::int32_t kb = total_order_key(b->priority);
    if (ka != kb) return ka > kb;
    return a->rollout_id < b->rollout_id;
  });

  std::size_t kept = 0;
  std::uint64_t total = 0;
  for (const UploadRequest* trigger : budgeted) {
    const std::uint64_t next = saturating_add(total, bytes_per_request);
    if (kept < max_requests && next <= max_bytes) {
      decision.requests.push_back(*trigger);
      ++kept;
      total = next;
    } else {
      decision.dropped.push_back(
          DroppedTrigger{trigger->detector_id, trigger->rollout_id, trigger->priority, trigger->tier});
    }
  }
  return decision;
}

}  // namespace sorrelvex::trigger
