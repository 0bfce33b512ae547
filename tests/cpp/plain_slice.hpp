// Slice compilation transcribed directly, with no grouping: each rollout collects the
// feedbacks that target it by scanning the whole feedback list, and its binding is the
// greatest non-retracted one by (manual, feedback id, list position). The compiler
// must give the same slices; the differential test and the curation benchmark compare
// against it.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "curation/slice.hpp"
#include "curation/view.hpp"

namespace sorrelvex::curation::testing {

// Filters rollouts by the spec, binds each one to its best surviving feedback, then sorts the
// results by rollout id and hashes them.
inline ResolvedSlice plain_compile_slice(const SliceSpec& spec, std::span<const types::Rollout> rollouts,
                                         std::span<const types::Feedback> feedbacks) {
  ResolvedSlice slice;
  slice.spec = spec;
  // The tenant comes from the first rollout before any filtering; with empty input it keeps its
  // default.
  if (!rollouts.empty()) slice.tenant_id = rollouts.front().tenant_id;
  for (const types::Rollout& r : rollouts) {
    if (spec.policy_version && r.policy_version.str() != *spec.policy_version) continue;
    if (spec.task_id && r.task_id != *spec.task_id) continue;
    // A site filter needs the tag to be present and equal.
    if (spec.site && (!r.tags.contains("site") || r.tags.at("site") != *spec.site)) continue;
    if (r.provenance.is_synthetic() && !spec.include_synthetic) continue;

    const types::Feedback* binding = nullptr;
    std::tuple<bool, types::FeedbackId, std::size_t> best;
    bool targeted = false;
    for (std::size_t i = 0; i < feedbacks.size(); ++i) {
      const types::Feedback& f = feedbacks[i];
      if (f.target != types::FeedbackTarget(r.id)) continue;
      targeted = true;
      if (f.retracted) continue;
      // Tuple order puts any manual feedback above every automatic one, then prefers the larger
      // feedback id, then the later position, which settles duplicate ids.
      const std::tuple key{f.join_method == types::JoinMethod::Manual, f.feedback_id, i};
      if (binding == nullptr || key > best) {
        binding = &f;
        best = key;
      }
    }
    // The reason is Retracted when feedbacks targeted the rollout but all were retracted, and
    // NoSurvivingBinding when none targeted it.
    if (binding == nullptr) {
      slice.needs_review.push_back(
          {r.id, std::nullopt, targeted ? ReviewReason::Retracted : ReviewReason::NoSurvivingBinding});
      continue;
    }
    // Confidence is checked before the value and time filters, so a weak binding goes to review
    // even if those filters would have dropped it.
    if (binding->join_confidence < spec.min_confidence) {
      slice.needs_review.push_back({r.id, binding->feedback_id, ReviewReason::BelowMinConfidence});
      continue;
    }
    if (spec.failure_class && binding->value != types::FeedbackValue(*spec.failure_class)) continue;
    if (spec.outcome_ts.start_ns && binding->outcome_ts_ns < *spec.outcome_ts.start_ns) continue;
    // The time range is half-open: the start is included and the end excluded.
    if (spec.outcome_ts.end_ns && binding->outcome_ts_ns >= *spec.outcome_ts.end_ns) continue;
    slice.items.push_back({r.episode_id, r.id, binding->feedback_id, r.provenance});
  }
  // Stable sorts keep input order among entries that share a rollout id.
  std::ranges::stable_sort(slice.items, {}, &PinnedItem::rollout_id);
  std::ranges::stable_sort(slice.needs_review, {}, &ReviewEntry::rollout_id);
  for (const PinnedItem& item : slice.items) {
    if (std::ranges::find(slice.episodes, item.episode_id) == slice.episodes.end()) {
      slice.episodes.push_back(item.episode_id);
    }
  }
  std::ranges::sort(slice.episodes);
  slice.content_hash = content_hash(spec.grain, write_view(spec, slice.items, slice.episodes));
  return slice;
}

}  // namespace sorrelvex::curation::testing
