#include "trigger/collect.hpp"

#include <unordered_map>

#include "trigger/detector.hpp"
#include "util/random.hpp"
#include "util/siphash.hpp"

namespace sorrelvex::trigger {
namespace {

// SipHash-1-3 under a key drawn once per process, so that chosen rollout ids cannot
// crowd one bucket.
struct SeededIdHash {
  std::size_t operator()(const types::RolloutId& id) const noexcept {
    static const std::uint64_t k0 = util::random_u64();
    static const std::uint64_t k1 = util::random_u64();
    return static_cast<std::size_t>(util::siphash13(id.uuid().bytes, k0, k1));
  }
};

}  // namespace

std::vector<UploadRequest> collect_triggers(std::span<const types::Rollout> rollouts,
                                            std::span<const types::OutcomeEvent> outcomes) {
  std::unordered_map<types::RolloutId, const types::OutcomeEvent*, SeededIdHash> named;
  named.reserve(outcomes.size());
  for (const types::OutcomeEvent& outcome : outcomes) {
    if (outcome.explicit_rollout_id && outcome.outcome_kind != types::OutcomeKind::Heartbeat) {
      named.insert_or_assign(*outcome.explicit_rollout_id, &outcome);
    }
  }
  std::vector<UploadRequest> triggers;
  triggers.reserve(rollouts.size());
  const LowConfidenceDetector low_confidence;
  for (const types::Rollout& rollout : rollouts) {
    if (const auto pair = named.find(rollout.id); pair != named.end()) {
      triggers.push_back(reflex_trigger(rollout, *pair->second));
    }
    if (auto trigger = low_confidence.inspect(rollout)) triggers.push_back(*trigger);
  }
  return triggers;
}

}  // namespace sorrelvex::trigger
