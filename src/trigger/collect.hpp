// Raising the triggers of one selection: outcomes are paired with the rollouts they
// name, and every rollout is shown to the low-confidence pre-filter. Rollouts and
// outcomes are taken one at a time and not kept, so that a large selection holds
// only ids and triggers.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "trigger/request.hpp"
#include "types/outcome.hpp"
#include "types/rollout.hpp"

namespace sorrelvex::trigger {

class TriggerCollector {
 public:
  // Notes the rollout's id and runs the pre-filter on it.
  void add_rollout(const types::Rollout& rollout);

  // Notes the outcome under its explicit rollout id, replacing an earlier outcome
  // naming the same rollout. Heartbeats and outcomes without an explicit rollout id
  // are passed over.
  void add_outcome(const types::OutcomeEvent& outcome);

  // For each rollout in the order added: its reflex trigger when an outcome names it,
  // then its pre-filter trigger if any. Two rollouts with one id both pair with its
  // outcome; an outcome naming no added rollout raises nothing.
  [[nodiscard]] std::vector<UploadRequest> triggers() const;

 private:
  struct Seen {
    types::RolloutId id;
    std::optional<UploadRequest> pre_filter;
  };

  std::vector<Seen> rollouts_;
  std::unordered_map<types::RolloutId, types::OutcomeId> named_;  // id hashes are seeded
};

}  // namespace sorrelvex::trigger
