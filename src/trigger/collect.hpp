// Raising the triggers of one selection: outcomes are paired with the rollouts they
// name, and every rollout is shown to the low-confidence pre-filter. Rollouts and
// outcomes are taken one at a time and not kept, so that a large selection holds
// only ids and triggers.
#pragma once

#include <cstdint>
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
  // SipHash-1-3 under a key drawn once per process, so that chosen rollout ids
  // cannot crowd one bucket. The key is drawn on construction, which faults when the
  // random source fails, so that hashing cannot.
  struct SeededIdHash {
    SeededIdHash();
    [[nodiscard]] std::size_t operator()(const types::RolloutId& id) const noexcept;

    std::uint64_t k0;
    std::uint64_t k1;
  };

  struct Seen {
    types::RolloutId id;
    std::optional<UploadRequest> pre_filter;
  };

  std::vector<Seen> rollouts_;
  std::unordered_map<types::RolloutId, types::OutcomeId, SeededIdHash> named_;
};

}  // namespace sorrelvex::trigger
