// Slice compilation: which (rollout, authoritative feedback) pairs become training
// data, which rollouts are held back for review, and the slice's content hash.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "curation/spec.hpp"
#include "types/feedback.hpp"
#include "types/ids.hpp"
#include "types/payload.hpp"
#include "types/rollout.hpp"

namespace sorrelvex::curation {

// One pinned training pair.
struct PinnedItem {
  types::EpisodeId episode_id;
  types::RolloutId rollout_id;
  types::FeedbackId feedback_id;  // the authoritative binding
  types::Provenance provenance;   // the rollout's
  friend bool operator==(const PinnedItem&, const PinnedItem&) = default;
};

// Why a rollout that passed the filters was held back.
enum class ReviewReason : std::uint8_t { BelowMinConfidence, Retracted, NoSurvivingBinding };

// The reasons' texts, in value order.
inline constexpr std::array<std::string_view, 3> kReviewReasonTexts{
    "below_min_confidence", "retracted", "no_surviving_binding"};

struct ReviewEntry {
  types::RolloutId rollout_id;
  std::optional<types::FeedbackId> feedback_id;  // only for BelowMinConfidence
  ReviewReason reason = ReviewReason::NoSurvivingBinding;
  friend bool operator==(const ReviewEntry&, const ReviewEntry&) = default;
};

// The compiled slice; owns copies of everything it holds.
struct ResolvedSlice {
  SliceSpec spec;
  types::TenantId tenant_id;               // of the first rollout given; empty without rollouts
  std::vector<PinnedItem> items;           // ascending rollout id, stable
  std::vector<types::EpisodeId> episodes;  // the items' episodes, ascending, unique
  std::vector<ReviewEntry> needs_review;   // ascending rollout id, stable
  std::string content_hash;                // "sha-fnv:{grain}:{16 hex digits}"
};

// Compiles the slice. For each rollout (in order) that passes the spec's filters
// (policy version, task, "site" tag, provenance), the winning binding among the
// rollout-targeted feedbacks on it is gated by `min_confidence` (a NaN on either
// side passes) and then filtered by failure class and outcome-time window. Pure;
// cannot fail. Tenants are not compared: the caller passes one tenant's records.
[[nodiscard]] ResolvedSlice compile_slice(const SliceSpec& spec,
                                          std::span<const types::Rollout> rollouts,
                                          std::span<const types::Feedback> feedbacks);

}  // namespace sorrelvex::curation
