/*
 * Reads a rollout's confidence tag, maps confidences below the threshold linearly onto a priority
 * that rises as confidence falls, and builds both trigger kinds with their fixed detector ids and
 * tiers.
 */
#include "trigger/detector.hpp"

#include <bit>
#include <cstdint>
#include <string>

#include "util/confidence_text.hpp"

namespace sorrelvex::trigger {
namespace {

// The 32-bit floats nearest 0.3 and -0.3.
constexpr float kThreshold = std::bit_cast<float>(std::uint32_t{0x3E99999A});
constexpr float kNegatedThreshold = std::bit_cast<float>(std::uint32_t{0xBE99999A});

const std::string kConfidenceTag = "policy_confidence";

}  // namespace

std::optional<UploadRequest> LowConfidenceDetector::inspect(const types::Rollout& rollout) const {
  const auto tag = rollout.tags.find(kConfidenceTag);
  if (tag == rollout.tags.end()) return std::nullopt;
  const std::optional<float> confidence = util::read_confidence_text(tag->second);
  // A NaN fails the >= test, so it goes on to the priority computation instead of returning here.
  if (!confidence || *confidence >= kThreshold) return std::nullopt;
  // Dividing by the negated threshold gives 1 - c/0.3: c = 0.15 yields about -0.5 + 1 = 0.5, and c
  // = 0 yields 1.
  float priority = *confidence / kNegatedThreshold + 1.0F;
  // Neither comparison holds for a NaN, which keeps its sign bit.
  if (priority < 0.0F) priority = 0.0F;
  // Negative confidences land above 1: c = -0.3 gives 2, clamped to 1.
  if (priority > 1.0F) priority = 1.0F;
  return UploadRequest{kLowConfidenceDetectorId, rollout.id, priority, std::nullopt,
                       UploadTier::PreFilterAPrime};
}

UploadRequest reflex_trigger(const types::RolloutId& rollout_id, const types::OutcomeId& outcome_id) {
  return UploadRequest{kReflexDetectorId, rollout_id, 1.0F, outcome_id, UploadTier::ReflexA};
}

}  // namespace sorrelvex::trigger
