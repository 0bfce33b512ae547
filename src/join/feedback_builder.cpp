/*
 * Maps an outcome kind to a label and assembles one Feedback from the outcome, the rollout, the
 * binding and the two version texts. label_for throws a Fault for the heartbeat kind; the engine's
 * cascade skips heartbeats before any binding is built.
 */
#include "join/feedback_builder.hpp"

#include <string>

#include "join/dedup_key.hpp"
#include "util/fault.hpp"

namespace sorrelvex::join {
namespace {

using types::OutcomeKind;

// The label kind and the feedback value that an outcome kind implies.
struct Label {
  types::LabelKind kind;
  types::FeedbackValue value;
};

// Interventions and downstream failures record a false boolean; a collision records
// the hardware failure class.
Label label_for(OutcomeKind kind) {
  // The heartbeat case breaks to the throw below, as does any value outside the listed
  // enumerators.
  switch (kind) {
    case OutcomeKind::TeleopTakeover:
    case OutcomeKind::EStop:
      return {types::LabelKind::Intervention, false};
    case OutcomeKind::Collision:
      return {types::LabelKind::TerminalOutcome, types::FailureClass::Hardware};
    case OutcomeKind::DownstreamFailure:
      return {types::LabelKind::TerminalOutcome, false};
    case OutcomeKind::Heartbeat:
      break;
  }
  throw Fault("a heartbeat outcome cannot be bound to a rollout");
}

}  // namespace

types::Feedback build_feedback(const types::OutcomeEvent& outcome, const types::Rollout& rollout,
                               const Binding& binding, std::string_view calibration_version,
                               std::string_view join_version) {
  // Computed first, so a heartbeat throws before a feedback id is minted or a dedup key is built.
  Label label = label_for(outcome.outcome_kind);
  return types::Feedback{
      .feedback_id = types::FeedbackId::new_v7(),
      .tenant_id = outcome.identity.tenant_id,
      .target = rollout.id,
      .label_kind = label.kind,
      .metric_name = std::string(types::to_text(outcome.outcome_kind)),
      .value = std::move(label.value),
      .join_method = binding.method,
      .join_confidence = static_cast<float>(binding.confidence),
      .join_version = std::string(join_version),
      .calibration_version = std::string(calibration_version),
      .source_outcome_id = outcome.outcome_id,
      .delay_ms = binding.delay_ms,
      .retracted = false,
      .dedup_key = outcome_dedup_key(outcome, rollout, binding.method, join_version),
      .outcome_ts_ns = outcome.clock.ts_wall_ns,
      .credit_weight = binding.credit_weight,
      .contributing_set_id = binding.contributing_set_id,
  };
}

}  // namespace sorrelvex::join
