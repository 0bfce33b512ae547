/*
 * Checks the join's small records: attribute options leave the heartbeat period unset, skip reason
 * texts convert both ways and follow the enum values, and route_outcome separates heartbeats from
 * other outcomes.
 */
#include <gtest/gtest.h>

#include <variant>

#include "join/heartbeat.hpp"
#include "join/options.hpp"
#include "join/report.hpp"

namespace sorrelvex::join {
namespace {

TEST(AttributeOptions, DefaultsSwitchTheAbsencePassOff) {
  const AttributeOptions options;
  EXPECT_FALSE(options.heartbeat_period_ns.has_value());
  EXPECT_EQ(options.join_version, "join-v2");
  EXPECT_EQ(options.absence_metric_name, "task_success");
}

TEST(SkipReason, TextsAreIndexedByValue) {
  EXPECT_EQ(types::to_text(SkipReason::CrossTenant), "cross_tenant");
  EXPECT_EQ(types::to_text(SkipReason::NoWindowConfigured), "no_window_configured");
  EXPECT_EQ(types::to_text(SkipReason::NoSpatialOrCausalCandidate), "no_spatial_or_causal_candidate");
  EXPECT_EQ(types::enum_from_text<SkipReason>("heartbeat_sample"), SkipReason::HeartbeatSample);
  // The texts are indexed by value, so the numeric value is pinned as well.
  EXPECT_EQ(static_cast<int>(SkipReason::AmbiguousMonotonicColocation), 3);
}

TEST(RouteOutcome, AHeartbeatKeepsOnlyItsIdentityAndClock) {
  types::OutcomeEvent event = types::OutcomeEvent::make(
      {types::TenantId("acme"), types::RobotId("arm")}, {types::BootId::new_v7(), 5, -7},
      types::OutcomeKind::Heartbeat, {});
  // Extra fields are set so that the heartbeat's comparison shows they are dropped.
  event.explicit_rollout_id = types::RolloutId::new_v7();
  event.frame_id = "map";
  const RoutedOutcome heartbeat = route_outcome(event);
  ASSERT_TRUE(std::holds_alternative<Heartbeat>(heartbeat));
  EXPECT_EQ(std::get<Heartbeat>(heartbeat), (Heartbeat{event.identity, event.clock}));

  // Any other kind routes as the whole event, its extra fields kept.
  event.outcome_kind = types::OutcomeKind::EStop;
  const RoutedOutcome outcome = route_outcome(event);
  ASSERT_TRUE(std::holds_alternative<types::OutcomeEvent>(outcome));
  EXPECT_EQ(std::get<types::OutcomeEvent>(outcome), event);
}

}  // namespace
}  // namespace sorrelvex::join
