// The trigger sources: the reflex trigger for a rollout that an outcome names, and the
// detector interface with its low-confidence pre-filter.
#pragma once

#include <optional>

#include "trigger/request.hpp"
#include "types/rollout.hpp"

namespace sorrelvex::trigger {

// A trigger source that looks at one rollout at a time, read-only.
class Detector {
 public:
  virtual ~Detector() = default;
  [[nodiscard]] virtual std::optional<UploadRequest> inspect(const types::Rollout& rollout) const = 0;
};

// Raises a pre-filter trigger for a rollout whose "policy_confidence" tag reads as a
// 32-bit float below 0.3 (or NaN), with priority 1 - confidence/0.3 clamped to [0, 1]
// in 32-bit arithmetic; a NaN confidence gives a NaN priority of the same sign. A
// missing or unreadable tag raises nothing.
class LowConfidenceDetector final : public Detector {
 public:
  [[nodiscard]] std::optional<UploadRequest> inspect(const types::Rollout& rollout) const override;
};

// The reflex trigger of a rollout named by an outcome: priority 1, tier reflex,
// carrying the outcome's id. Tenant and robot are not compared.
[[nodiscard]] UploadRequest reflex_trigger(const types::RolloutId& rollout_id,
                                           const types::OutcomeId& outcome_id);

}  // namespace sorrelvex::trigger
