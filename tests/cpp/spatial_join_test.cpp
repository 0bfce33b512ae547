/*
 * Tests spatial_join, which binds an outcome event to at most one rollout among the given
 * positions of a rollout vector. A candidate must share the tenant and frame, carry a pose and a
 * server anchor, and lie within 0.5 of the outcome's position and within 300 s of it in anchored
 * time. The nearest wins, with ties going to the smaller rollout id. The table varies one
 * condition at a time from an admitted baseline, and the other tests check the binding's fields
 * and the calibrator's capped confidence.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "join/spatial_join.hpp"
#include "join_fixtures.hpp"

namespace sorrelvex::join {
namespace {

using testing::RecordingCalibrator;
using types::JoinMethod;

constexpr std::int64_t kSecond = 1'000'000'000;

// An outcome at server time 1000 s, at the origin of frame "map".
types::OutcomeEvent located_outcome() {
  types::OutcomeEvent o = testing::outcome(1, 1000 * kSecond);
  o.server_anchor = types::ServerAnchor{0, 0};
  o.pose = types::Se3Pose{};
  o.frame_id = "map";
  return o;
}

// A rollout at (x, 0, 0) in frame "map" whose anchored time is `anchored_ns`; the
// anchor's offset moves it off its monotonic stamp.
types::Rollout located_rollout(std::uint8_t id, double x, std::int64_t anchored_ns) {
  types::Rollout r = testing::rollout(id, 500 * kSecond);
  // The anchored time is the stamp plus the offset: anchored_ns of 1000 s gives an offset of 500 s
  // on the 500 s stamp.
  r.server_anchor = types::ServerAnchor{0, anchored_ns - 500 * kSecond};
  r.pose = types::Se3Pose{x, 0, 0, 1, 0, 0, 0};
  r.frame_id = "map";
  return r;
}

std::vector<std::size_t> all_positions(const std::vector<types::Rollout>& rollouts) {
  std::vector<std::size_t> positions(rollouts.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  return positions;
}

Bound run(const types::OutcomeEvent& o, const std::vector<types::Rollout>& rollouts,
          const Calibrator& calibrator = IdentityCalibrator()) {
  // Offers every rollout as a candidate, with the identity calibrator by default.
  return spatial_join(o, rollouts, all_positions(rollouts), calibrator);
}

struct SpatialCase {
  const char* name;
  void (*change)(types::OutcomeEvent&, types::Rollout&);
  bool bound;
};

class SpatialCandidate : public ::testing::TestWithParam<SpatialCase> {};

// The baseline rollout, 0.1 from the outcome at the same anchored time, is admitted; each row
// breaks or stretches one condition.
TEST_P(SpatialCandidate, IsAdmittedOnlyWhenEveryConditionHolds) {
  types::OutcomeEvent o = located_outcome();
  types::Rollout r = located_rollout(1, 0.1, 1000 * kSecond);
  GetParam().change(o, r);
  EXPECT_EQ(run(o, {r}).size(), GetParam().bound ? 1u : 0u) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, SpatialCandidate,
    ::testing::Values(
        SpatialCase{"plain", [](types::OutcomeEvent&, types::Rollout&) {}, true},
        SpatialCase{"exactly 0.5 away", [](types::OutcomeEvent&, types::Rollout& r) { r.pose = types::Se3Pose{0.3, 0.4, 0}; }, true},
        SpatialCase{"beyond 0.5", [](types::OutcomeEvent&, types::Rollout& r) { r.pose->x = 0.5000001; }, false},
        SpatialCase{"orientation ignored", [](types::OutcomeEvent& o, types::Rollout&) { o.pose->qx = 1; o.pose->qw = 0; }, true},
        SpatialCase{"NaN position", [](types::OutcomeEvent&, types::Rollout& r) { r.pose->y = std::nan(""); }, false},
        SpatialCase{"300 s before", [](types::OutcomeEvent&, types::Rollout& r) { r.server_anchor->server_anchor_offset_ns -= 300 * kSecond; }, true},
        SpatialCase{"300 s after", [](types::OutcomeEvent&, types::Rollout& r) { r.server_anchor->server_anchor_offset_ns += 300 * kSecond; }, true},
        SpatialCase{"past 300 s", [](types::OutcomeEvent&, types::Rollout& r) { r.server_anchor->server_anchor_offset_ns += 300 * kSecond + 1; }, false},
        SpatialCase{"other frame", [](types::OutcomeEvent&, types::Rollout& r) { r.frame_id = "Map"; }, false},
        SpatialCase{"other tenant", [](types::OutcomeEvent&, types::Rollout& r) { r.tenant_id = types::TenantId("other"); }, false},
        SpatialCase{"rollout without pose", [](types::OutcomeEvent&, types::Rollout& r) { r.pose.reset(); }, false},
        SpatialCase{"rollout without anchor", [](types::OutcomeEvent&, types::Rollout& r) { r.server_anchor.reset(); }, false},
        SpatialCase{"outcome without frame", [](types::OutcomeEvent& o, types::Rollout& r) { o.frame_id.clear(); r.frame_id.clear(); }, false},
        SpatialCase{"outcome without anchor", [](types::OutcomeEvent& o, types::Rollout&) { o.server_anchor.reset(); }, false},
        SpatialCase{"outcome without pose", [](types::OutcomeEvent& o, types::Rollout&) { o.pose.reset(); }, false}));

// Rollout 6 is nearest but 1000 s off, so it is out. Rollouts 4 and 3 tie at 0.1, and id 3 wins;
// position 2 is its index in rollouts.
TEST(SpatialJoin, BindsTheNearestAloneWithACappedConfidence) {
  const types::OutcomeEvent o = located_outcome();
  std::vector<types::Rollout> rollouts = {
      located_rollout(5, 0.3, 1000 * kSecond),
      located_rollout(4, -0.1, 1000 * kSecond + 1'500'000),  // 1.5 ms later than the outcome
      located_rollout(3, 0.1, 1000 * kSecond),                 // same distance, smaller id
      located_rollout(6, 0.0, 2000 * kSecond),                 // nearest, but out of time
  };
  rollouts[2].embodiment = "gripper";
  const Bound bound = run(o, rollouts);
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].position, 2u);
  const Binding& b = bound[0].binding;
  EXPECT_EQ(b.method, JoinMethod::Spatial);
  // With the identity calibrator the confidence is the raw score, 0.8 * 0.6 = 0.48, below the 0.6
  // cap.
  EXPECT_DOUBLE_EQ(b.confidence, 0.8 * 0.6);
  EXPECT_EQ(b.credit_weight, 1.0f);
  EXPECT_EQ(b.delay_ms, 0);
  EXPECT_FALSE(b.contributing_set_id.has_value());

  // The later rollout alone: negative delay, truncated toward zero.
  const Bound later = run(o, {rollouts[1]});
  ASSERT_EQ(later.size(), 1u);
  // The delay is the outcome's time minus the rollout's, in whole milliseconds: -1.5 ms truncates
  // to -1.
  EXPECT_EQ(later[0].binding.delay_ms, -1);

  // The calibrator sees the raw score and the winner's embodiment; its answer is capped.
  RecordingCalibrator high(1.7);
  // A calibrator answer of 1.7 and a NaN answer both come back as the 0.6 cap.
  EXPECT_EQ(run(o, rollouts, high)[0].binding.confidence, 0.6);
  ASSERT_EQ(high.calls.size(), 1u);
  EXPECT_DOUBLE_EQ(high.calls[0].raw, 0.8 * 0.6);
  EXPECT_EQ(high.calls[0].embodiment, "gripper");
  RecordingCalibrator nan(std::nan(""));
  EXPECT_EQ(run(o, rollouts, nan)[0].binding.confidence, 0.6);
}

TEST(SpatialJoin, ConsidersOnlyTheGivenPositions) {
  const types::OutcomeEvent o = located_outcome();
  const std::vector<types::Rollout> rollouts = {located_rollout(1, 0.0, 1000 * kSecond),
                                                located_rollout(2, 0.2, 1000 * kSecond)};
  const std::vector<std::size_t> second = {1};
  // Position 0 lies nearer, but only position 1 is offered, and the result names position 1 of the
  // full vector.
  const Bound bound = spatial_join(o, rollouts, second, IdentityCalibrator());
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].position, 1u);
}

}  // namespace
}  // namespace sorrelvex::join
