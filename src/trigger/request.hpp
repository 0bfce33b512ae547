// Upload triggers: one reason to pull one rollout's heavy payloads, with the detector
// that raised it, its priority and its tier.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "types/ids.hpp"

namespace sorrelvex::trigger {

// Reflex triggers are always kept, outside every budget; the other tiers compete.
enum class UploadTier : std::uint8_t { ReflexA, PreFilterAPrime, LearnedB };

// The tiers' texts, in value order.
inline constexpr std::array<std::string_view, 3> kUploadTierTexts{"reflex_a", "pre_filter_a_prime",
                                                                  "learned_b"};

inline constexpr std::string_view kReflexDetectorId = "reflex.outcome";
inline constexpr std::string_view kLowConfidenceDetectorId = "prefilter.low_confidence";

struct UploadRequest {
  std::string_view detector_id;  // one of the static detector ids above
  types::RolloutId rollout_id;
  float priority = 0;  // higher is pulled first; in [0, 1] or NaN
  std::optional<types::OutcomeId> outcome_id;  // the outcome behind a reflex trigger
  UploadTier tier = UploadTier::PreFilterAPrime;
  friend bool operator==(const UploadRequest&, const UploadRequest&) = default;
};

}  // namespace sorrelvex::trigger
