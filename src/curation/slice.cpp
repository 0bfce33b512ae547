#include "curation/slice.hpp"

#include <algorithm>
#include <map>

#include "curation/view.hpp"
#include "join/winning.hpp"

namespace sorrelvex::curation {
namespace {

using types::Feedback;
using types::Rollout;
using types::RolloutId;

// What the rollout-targeted feedbacks decide for one rollout id: the winning binding
// (null when there is none) and whether any feedback targets the id at all.
struct Verdict {
  const Feedback* winner = nullptr;
  bool targeted = false;
};

// The verdict of every targeted rollout id, each found in one pass over the feedbacks
// in list order, so a rollout id listed many times is decided once. Feedbacks about
// an episode take no part in a slice.
using VerdictByRollout = std::map<RolloutId, Verdict>;

VerdictByRollout decide_by_rollout(std::span<const Feedback> feedbacks) {
  VerdictByRollout verdicts;
  for (const Feedback& feedback : feedbacks) {
    if (const auto* target = std::get_if<RolloutId>(&feedback.target)) {
      Verdict& verdict = verdicts[*target];
      verdict.winner = join::winner_after(verdict.winner, feedback);
      verdict.targeted = true;
    }
  }
  return verdicts;
}

bool passes_rollout_filters(const SliceSpec& spec, const Rollout& rollout) {
  if (spec.policy_version && rollout.policy_version.str() != *spec.policy_version) return false;
  if (spec.task_id && rollout.task_id != *spec.task_id) return false;
  if (spec.site) {
    const auto tag = rollout.tags.find("site");
    if (tag == rollout.tags.end() || tag->second != *spec.site) return false;
  }
  return spec.include_synthetic || !rollout.provenance.is_synthetic();
}

bool passes_label_filters(const SliceSpec& spec, const Feedback& binding) {
  if (spec.failure_class) {
    const auto* value = std::get_if<types::FailureClass>(&binding.value);
    if (value == nullptr || *value != *spec.failure_class) return false;
  }
  const std::int64_t t = binding.outcome_ts_ns;
  if (spec.outcome_ts.start_ns && t < *spec.outcome_ts.start_ns) return false;
  return !(spec.outcome_ts.end_ns && t >= *spec.outcome_ts.end_ns);
}

}  // namespace

ResolvedSlice compile_slice(const SliceSpec& spec, std::span<const Rollout> rollouts,
                            std::span<const Feedback> feedbacks) {
  ResolvedSlice slice;
  slice.spec = spec;
  if (!rollouts.empty()) slice.tenant_id = rollouts.front().tenant_id;

  const VerdictByRollout verdicts = decide_by_rollout(feedbacks);

  for (const Rollout& rollout : rollouts) {
    if (!passes_rollout_filters(spec, rollout)) continue;
    const auto found = verdicts.find(rollout.id);
    const Verdict verdict = found == verdicts.end() ? Verdict{} : found->second;
    const Feedback* const binding = verdict.winner;
    if (binding == nullptr) {
      // No winner among targeting feedbacks means all of them are retracted.
      slice.needs_review.push_back(
          {rollout.id, std::nullopt,
           verdict.targeted ? ReviewReason::Retracted : ReviewReason::NoSurvivingBinding});
      continue;
    }
    // A NaN on either side compares false and passes.
    if (binding->join_confidence < spec.min_confidence) {
      slice.needs_review.push_back(
          {rollout.id, binding->feedback_id, ReviewReason::BelowMinConfidence});
      continue;
    }
    if (!passes_label_filters(spec, *binding)) continue;
    slice.items.push_back(
        {rollout.episode_id, rollout.id, binding->feedback_id, rollout.provenance});
  }

  std::ranges::stable_sort(slice.items, {}, &PinnedItem::rollout_id);
  std::ranges::stable_sort(slice.needs_review, {}, &ReviewEntry::rollout_id);

  slice.episodes.reserve(slice.items.size());
  for (const PinnedItem& item : slice.items) slice.episodes.push_back(item.episode_id);
  std::ranges::sort(slice.episodes);
  const auto repeats = std::ranges::unique(slice.episodes);
  slice.episodes.erase(repeats.begin(), repeats.end());

  const std::string view = write_view(spec, slice.items, slice.episodes);
  slice.content_hash = content_hash(spec.grain, view);
  return slice;
}

}  // namespace sorrelvex::curation
