#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "join/causal_join.hpp"
#include "join/credit.hpp"
#include "join_fixtures.hpp"

namespace sorrelvex::join {
namespace {

using testing::RecordingCalibrator;
using types::DownstreamEdge;
using types::JoinMethod;

constexpr std::int64_t kMs = 1'000'000;

// An outcome at server time 100 s with the given edges.
types::OutcomeEvent downstream_outcome(std::vector<DownstreamEdge> edges) {
  types::OutcomeEvent o = testing::outcome(1, 100'000 * kMs, types::OutcomeKind::DownstreamFailure);
  o.server_anchor = types::ServerAnchor{0, 0};
  o.downstream_edges = std::move(edges);
  return o;
}

// A rollout at `station` whose anchored time is `before_ms` before the outcome's.
types::Rollout station_rollout(std::uint8_t id, std::string station, std::int64_t before_ms) {
  types::Rollout r = testing::rollout(id, 1'000);
  r.server_anchor = types::ServerAnchor{0, 100'000 * kMs - before_ms * kMs - 1'000};
  r.station_id = std::move(station);
  return r;
}

Bound run(const types::OutcomeEvent& o, const std::vector<types::Rollout>& rollouts,
          const Calibrator& calibrator = IdentityCalibrator()) {
  std::vector<std::size_t> positions(rollouts.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  return causal_join(o, rollouts, positions, calibrator);
}

std::vector<std::size_t> positions_of(const Bound& bound) {
  std::vector<std::size_t> out;
  for (const BoundRollout& b : bound) out.push_back(b.position);
  return out;
}

TEST(CausalJoin, TakesCandidatesEdgeByEdgeWithinInclusiveWindows) {
  const types::OutcomeEvent o = downstream_outcome({
      {1'000, "press"},
      {std::nullopt, ""},  // passed over, but its 30 s default is the largest window
      {5'000, "press"},    // finds only what the first edge did not take
      {0, "weld"},
  });
  std::vector<types::Rollout> rollouts = {
      station_rollout(1, "press", 3'000),    // second edge (third in the list)
      station_rollout(2, "press", 1'000),    // first edge, dt = its window exactly
      station_rollout(3, "press", -1),       // later than the outcome
      station_rollout(4, "press", 5'001),    // outside every press window
      station_rollout(5, "weld", 0),         // dt 0 in a zero window
      station_rollout(6, "", 0),             // a station named by no edge
      station_rollout(7, "press", 500),      // first edge
  };
  rollouts[6].embodiment = "gripper";
  RecordingCalibrator calibrator(0.2);
  const Bound bound = run(o, rollouts, calibrator);
  // Recorded in edge order, then input order.
  EXPECT_EQ(positions_of(bound), (std::vector<std::size_t>{1, 6, 0, 4}));
  // min dt 0 (the weld rollout) over the 30 s window; its embodiment is asked.
  ASSERT_EQ(calibrator.calls.size(), 1u);
  EXPECT_EQ(calibrator.calls[0].raw, 0.3);
  EXPECT_EQ(calibrator.calls[0].method, JoinMethod::Causal);
  const double tau = 30'000.0 * 1e6 / 3.0;
  std::vector<double> raw;
  for (const double dt_ms : {1'000.0, 500.0, 3'000.0, 0.0}) raw.push_back(std::exp(-dt_ms * 1e6 / tau));
  const std::vector<float> shares = conserved_credit_weights(raw);
  const std::vector<std::int64_t> delays = {1'000, 500, 3'000, 0};
  for (std::size_t i = 0; i < bound.size(); ++i) {
    const Binding& b = bound[i].binding;
    EXPECT_EQ(b.method, JoinMethod::Causal);
    EXPECT_EQ(b.confidence, 0.2);
    EXPECT_EQ(b.credit_weight, shares[i]);
    EXPECT_EQ(b.delay_ms, delays[i]);
    ASSERT_TRUE(b.contributing_set_id.has_value());
    EXPECT_EQ(b.contributing_set_id, bound[0].binding.contributing_set_id);
  }
}

TEST(CausalJoin, BestIsTheFirstRecordedWithTheSmallestDt) {
  const types::OutcomeEvent o = downstream_outcome({{2'000, "a"}, {2'000, "b"}});
  std::vector<types::Rollout> rollouts = {station_rollout(1, "b", 500), station_rollout(2, "a", 500),
                                          station_rollout(3, "a", 1'500)};
  rollouts[0].embodiment = "second";
  rollouts[1].embodiment = "first";
  RecordingCalibrator calibrator(1.7);
  const Bound bound = run(o, rollouts, calibrator);
  EXPECT_EQ(positions_of(bound), (std::vector<std::size_t>{1, 2, 0}));
  ASSERT_EQ(calibrator.calls.size(), 1u);
  EXPECT_EQ(calibrator.calls[0].embodiment, "first");
  EXPECT_DOUBLE_EQ(calibrator.calls[0].raw, 0.75 * 0.3);
  EXPECT_EQ(bound[0].binding.confidence, 0.3);  // capped
}

TEST(CausalJoin, ZeroWindowsScoreTheCapAndOneCandidateTakesAllCredit) {
  const types::OutcomeEvent o = downstream_outcome({{0, "a"}});
  const Bound bound = run(o, {station_rollout(1, "a", 0), station_rollout(2, "a", 1)});
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].binding.confidence, 0.3);
  EXPECT_EQ(bound[0].binding.credit_weight, 1.0f);
  EXPECT_FALSE(bound[0].binding.contributing_set_id.has_value());
}

TEST(CausalJoin, NeedsEdgesAnAnchorAndMatchingRollouts) {
  types::OutcomeEvent o = downstream_outcome({{1'000, "a"}});
  types::Rollout r = station_rollout(1, "a", 10);
  EXPECT_EQ(run(o, {r}).size(), 1u);
  types::Rollout other_tenant = r;
  other_tenant.tenant_id = types::TenantId("other");
  types::Rollout unanchored = r;
  unanchored.server_anchor.reset();
  EXPECT_TRUE(run(o, {other_tenant, unanchored}).empty());
  o.server_anchor.reset();
  EXPECT_TRUE(run(o, {r}).empty());
  EXPECT_TRUE(run(downstream_outcome({}), {r}).empty());
}

}  // namespace
}  // namespace sorrelvex::join
