// The authoritative feedback of one rollout among all feedbacks that label it.
#pragma once

#include <functional>
#include <ranges>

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

// The winning feedback of `feedbacks` (elements are feedbacks, or anything that
// `project` turns into one): retracted feedbacks never win; otherwise manual beats
// automated, then the greatest feedback id, then the later position in the list.
// Returns a pointer into the input, or null when every feedback is retracted or the
// list is empty. Looks only at `retracted`, `join_method` and `feedback_id`.
template <std::ranges::input_range Feedbacks, typename Project = std::identity>
[[nodiscard]] const types::Feedback* winning_binding(const Feedbacks& feedbacks,
                                                     Project project = {}) {
  const types::Feedback* winner = nullptr;
  for (const auto& element : feedbacks) {
    const types::Feedback& feedback = std::invoke(project, element);
    if (feedback.retracted) continue;
    if (winner == nullptr || replaces(feedback, *winner)) winner = &feedback;
  }
  return winner;
}

}  // namespace sorrelvex::join
