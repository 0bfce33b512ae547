/*
 * Runs the join. Cascade builds its indexes over the rollouts once, then tries each outcome by
 * explicit id, temporal scan, spatial join and causal join in that order; the first non-empty
 * result wins. attribute_with turns each binding into a feedback and records a skip reason for the
 * rest. It marks which rollouts were bound and hands those marks to the absence pass.
 */
#include "join/engine.hpp"

#include <string>
#include <variant>
#include <vector>

#include "join/absence.hpp"
#include "join/causal_join.hpp"
#include "join/clock_math.hpp"
#include "join/feedback_builder.hpp"
#include "join/numeric.hpp"
#include "join/rollout_index.hpp"
#include "join/spatial_join.hpp"
#include "join/temporal_index.hpp"
#include "join/temporal_join.hpp"
#include "join/window_table.hpp"

namespace sorrelvex::join {
namespace {

using types::JoinMethod;

// What became of one outcome: the rollouts it bound, or why it bound none.
using Decision = std::variant<Bound, SkipReason>;

class Cascade {
 public:
  // Members initialise in declaration order, so windows_ is built before temporal_, which reads
  // it. Reordering the declarations would hand temporal_ an unconstructed table.
  Cascade(const config::Config& config, const Calibrator& calibrator, std::span<const types::Rollout> rollouts)
      : calibrator_(calibrator),
        rollouts_(rollouts),
        index_(rollouts),
        windows_(config, rollouts),
        temporal_(rollouts, windows_) {}

  [[nodiscard]] Decision decide(const types::OutcomeEvent& outcome) const {
    // A heartbeat is skipped even when it names a rollout id.
    if (outcome.outcome_kind == types::OutcomeKind::Heartbeat) return SkipReason::HeartbeatSample;

    if (outcome.explicit_rollout_id) {
      // An explicit id that matches no rollout falls through to the temporal scan rather than
      // skipping.
      if (const auto position = index_.first_with_id(*outcome.explicit_rollout_id)) {
        return explicit_binding(outcome, *position);
      }
    }

    const TemporalScan scan = temporal_.scan(outcome);
    // Temporal candidates win before any cross-tenant skip is reported.
    if (!scan.candidates.empty()) return temporal_binding(scan.candidates, rollouts_, calibrator_);
    // Cross-tenant is reported only when the scan saw another tenant's rollout and found no
    // candidate; the spatial and causal joins are then not tried.
    if (scan.cross_tenant) return SkipReason::CrossTenant;

    const std::span<const std::size_t> same_robot = index_.of_robot(outcome.identity.robot_id);
    if (Bound bound = spatial_join(outcome, rollouts_, same_robot, calibrator_); !bound.empty()) return bound;
    if (Bound bound = causal_join(outcome, rollouts_, same_robot, calibrator_); !bound.empty()) return bound;
    // An outcome with a pose or downstream edges that matched nothing gets this reason, not the
    // temporal scan's.
    if (outcome.pose || !outcome.downstream_edges.empty()) return SkipReason::NoSpatialOrCausalCandidate;
    return scan.ambiguous ? SkipReason::AmbiguousMonotonicColocation : SkipReason::NoCandidateInWindow;
  }

 private:
  // The named rollout, bound whatever its robot and time, unless another tenant owns it.
  [[nodiscard]] Decision explicit_binding(const types::OutcomeEvent& outcome, std::size_t position) const {
    const types::Rollout& rollout = rollouts_[position];
    // A named rollout of another tenant is skipped outright, with no fallback to the later joins.
    if (rollout.tenant_id != outcome.identity.tenant_id) return SkipReason::CrossTenant;
    const double confidence = clamp01(calibrator_.calibrate(1.0, JoinMethod::Explicit, rollout.embodiment));
    std::optional<std::int64_t> delay;
    // A delay is given only when both stamps share a boot id. It is negative when the outcome's
    // stamp is the earlier one.
    if (rollout.clock.boot_id == outcome.clock.boot_id) {
      delay = delay_ms(mono_diff(outcome.clock.mono_ns, rollout.clock.mono_ns));
    }
    // An explicit binding takes the whole credit, 1.0, and has no contributing set id.
    return Bound{{position, {JoinMethod::Explicit, confidence, 1.0f, delay, std::nullopt}}};
  }

  const Calibrator& calibrator_;
  std::span<const types::Rollout> rollouts_;
  RolloutIndex index_;
  WindowTable windows_;
  TemporalIndex temporal_;
};

}  // namespace

AttributionReport attribute_with(const config::Config& config, const Calibrator& calibrator,
                                 std::span<const types::Rollout> rollouts,
                                 std::span<const types::OutcomeEvent> outcomes,
                                 std::span<const Heartbeat> heartbeats, const AttributeOptions& options) {
  const std::optional<std::string_view> tag = calibrator.version_tag();
  // Chosen once, so every feedback of the run carries the same calibration version.
  const std::string calibration_version = tag ? std::string(*tag) : config.calibration().version;
  const Cascade cascade(config, calibrator, rollouts);

  AttributionReport report;
  // Set for every rollout bound by any outcome; the absence pass reads these marks.
  std::vector<bool> attributed(rollouts.size(), false);
  for (const types::OutcomeEvent& outcome : outcomes) {
    const Decision decision = cascade.decide(outcome);
    if (const auto* reason = std::get_if<SkipReason>(&decision)) {
      report.skipped.push_back({outcome, *reason});
      continue;
    }
    // Bindings keep their Bound order, so the feedbacks follow the join's candidate order.
    for (const BoundRollout& bound : std::get<Bound>(decision)) {
      report.feedbacks.push_back(build_feedback(outcome, rollouts[bound.position], bound.binding,
                                                calibration_version, options.join_version));
      attributed[bound.position] = true;
    }
  }
  append_absence_feedbacks(config, calibrator, calibration_version, rollouts, heartbeats, attributed, options,
                           report.feedbacks);
  return report;
}

AttributionReport attribute_report(const config::Config& config, std::span<const types::Rollout> rollouts,
                                   std::span<const types::OutcomeEvent> outcomes,
                                   std::span<const Heartbeat> heartbeats, const AttributeOptions& options) {
  // A temporary calibrator, which lives until the full expression ends and so outlasts the call.
  return attribute_with(config, IdentityCalibrator(), rollouts, outcomes, heartbeats, options);
}

}  // namespace sorrelvex::join
