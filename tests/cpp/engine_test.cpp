/*
 * Drives the attribution engine through attribute_with and attribute_report on small hand-built
 * inputs and checks the reports field by field. Each outcome passes a cascade: heartbeat-kind
 * outcomes are skipped, an explicit rollout id is tried before the temporal window, and the
 * spatial and then causal joins follow; rollouts that no outcome binds may then get a synthetic
 * absence feedback if their robot's heartbeats cover them. The Cascade suite pins which step
 * binds, or which skip reason wins, for a single outcome. The Absence suite pins heartbeat
 * coverage, and the standalone tests pin scores, delays, credit, versions and report order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "join/dedup_key.hpp"
#include "join/engine.hpp"
#include "join_fixtures.hpp"

namespace sorrelvex::join {
namespace {

using testing::boot;
using testing::make_config;
using testing::outcome;
using testing::RecordingCalibrator;
using testing::rollout;
using types::JoinMethod;
using types::OutcomeKind;

// Stamps are nanoseconds, so kMs converts milliseconds and kSecond converts seconds.
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSecond = 1'000 * kMs;

// Wraps attribute_with with the fixture defaults (identity calibrator, make_config(), no
// heartbeats, default options), so most tests pass only rollouts and outcomes; the defaults are
// built afresh on each call.
AttributionReport run(const std::vector<types::Rollout>& rollouts, const std::vector<types::OutcomeEvent>& outcomes,
                      const Calibrator& calibrator = IdentityCalibrator(), const config::Config& config = make_config(),
                      const std::vector<Heartbeat>& heartbeats = {}, const AttributeOptions& options = {}) {
  return attribute_with(config, calibrator, rollouts, outcomes, heartbeats, options);
}

// Two rollouts of one robot at 10.0 s and 10.5 s and an outcome at 11.0 s: both lie inside the
// default window, so both bind temporally and share one contributing set.
TEST(Engine, WorkedTemporalExample) {
  const std::vector<types::Rollout> rollouts = {rollout(1, 10'000 * kMs, "acme", "r1", "base"),
                                                rollout(2, 10'500 * kMs, "acme", "r1", "base")};
  const types::OutcomeEvent o = outcome(1, 11'000 * kMs);
  // attribute_report takes no calibrator argument, and the outcome is passed as a one-element
  // span; the calibration_version expected below is the config's.
  const AttributionReport report = attribute_report(make_config(), rollouts, {&o, 1}, {}, {});
  EXPECT_TRUE(report.skipped.empty());
  ASSERT_EQ(report.feedbacks.size(), 2u);
  const types::Feedback& a = report.feedbacks[0];
  const types::Feedback& b = report.feedbacks[1];
  EXPECT_EQ(a.target, types::FeedbackTarget(rollouts[0].id));
  EXPECT_EQ(b.target, types::FeedbackTarget(rollouts[1].id));
  // The nearer rollout (dt 500 ms) gets more credit than the farther one (dt 1000 ms), and the two
  // weights sum to one.
  EXPECT_EQ(a.credit_weight, 0.32082132f);
  EXPECT_EQ(b.credit_weight, 0.6791787f);
  // Both feedbacks carry one confidence, that of the best candidate: 0.75 at dt 500 ms, between
  // the 1.0 at dt 0 and the 0.5 at dt 1000 ms that TemporalScoresTheBestCandidate asserts.
  EXPECT_EQ(a.join_confidence, 0.75f);
  EXPECT_EQ(b.join_confidence, 0.75f);
  // delay_ms is the outcome time minus the rollout time in milliseconds: 11,000 - 10,000 and
  // 11,000 - 10,500.
  EXPECT_EQ(a.delay_ms, 1'000);
  EXPECT_EQ(b.delay_ms, 500);
  ASSERT_TRUE(a.contributing_set_id.has_value());
  EXPECT_EQ(a.contributing_set_id, b.contributing_set_id);
  for (const types::Feedback& f : report.feedbacks) {
    EXPECT_EQ(f.join_method, JoinMethod::Temporal);
    EXPECT_EQ(f.calibration_version, "calib-v1");
    EXPECT_EQ(f.join_version, "join-v2");
    EXPECT_EQ(f.source_outcome_id, o.outcome_id);
    EXPECT_EQ(f.label_kind, types::LabelKind::Intervention);
  }
  // Each binding gets its own dedup key and feedback id, even though the source outcome and the
  // set are shared.
  EXPECT_NE(a.dedup_key, b.dedup_key);
  EXPECT_NE(a.feedback_id, b.feedback_id);
}

// What one outcome should become: a skip with its reason, or `feedbacks` bindings by `method`.
struct Expect {
  // Set only for an expected skip; method and feedbacks are then not checked.
  std::optional<SkipReason> reason;
  JoinMethod method = JoinMethod::Explicit;
  std::size_t feedbacks = 0;
};
// Explicit is only a filler here, because the check never reads method when a reason is set.
Expect skipped(SkipReason reason) { return {reason, JoinMethod::Explicit, 0}; }
Expect bound(JoinMethod method, std::size_t feedbacks = 1) { return {std::nullopt, method, feedbacks}; }

struct Scenario {
  const char* name;
  // Fills the rollouts and edits the outcome, which starts as outcome(1, 11 s).
  std::function<void(std::vector<types::Rollout>&, types::OutcomeEvent&)> build;
  Expect expect;
  // Passed to make_config; with 2000 ms a rollout at exactly 9 s already falls outside.
  std::uint64_t default_window_ms = 2000;
};

// Gives the outcome, and the rollout if any, what the spatial join needs, 0.1 apart.
void locate(types::OutcomeEvent& o, types::Rollout* r) {
  // The outcome sits at the default pose in frame "map" with a zero server anchor; the rollout
  // gets the same frame and anchor, with its first pose component 0.1.
  o.pose = types::Se3Pose{};
  o.frame_id = "map";
  o.server_anchor = types::ServerAnchor{0, 0};
  // nullptr leaves the rollouts without a pose, which the causal scenario needs so that the
  // spatial join finds nothing.
  if (r != nullptr) {
    r->pose = types::Se3Pose{0.1, 0, 0, 1, 0, 0, 0};
    r->frame_id = "map";
    r->server_anchor = types::ServerAnchor{0, 0};
  }
}

class Cascade : public ::testing::TestWithParam<Scenario> {};

TEST_P(Cascade, BindsOrSkipsWithTheRightReason) {
  std::vector<types::Rollout> rollouts;
  types::OutcomeEvent o = outcome(1, 11 * kSecond);
  // Each scenario has exactly one outcome, so the report holds either one skip or the expected
  // number of feedbacks.
  GetParam().build(rollouts, o);
  const AttributionReport report =
      run(rollouts, {o}, IdentityCalibrator(), make_config(GetParam().default_window_ms));
  const Expect& expect = GetParam().expect;
  if (expect.reason) {
    EXPECT_TRUE(report.feedbacks.empty());
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_EQ(report.skipped[0].reason, *expect.reason) << types::to_text(report.skipped[0].reason);
    // The skip carries the outcome unchanged, so it compares equal to the input.
    EXPECT_EQ(report.skipped[0].outcome, o);
  } else {
    // On failure, prints the reason of the unexpected skip.
    EXPECT_TRUE(report.skipped.empty()) << (report.skipped.empty() ? "" : types::to_text(report.skipped[0].reason));
    ASSERT_EQ(report.feedbacks.size(), expect.feedbacks);
    for (const types::Feedback& f : report.feedbacks) EXPECT_EQ(f.join_method, expect.method);
  }
}

using R = std::vector<types::Rollout>;
using O = types::OutcomeEvent;

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Cascade,
    ::testing::Values(
        Scenario{"heartbeat", [](R& r, O& o) { r = {rollout(1, 10 * kSecond)}; o.outcome_kind = OutcomeKind::Heartbeat; },
                 skipped(SkipReason::HeartbeatSample)},
        Scenario{"explicit far outside any window",
                 [](R& r, O& o) { r = {rollout(1, 0)}; o.explicit_rollout_id = r[0].id; }, bound(JoinMethod::Explicit)},
        Scenario{"explicit of another robot",
                 [](R& r, O& o) { r = {rollout(1, 0, "acme", "r9")}; o.explicit_rollout_id = r[0].id; },
                 bound(JoinMethod::Explicit)},
        Scenario{"explicit of another tenant beats a temporal candidate",
                 [](R& r, O& o) {
                   // The explicit id names the other tenant's rollout, so the outcome is skipped
                   // as cross tenant even though rollout 1 at 10 s lies in the temporal window.
                   r = {rollout(1, 10 * kSecond), rollout(2, 0, "other")};
                   o.explicit_rollout_id = r[1].id;
                 },
                 skipped(SkipReason::CrossTenant)},
        Scenario{"explicit id matching no rollout falls through",
                 [](R& r, O& o) {
                   r = {rollout(1, 10 * kSecond)};
                   // uuid 77 matches no rollout id, so the explicit step yields nothing and the
                   // in-window rollout binds temporally.
                   o.explicit_rollout_id = types::RolloutId(testing::uuid(77));
                 },
                 bound(JoinMethod::Temporal)},
        Scenario{"explicit id names the first rollout with it",
                 [](R& r, O& o) {
                   // Both rollouts share id 1; the lookup takes the first in input order, which
                   // belongs to the other tenant, so the outcome is skipped rather than bound to
                   // the second.
                   r = {rollout(1, 0, "other"), rollout(1, 0)};
                   o.explicit_rollout_id = r[0].id;
                 },
                 skipped(SkipReason::CrossTenant)},
        Scenario{"same robot under another tenant and no candidate",
                 [](R& r, O&) { r = {rollout(1, 10 * kSecond, "other")}; }, skipped(SkipReason::CrossTenant)},
        Scenario{"another tenant does not stop own candidates",
                 [](R& r, O&) { r = {rollout(1, 10 * kSecond, "other"), rollout(2, 10 * kSecond)}; },
                 bound(JoinMethod::Temporal)},
        Scenario{"another tenant's other robot is irrelevant",
                 [](R& r, O&) { r = {rollout(1, 10 * kSecond, "other", "r2")}; },
                 skipped(SkipReason::NoCandidateInWindow)},
        Scenario{"collision without a configured window",
                 [](R& r, O& o) {
                   // Embodiment base has no collision window in this config, so even dt 1 ms is
                   // outside.
                   r = {rollout(1, 11 * kSecond - kMs, "acme", "r1", "base")};
                   o.outcome_kind = OutcomeKind::Collision;
                 },
                 skipped(SkipReason::NoCandidateInWindow)},
        Scenario{"collision in its configured window (embodiment case folded)",
                 [](R& r, O& o) {
                   // dt 249 ms binds here while 250 ms in the next scenario does not, so the
                   // collision window bound is exclusive; "ARM" still matches once case is folded.
                   r = {rollout(1, 11 * kSecond - 249 * kMs, "acme", "r1", "ARM")};
                   o.outcome_kind = OutcomeKind::Collision;
                 },
                 bound(JoinMethod::Temporal)},
        Scenario{"collision past its configured window",
                 [](R& r, O& o) {
                   // dt 250 ms equals the collision window and is rejected.
                   r = {rollout(1, 11 * kSecond - 250 * kMs)};
                   o.outcome_kind = OutcomeKind::Collision;
                 },
                 skipped(SkipReason::NoCandidateInWindow)},
        Scenario{"another boot under a window requiring colocation",
                 [](R& r, O& o) {
                   // The only candidate runs on boot 2 while the outcome is on boot 1; under a
                   // window that requires colocation this is reported as ambiguous rather than as
                   // no candidate.
                   r = {rollout(1, 11 * kSecond, "acme", "r1", "arm", boot(2))};
                   o.outcome_kind = OutcomeKind::Collision;
                 },
                 skipped(SkipReason::AmbiguousMonotonicColocation)},
        Scenario{"ambiguity does not hide a candidate",
                 [](R& r, O& o) {
                   // A same-boot rollout at dt 0 still binds, although the other-boot rollout
                   // alone would have been ambiguous.
                   r = {rollout(1, 11 * kSecond, "acme", "r1", "arm", boot(2)), rollout(2, 11 * kSecond)};
                   o.outcome_kind = OutcomeKind::Collision;
                 },
                 bound(JoinMethod::Temporal)},
        Scenario{"another boot under a window without colocation",
                 [](R& r, O& o) {
                   r = {rollout(1, 11 * kSecond, "acme", "r1", "arm", boot(2))};
                   // The e-stop window does not require colocation, so the other-boot rollout
                   // simply drops out of the candidates.
                   o.outcome_kind = OutcomeKind::EStop;
                 },
                 skipped(SkipReason::NoCandidateInWindow)},
        Scenario{"another boot under the default window",
                 [](R& r, O&) { r = {rollout(1, 11 * kSecond, "acme", "r1", "arm", boot(2))}; },
                 skipped(SkipReason::NoCandidateInWindow)},
        Scenario{"dt equal to the window", [](R& r, O&) { r = {rollout(1, 9 * kSecond)}; },
                 skipped(SkipReason::NoCandidateInWindow)},
        Scenario{"rollout later than the outcome", [](R& r, O&) { r = {rollout(1, 11 * kSecond + 1)}; },
                 skipped(SkipReason::NoCandidateInWindow)},
        Scenario{"zero default window admits nothing", [](R& r, O&) { r = {rollout(1, 11 * kSecond)}; },
                 skipped(SkipReason::NoCandidateInWindow), 0},
        Scenario{"no rollouts", [](R&, O&) {}, skipped(SkipReason::NoCandidateInWindow)},
        Scenario{"pose without a frame", [](R&, O& o) { o.pose = types::Se3Pose{}; },
                 skipped(SkipReason::NoSpatialOrCausalCandidate)},
        Scenario{"edge without an anchor", [](R&, O& o) { o.downstream_edges = {{1'000, "press"}}; },
                 skipped(SkipReason::NoSpatialOrCausalCandidate)},
        Scenario{"a pose outranks the ambiguity",
                 [](R& r, O& o) {
                   // An outcome with a pose moves on to the spatial join; when that finds nothing,
                   // its skip reason replaces the ambiguity the temporal step saw.
                   r = {rollout(1, 11 * kSecond, "acme", "r1", "arm", boot(2))};
                   o.outcome_kind = OutcomeKind::Collision;
                   o.pose = types::Se3Pose{};
                 },
                 skipped(SkipReason::NoSpatialOrCausalCandidate)},
        Scenario{"cross tenant skips before the spatial join",
                 [](R& r, O& o) {
                   // The other tenant's rollout on the same robot stops the cascade before the
                   // spatial join, even though rollout 2 is placed to match spatially.
                   r = {rollout(1, 0, "other"), rollout(2, 0)};
                   locate(o, &r[1]);
                 },
                 skipped(SkipReason::CrossTenant)},
        Scenario{"spatial when the temporal join finds nothing",
                 [](R& r, O& o) {
                   // At 0 s the rollout is 11 s before the outcome, outside the 2 s window, so
                   // only its pose can bind it.
                   r = {rollout(1, 0)};
                   locate(o, &r[0]);
                 },
                 bound(JoinMethod::Spatial)},
        Scenario{"causal when the spatial join finds nothing",
                 [](R& r, O& o) {
                   r = {rollout(1, 0), rollout(2, 0)};
                   locate(o, nullptr);
                   // An edge to station "press" with no delay, plus a zero anchor on both rollouts
                   // of that station, binds both causally.
                   o.downstream_edges = {{std::nullopt, "press"}};
                   for (types::Rollout& x : r) {
                     x.station_id = "press";
                     x.server_anchor = types::ServerAnchor{0, 0};
                   }
                 },
                 bound(JoinMethod::Causal, 2)}),
    [](const ::testing::TestParamInfo<Scenario>& param) {
      std::string name;
      // gtest parameter names allow only letters, digits and underscores, so every other character
      // becomes '_'.
      for (const char c : std::string(param.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(Engine, ExplicitDelayIsTruncatedAndNeedsOneBoot) {
  // Rollout 1 starts 1.5 ms after the outcome at 11 s; rollout 2 runs on boot 2 at 0 s.
  std::vector<types::Rollout> rollouts = {rollout(1, 11 * kSecond + 1'500'000), rollout(2, 0, "acme", "r1", "arm", boot(2))};
  types::OutcomeEvent later = outcome(1, 11 * kSecond);
  later.explicit_rollout_id = rollouts[0].id;
  types::OutcomeEvent other_boot = outcome(2, 11 * kSecond);
  other_boot.explicit_rollout_id = rollouts[1].id;
  RecordingCalibrator high(1.7);
  const AttributionReport report = run(rollouts, {later, other_boot}, high);
  ASSERT_EQ(report.feedbacks.size(), 2u);
  // 11 s - (11 s + 1.5 ms) = -1.5 ms, which is truncated toward zero to -1.
  EXPECT_EQ(report.feedbacks[0].delay_ms, -1);
  // The rollout's boot differs from the outcome's, so no delay is given, although the binding
  // still stands.
  EXPECT_EQ(report.feedbacks[1].delay_ms, std::nullopt);
  for (const types::Feedback& f : report.feedbacks) {
    // Explicit bindings get confidence 1.0, full credit and no set; the test expects 1.0 even
    // though the calibrator was built with 1.7.
    EXPECT_EQ(f.join_confidence, 1.0f);
    EXPECT_EQ(f.credit_weight, 1.0f);
    EXPECT_FALSE(f.contributing_set_id.has_value());
  }
}

TEST(Engine, TemporalScoresTheBestCandidate) {
  // A lone candidate at dt 0: raw 1.0, all the credit, no set.
  const AttributionReport single = run({rollout(1, 11 * kSecond)}, {outcome(1, 11 * kSecond)});
  ASSERT_EQ(single.feedbacks.size(), 1u);
  EXPECT_EQ(single.feedbacks[0].join_confidence, 1.0f);
  EXPECT_EQ(single.feedbacks[0].credit_weight, 1.0f);
  EXPECT_FALSE(single.feedbacks[0].contributing_set_id.has_value());

  // Equal dt: both bound, the earlier one in input order is the best.
  RecordingCalibrator high(1.7);
  const AttributionReport tie = run({rollout(1, 10 * kSecond, "acme", "r1", "first"),
                                     rollout(2, 10 * kSecond, "acme", "r1", "second")},
                                    {outcome(1, 11 * kSecond)}, high);
  ASSERT_EQ(tie.feedbacks.size(), 2u);
  // The calibrator is called once per outcome, for the best candidate; on a tie that is the
  // earlier rollout in input order.
  ASSERT_EQ(high.calls.size(), 1u);
  EXPECT_EQ(high.calls[0].embodiment, "first");
  EXPECT_EQ(high.calls[0].method, JoinMethod::Temporal);
  // dt 1000 ms gives raw 0.5, and the calibrator built with 1.7 still yields confidence 1.0 below.
  EXPECT_EQ(high.calls[0].raw, 0.5);
  EXPECT_EQ(tie.feedbacks[0].join_confidence, 1.0f);
  // Equal dt splits the credit equally.
  EXPECT_EQ(tie.feedbacks[0].credit_weight, 0.5f);
  EXPECT_EQ(tie.feedbacks[0].contributing_set_id, tie.feedbacks[1].contributing_set_id);
}

TEST(Engine, CalibrationVersionComesFromTheCalibratorElseTheConfig) {
  const std::vector<types::Rollout> rollouts = {rollout(1, 10 * kSecond)};
  const std::vector<types::OutcomeEvent> outcomes = {outcome(1, 11 * kSecond)};
  // With the identity calibrator, the config's calibration version is copied verbatim, spaces
  // included.
  EXPECT_EQ(run(rollouts, outcomes, IdentityCalibrator(), make_config(2000, "2.0", " v 9 ")).feedbacks[0].calibration_version,
            " v 9 ");
  // A calibrator fitted on empty data still carries its own version, and that version replaces the
  // config's.
  const FittedCalibrator fitted = FittedCalibrator::fit({}, {}, 4);
  EXPECT_EQ(run(rollouts, outcomes, fitted).feedbacks[0].calibration_version, "fitted-v1");
}

TEST(Engine, ReportFollowsOutcomeOrderThenAbsenceInRolloutOrder) {
  // r1 at 1 s, r2 at 10 s and r3 at 2 s; the outcomes are at 0 s (explicit to r2), 11 s, 500 s
  // (with an edge) and 11 s.
  std::vector<types::Rollout> rollouts = {rollout(1, 1 * kSecond), rollout(2, 10 * kSecond),
                                          rollout(3, 2 * kSecond)};
  std::vector<types::OutcomeEvent> outcomes = {outcome(1, 0), outcome(2, 11 * kSecond), outcome(3, 500 * kSecond),
                                               outcome(4, 11 * kSecond)};
  outcomes[0].explicit_rollout_id = rollouts[1].id;
  // Far from every rollout, and with an edge but no anchors, outcome 3 is skipped with
  // NoSpatialOrCausalCandidate and yields no feedback.
  outcomes[2].downstream_edges = {{5, "x"}};
  // Heartbeats every second cover rollouts 1 and 3, which no outcome binds.
  std::vector<Heartbeat> heartbeats;
  for (std::uint64_t s = 0; s <= 20; ++s) heartbeats.push_back({{types::TenantId("acme"), types::RobotId("r1")}, {boot(1), s * kSecond, 0}});
  AttributeOptions options;
  options.heartbeat_period_ns = kSecond;
  const AttributionReport report = run(rollouts, outcomes, IdentityCalibrator(), make_config(), heartbeats, options);
  std::vector<std::pair<types::FeedbackTarget, JoinMethod>> got;
  for (const types::Feedback& f : report.feedbacks) got.emplace_back(f.target, f.join_method);
  // Outcomes 2 and 4 bind r2 temporally, the only rollout within 2 s of 11 s; absence feedbacks
  // come after all outcome feedbacks, in rollout order.
  const std::vector<std::pair<types::FeedbackTarget, JoinMethod>> want = {
      {rollouts[1].id, JoinMethod::Explicit}, {rollouts[1].id, JoinMethod::Temporal},
      {rollouts[1].id, JoinMethod::Temporal}, {rollouts[0].id, JoinMethod::SyntheticAbsence},
      {rollouts[2].id, JoinMethod::SyntheticAbsence}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(report.feedbacks[0].source_outcome_id, outcomes[0].outcome_id);
  // The third feedback comes from outcome 4, because outcome 3 was skipped.
  EXPECT_EQ(report.feedbacks[2].source_outcome_id, outcomes[3].outcome_id);
  ASSERT_EQ(report.skipped.size(), 1u);
  EXPECT_EQ(report.skipped[0].outcome, outcomes[2]);
  EXPECT_EQ(report.skipped[0].reason, SkipReason::NoSpatialOrCausalCandidate);
}

TEST(Engine, SyntheticAbsenceFeedbackFields) {
  types::Rollout r = rollout(1, 1 * kSecond, "acme", "r1", "arm");
  // A negative wall stamp, expected to reach outcome_ts_ns unchanged.
  r.clock.ts_wall_ns = -5;
  const std::vector<Heartbeat> heartbeats = {{{types::TenantId("acme"), types::RobotId("r1")}, {boot(1), 2 * kSecond, 0}}};
  AttributeOptions options;
  options.heartbeat_period_ns = kSecond;  // tolerance 2 s: gaps 1 s and 1 s
  options.join_version = "";
  options.absence_metric_name = "uptime";
  RecordingCalibrator calibrator(0.25);
  // There are no outcomes, so the only feedback is this rollout's absence.
  const AttributionReport report = run({r}, {}, calibrator, make_config(), heartbeats, options);
  ASSERT_EQ(report.feedbacks.size(), 1u);
  const types::Feedback& f = report.feedbacks[0];
  EXPECT_EQ(f.tenant_id, r.tenant_id);
  EXPECT_EQ(f.target, types::FeedbackTarget(r.id));
  EXPECT_EQ(f.label_kind, types::LabelKind::TerminalOutcome);
  EXPECT_EQ(f.metric_name, "uptime");
  EXPECT_EQ(f.value, types::FeedbackValue(true));
  EXPECT_EQ(f.join_method, JoinMethod::SyntheticAbsence);
  // The confidence is the calibrator's 0.25, not the raw coverage of 1.0 it was given.
  EXPECT_EQ(f.join_confidence, 0.25f);
  EXPECT_EQ(f.join_version, "");
  EXPECT_EQ(f.calibration_version, "calib-v1");
  EXPECT_EQ(f.source_outcome_id, std::nullopt);
  EXPECT_EQ(f.delay_ms, std::nullopt);
  EXPECT_FALSE(f.retracted);
  // The key is built from the rollout, the empty join version and 2 s; with an empty version the
  // jv field stays empty next to the digest.
  EXPECT_EQ(f.dedup_key, absence_dedup_key(r, "", 2 * kSecond));
  EXPECT_NE(f.dedup_key.find("|jv:|digest:"), std::string::npos);
  // Absence feedback takes its outcome time from the rollout's wall stamp.
  EXPECT_EQ(f.outcome_ts_ns, -5);
  EXPECT_EQ(f.credit_weight, 1.0f);
  EXPECT_EQ(f.contributing_set_id, std::nullopt);
  ASSERT_EQ(calibrator.calls.size(), 1u);
  EXPECT_EQ(calibrator.calls[0].raw, 1.0);
  EXPECT_EQ(calibrator.calls[0].method, JoinMethod::SyntheticAbsence);
  EXPECT_EQ(calibrator.calls[0].embodiment, "arm");
  // The identity calibrator turns full coverage into confidence 1.0.
  EXPECT_EQ(run({r}, {}, IdentityCalibrator(), make_config(), heartbeats, options).feedbacks[0].join_confidence, 1.0f);
}

// One rollout's absence check: heartbeat period, coverage factor as TOML text, default window,
// heartbeats, and whether a feedback is expected.
struct AbsenceCase {
  const char* name;
  std::optional<std::uint64_t> period_ns;
  std::string coverage_k;
  std::uint64_t default_window_ms;
  std::vector<Heartbeat> heartbeats;
  bool covered;
};

class Absence : public ::testing::TestWithParam<AbsenceCase> {};

TEST_P(Absence, NeedsFullCoverageByTheRobotsOwnHeartbeats) {
  const types::Rollout r = rollout(1, 100 * kSecond);  // window [100 s, 110 s] by default
  AttributeOptions options;
  options.heartbeat_period_ns = GetParam().period_ns;
  const AttributionReport report = run({r}, {}, IdentityCalibrator(),
                                       make_config(GetParam().default_window_ms, GetParam().coverage_k),
                                       GetParam().heartbeats, options);
  EXPECT_EQ(report.feedbacks.size(), GetParam().covered ? 1u : 0u) << GetParam().name;
}

// Builds a heartbeat at mono_ns, by default for the tenant, robot and boot of the fixture
// rollouts.
Heartbeat beat(std::uint64_t mono_ns, std::string tenant = "acme", std::string robot = "r1",
               types::BootId boot_id = boot(1)) {
  return {{types::TenantId(std::move(tenant)), types::RobotId(std::move(robot))}, {boot_id, mono_ns, 0}};
}

// Tolerance is period times factor. In "gaps 3, 4, 3 s" the beats at 107 and 103 s arrive unsorted
// and a 4 s gap against a 4 s tolerance passes, so the bound is inclusive. With samples outside
// the window, the gap runs over the whole 10 s window: factor 10 covers it and 9.999 does not. "no
// heartbeats" fails even with a 100 s tolerance, so at least one matching beat is needed.
INSTANTIATE_TEST_SUITE_P(
    Coverage, Absence,
    ::testing::Values(
        AbsenceCase{"gaps 3, 4, 3 s within 4 s", kSecond, "4", 10'000, {beat(107 * kSecond), beat(103 * kSecond)}, true},
        AbsenceCase{"a 5 s gap", kSecond, "4", 10'000, {beat(103 * kSecond), beat(108 * kSecond)}, false},
        AbsenceCase{"no heartbeat period", std::nullopt, "4", 10'000, {beat(103 * kSecond), beat(107 * kSecond)}, false},
        AbsenceCase{"no heartbeats", kSecond, "100", 10'000, {}, false},
        AbsenceCase{"samples outside, window within tolerance", kSecond, "10", 10'000, {beat(0), beat(200 * kSecond)}, true},
        AbsenceCase{"samples outside, window beyond tolerance", kSecond, "9.999", 10'000, {beat(0), beat(200 * kSecond)}, false},
        AbsenceCase{"another boot", kSecond, "100", 10'000, {beat(105 * kSecond, "acme", "r1", boot(2))}, false},
        AbsenceCase{"another tenant", kSecond, "100", 10'000, {beat(105 * kSecond, "other")}, false},
        AbsenceCase{"another robot", kSecond, "100", 10'000, {beat(105 * kSecond, "acme", "r2")}, false},
        AbsenceCase{"zero period", 0, "100", 10'000, {beat(105 * kSecond)}, false},
        AbsenceCase{"negative coverage factor", kSecond, "-100", 10'000, {beat(105 * kSecond)}, false},
        AbsenceCase{"NaN coverage factor", kSecond, "nan", 10'000, {beat(105 * kSecond)}, false},
        AbsenceCase{"infinite coverage factor", kSecond, "inf", 10'000, {beat(105 * kSecond)}, true},
        AbsenceCase{"zero default window", kSecond, "100", 0, {beat(100 * kSecond)}, false}));

TEST(Engine, BoundRolloutsGetNoAbsenceFeedback) {
  // Both rollouts start at 100 s under one beat at 100 s with a 100 s period, so both would pass
  // the coverage check.
  const std::vector<types::Rollout> rollouts = {rollout(1, 100 * kSecond), rollout(2, 100 * kSecond)};
  types::OutcomeEvent o = outcome(1, 0);
  o.explicit_rollout_id = rollouts[0].id;
  AttributeOptions options;
  options.heartbeat_period_ns = 100 * kSecond;
  const AttributionReport report =
      run(rollouts, {o}, IdentityCalibrator(), make_config(), {beat(100 * kSecond)}, options);
  ASSERT_EQ(report.feedbacks.size(), 2u);
  // Only the unbound rollout gets absence feedback; rollout 0, bound explicitly by the outcome at
  // 0 s, gets none.
  EXPECT_EQ(report.feedbacks[1].join_method, JoinMethod::SyntheticAbsence);
  EXPECT_EQ(report.feedbacks[1].target, types::FeedbackTarget(rollouts[1].id));
}

}  // namespace
}  // namespace sorrelvex::join
