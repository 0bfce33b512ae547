/*
 * Keeps each added rollout's id with the pre-filter's result, and maps explicitly named rollout
 * ids to their latest outcome id under a keyed hash; triggers() walks the rollouts in order and
 * joins the two.
 */
#include "trigger/collect.hpp"

#include <array>

#include "trigger/detector.hpp"
#include "util/random.hpp"
#include "util/siphash.hpp"

namespace sorrelvex::trigger {

TriggerCollector::SeededIdHash::SeededIdHash() {
  // The function-local static is initialised once, so every SeededIdHash in the process shares the
  // same two keys.
  static const std::array<std::uint64_t, 2> key{util::random_u64(), util::random_u64()};
  k0 = key[0];
  k1 = key[1];
}

std::size_t TriggerCollector::SeededIdHash::operator()(const types::RolloutId& id) const noexcept {
  return static_cast<std::size_t>(util::siphash13(id.uuid().bytes, k0, k1));
}

void TriggerCollector::add_rollout(const types::Rollout& rollout) {
  rollouts_.push_back(Seen{rollout.id, LowConfidenceDetector().inspect(rollout)});
}

void TriggerCollector::add_outcome(const types::OutcomeEvent& outcome) {
  if (outcome.explicit_rollout_id && outcome.outcome_kind != types::OutcomeKind::Heartbeat) {
    named_.insert_or_assign(*outcome.explicit_rollout_id, outcome.outcome_id);
  }
}

std::vector<UploadRequest> TriggerCollector::triggers() const {
  std::vector<UploadRequest> triggers;
  // One slot per rollout; a rollout with both a reflex and a pre-filter trigger grows the vector
  // past it.
  triggers.reserve(rollouts_.size());
  for (const Seen& rollout : rollouts_) {
    if (const auto pair = named_.find(rollout.id); pair != named_.end()) {
      triggers.push_back(reflex_trigger(rollout.id, pair->second));
    }
    if (rollout.pre_filter) triggers.push_back(*rollout.pre_filter);
  }
  return triggers;
}

}  // namespace sorrelvex::trigger
