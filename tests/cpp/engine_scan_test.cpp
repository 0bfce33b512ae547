// The engine looks rollouts up by robot id and explicit id instead of scanning the
// whole list; on random inputs it must give exactly the reports of the plain scan.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "join/engine.hpp"
#include "join_fixtures.hpp"
#include "plain_scan.hpp"

namespace sorrelvex::join {
namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kLargestWindowMs = std::numeric_limits<std::int64_t>::max();

class RandomInputs {
 public:
  // Half the seeds use one tenant only: a second tenant on a robot turns most unbound
  // outcomes into cross-tenant skips before the spatial and causal joins. Other seeds
  // put four boots on a robot, stamps on a coarse grid (many rollouts at one mono_ns),
  // rollouts later than most outcomes, or every stamp close to the end of the clock.
  explicit RandomInputs(std::uint64_t seed)
      : rng_(seed),
        tenants_(seed % 2 == 0 ? 1 : 3),
        boots_(chance(30) ? 4 : 2),
        grid_ms_(chance(20) ? 5'000 : 250),
        rollout_lead_ms_(chance(25) ? 15'000 : 0),
        origin_ns_(chance(15) ? std::numeric_limits<std::uint64_t>::max() - 100'000 * kMs : 0) {}

  std::vector<types::Rollout> rollouts(std::size_t n) {
    std::vector<types::Rollout> out;
    for (std::size_t i = 0; i < n; ++i) {
      types::Rollout r =
          testing::rollout(0, ms(20'000) + rollout_lead_ms_ * kMs, tenant(), pick(kRobots), pick(kEmbodiments), boot());
      r.id = types::RolloutId(testing::uuid(static_cast<std::uint8_t>(below(40)), 0x01));
      r.clock.ts_wall_ns = static_cast<std::int64_t>(below(1'000'000));
      if (chance(40)) r.pose = pose();
      r.frame_id = pick<std::string>({"map", "map", "", "lab"});
      if (chance(60)) r.server_anchor = anchor();
      r.station_id = pick<std::string>({"", "a", "b"});
      out.push_back(std::move(r));
    }
    return out;
  }

  std::vector<types::OutcomeEvent> outcomes(std::size_t n) {
    std::vector<types::OutcomeEvent> out;
    for (std::size_t i = 0; i < n; ++i) {
      types::OutcomeEvent o = testing::outcome(0, ms(40'000), pick(kKinds), tenant(), pick(kRobots), boot());
      o.outcome_id = types::OutcomeId(testing::uuid(static_cast<std::uint8_t>(i), 0x0c));
      if (chance(25)) o.explicit_rollout_id = types::RolloutId(testing::uuid(static_cast<std::uint8_t>(below(50)), 0x01));
      if (chance(40)) o.pose = pose();
      o.frame_id = pick<std::string>({"map", "map", "", "lab"});
      if (chance(60)) o.server_anchor = anchor();
      if (chance(40)) {
        for (std::uint64_t e = below(3) + 1; e > 0; --e) {
          o.downstream_edges.push_back({pick<std::optional<std::uint64_t>>({std::nullopt, 0, 1'000, 5'000, 40'000}),
                                        pick<std::string>({"", "a", "b"})});
        }
      }
      out.push_back(std::move(o));
    }
    return out;
  }

  std::vector<Heartbeat> heartbeats(std::size_t n) {
    std::vector<Heartbeat> out;
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back({{types::TenantId(tenant()), types::RobotId(pick(kRobots))},
                     {boot(), ms(24'000), 0}});
    }
    return out;
  }

  AttributeOptions options() {
    AttributeOptions o;
    o.heartbeat_period_ns = pick<std::optional<std::uint64_t>>({std::nullopt, 300 * kMs, 1'000 * kMs, 4'000 * kMs});
    o.join_version = pick<std::string>({"join-v2", "", "x"});
    return o;
  }

  template <typename T>
  T pick(std::initializer_list<T> values) {
    return values.begin()[below(values.size())];
  }
  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
  bool chance(std::uint64_t percent) { return below(100) < percent; }

 private:
  static constexpr std::initializer_list<const char*> kRobots = {"r0", "r1", "r2"};
  static constexpr std::initializer_list<const char*> kEmbodiments = {"arm", "Arm", "base", "leg"};
  static constexpr std::initializer_list<types::OutcomeKind> kKinds = {
      types::OutcomeKind::TeleopTakeover, types::OutcomeKind::EStop, types::OutcomeKind::Collision,
      types::OutcomeKind::Collision, types::OutcomeKind::DownstreamFailure, types::OutcomeKind::Heartbeat};

  const char* tenant() { return below(tenants_) < 2 ? "t0" : "t1"; }
  types::BootId boot() { return testing::boot(static_cast<std::uint8_t>(below(boots_) + 1)); }
  // A time on a grid, so that equal differences and ties occur.
  std::uint64_t ms(std::uint64_t up_to) { return origin_ns_ + below(up_to / grid_ms_ + 1) * grid_ms_ * kMs; }
  types::Se3Pose pose() {
    return {static_cast<double>(below(8)) * 0.1, static_cast<double>(below(3)) * 0.3, 0, 1, 0, 0, 0};
  }
  types::ServerAnchor anchor() {
    return {0, pick<std::int64_t>({0, 0, 1'000'000'000, -2'000'000'000, 301'000'000'000})};
  }

  std::mt19937_64 rng_;
  std::uint64_t tenants_;
  std::uint64_t boots_;
  std::uint64_t grid_ms_;
  std::uint64_t rollout_lead_ms_;
  std::uint64_t origin_ns_;
};

// Windows at the extremes, differing by embodiment within one kind: Arm has a
// collision window of 0 that requires colocation and the largest teleop window the
// configuration accepts; leg a teleop window of 0 and colocated e-stop and collision
// windows; base none.
config::Config extreme_config(std::uint64_t default_window_ms) {
  const std::string text =
      "[embodiments.Arm]\naction_space = \"joint_position\"\n"
      "[embodiments.Arm.attribution.collision]\nwindow_ms = 0\nrequires_monotonic_colocation = true\n"
      "[embodiments.Arm.attribution.teleop_takeover]\nwindow_ms = " + std::to_string(kLargestWindowMs) +
      "\nrequires_monotonic_colocation = false\n"
      "[embodiments.leg]\naction_space = \"joint_position\"\n"
      "[embodiments.leg.attribution.teleop_takeover]\nwindow_ms = 0\nrequires_monotonic_colocation = false\n"
      "[embodiments.leg.attribution.e_stop]\nwindow_ms = 750\nrequires_monotonic_colocation = true\n"
      "[embodiments.leg.attribution.collision]\nwindow_ms = 3000\nrequires_monotonic_colocation = true\n"
      "[embodiments.base]\naction_space = \"discrete\"\n"
      "[calibration]\nversion = \"calib-x\"\ntemporal_window_default_ms = " + std::to_string(default_window_ms) +
      "\nheartbeat_coverage_k = 1.5\n";
  auto config = config::Config::from_toml_str(text);
  if (!config) throw std::runtime_error("extreme test configuration does not load");
  return std::move(*config);
}

// Replaces minted ids by their order of first appearance, so that reports of two runs compare.
AttributionReport normalized(AttributionReport report) {
  std::map<types::Uuid, std::uint8_t> sets;
  for (types::Feedback& f : report.feedbacks) {
    f.feedback_id = types::FeedbackId();
    if (f.contributing_set_id) {
      const auto [it, fresh] = sets.try_emplace(*f.contributing_set_id, static_cast<std::uint8_t>(sets.size() + 1));
      f.contributing_set_id = testing::uuid(it->second, 0x5e);
    }
  }
  return report;
}

TEST(EngineScan, IndexedEngineMatchesThePlainScan) {
  std::map<types::JoinMethod, std::size_t> methods;
  std::map<SkipReason, std::size_t> reasons;
  for (std::uint64_t seed = 1; seed <= 600; ++seed) {
    RandomInputs random(seed);
    const std::uint64_t default_window_ms = random.pick<std::uint64_t>({0, 500, 2'000, 2'000, kLargestWindowMs});
    const config::Config config = random.chance(35) ? extreme_config(default_window_ms)
                                                : testing::make_config(default_window_ms,
                                                                       random.pick<std::string>({"2.0", "1.5", "0"}));
    const auto rollouts = random.rollouts(random.below(60));
    const auto outcomes = random.outcomes(random.below(40));
    const auto heartbeats = random.heartbeats(random.below(80));
    const AttributeOptions options = random.options();
    const IdentityCalibrator identity;
    const FittedCalibrator fitted(
        [] {
          FittedCalibrator::Curves curves;
          curves[static_cast<std::size_t>(types::JoinMethod::Temporal)]["arm"] = {{0.2, 0.1}, {0.6, 0.9}};
          curves[static_cast<std::size_t>(types::JoinMethod::Causal)]["base"] = {{0.0, 0.8}};
          return curves;
        }(),
        "fitted-v1");
    const Calibrator& calibrator = seed / 2 % 2 == 0 ? static_cast<const Calibrator&>(identity) : fitted;

    const AttributionReport engine = attribute_with(config, calibrator, rollouts, outcomes, heartbeats, options);
    const AttributionReport plain =
        testing::plain_scan_attribute(config, calibrator, rollouts, outcomes, heartbeats, options);
    ASSERT_EQ(normalized(engine), normalized(plain)) << "seed " << seed;
    for (const types::Feedback& f : engine.feedbacks) ++methods[f.join_method];
    for (const Skipped& s : engine.skipped) ++reasons[s.reason];
  }
  // The inputs reach every join, every skip reason and the absence pass.
  for (const auto method : {types::JoinMethod::Explicit, types::JoinMethod::Temporal, types::JoinMethod::Spatial,
                            types::JoinMethod::Causal, types::JoinMethod::SyntheticAbsence}) {
    EXPECT_GT(methods[method], 20u) << types::to_text(method);
  }
  for (const auto reason : {SkipReason::CrossTenant, SkipReason::NoCandidateInWindow,
                            SkipReason::AmbiguousMonotonicColocation, SkipReason::HeartbeatSample,
                            SkipReason::NoSpatialOrCausalCandidate}) {
    EXPECT_GT(reasons[reason], 20u) << types::to_text(reason);
  }
}

}  // namespace
}  // namespace sorrelvex::join
