// The authoritative feedback of one rollout among all feedbacks that label it.
#pragma once

#include <span>

#include "types/feedback.hpp"

namespace sorrelvex::join {

// True when `newcomer`, met later in the list, takes the place of the current
// winner: a manual label outranks every automated one, and within one class the
// greater feedback id (the later-minted one) wins, an equal id going to the newcomer.
[[nodiscard]] inline bool replaces(const types::Feedback& newcomer,
                                   const types::Feedback& current) noexcept {
  const bool newcomer_manual = newcomer.join_method == types::JoinMethod::Manual;
  const bool current_manual = current.join_method == types::JoinMethod::Manual;
  if (newcomer_manual != current_manual) return newcomer_manual;
  return newcomer.feedback_id >= current.feedback_id;
}

// One step of the scan below: the winner once `newcomer`, met later in the list, has
// been seen, given the winner so far (null for none).
[[nodiscard]] inline const types::Feedback* winner_after(const types::Feedback* winner,
                                                         const types::Feedback& newcomer) noexcept {
  if (newcomer.retracted) return winner;
  return winner == nullptr || replaces(newcomer, *winner) ? &newcomer : winner;
}

// The winning feedback of `feedbacks`: retracted feedbacks never win; otherwise manual
// beats automated, then the greatest feedback id, then the later position in the
// list. Returns a pointer into the input, or null when every feedback is retracted or
// the list is empty. Looks only at `retracted`, `join_method` and `feedback_id`.
[[nodiscard]] inline const types::Feedback* winning_binding(std::span<const types::Feedback> feedbacks) noexcept {
  const types::Feedback* winner = nullptr;
  for (const types::Feedback& feedback : feedbacks) winner = winner_after(winner, feedback);
  return winner;
}

}  // namespace sorrelvex::join
