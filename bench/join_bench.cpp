// Attribution throughput for a fleet: 100 robots with 1 000 rollouts each and 10 000
// outcomes in one call, by the engine (rollouts grouped by robot, tenant and boot and
// searched by mono_ns, explicit ids hashed) and by the plain scan of the whole rollout
// list per join, side by side.
// The figure to compare is items_per_second (outcomes per second).
// Then a fitted calibrator's look-up on curves of 1 000 to 1 000 000 knots, by binary
// search and by the forward walk along the curve, side by side (items_per_second:
// scores calibrated per second).
// Then two shapes that reach far on one robot (a rollout with a wide window among
// narrow ones; many heartbeats under one long window), engine and plain scan side by
// side (items_per_second: rollouts per second).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "../tests/cpp/calibration_walk.hpp"
#include "../tests/cpp/join_fixtures.hpp"
#include "../tests/cpp/plain_scan.hpp"
#include "join/engine.hpp"

namespace sorrelvex::join {
namespace {

constexpr std::size_t kRobots = 100;
constexpr std::size_t kRolloutsPerRobot = 1'000;
constexpr std::size_t kOutcomes = 10'000;
constexpr std::uint64_t kStepNs = 100'000'000;  // one rollout per robot every 100 ms

struct Fleet {
  config::Config config = testing::make_config(500);
  std::vector<types::Rollout> rollouts;
  std::vector<types::OutcomeEvent> outcomes;
};

const Fleet& fleet() {
  static const Fleet fleet = [] {
    Fleet f;
    std::mt19937_64 rng(7);
    const std::vector<std::string> embodiments = {"arm", "base", "leg"};
    f.rollouts.reserve(kRobots * kRolloutsPerRobot);
    // Robots report interleaved, as a fleet's upload batch does.
    for (std::size_t step = 0; step < kRolloutsPerRobot; ++step) {
      for (std::size_t robot = 0; robot < kRobots; ++robot) {
        types::Rollout r = testing::rollout(0, step * kStepNs, "acme", "robot-" + std::to_string(robot),
                                            embodiments[robot % embodiments.size()]);
        r.id = types::RolloutId::new_v7();
        f.rollouts.push_back(std::move(r));
      }
    }
    std::uniform_int_distribution<std::size_t> any_rollout(0, f.rollouts.size() - 1);
    for (std::size_t i = 0; i < kOutcomes; ++i) {
      const types::Rollout& near = f.rollouts[any_rollout(rng)];
      types::OutcomeEvent o = testing::outcome(0, near.clock.mono_ns + 250'000'000, types::OutcomeKind::TeleopTakeover,
                                               "acme", near.robot_id.str());
      o.outcome_id = types::OutcomeId::new_v7();
      if (i % 10 == 0) o.explicit_rollout_id = f.rollouts[any_rollout(rng)].id;
      f.outcomes.push_back(std::move(o));
    }
    return f;
  }();
  return fleet;
}

void BM_Engine(benchmark::State& state) {
  const Fleet& f = fleet();
  for (auto _ : state) {
    benchmark::DoNotOptimize(attribute_report(f.config, f.rollouts, f.outcomes, {}, {}));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.outcomes.size()));
}
BENCHMARK(BM_Engine)->Unit(benchmark::kMillisecond);

void BM_PlainScan(benchmark::State& state) {
  const Fleet& f = fleet();
  const IdentityCalibrator identity;
  for (auto _ : state) {
    benchmark::DoNotOptimize(testing::plain_scan_attribute(f.config, identity, f.rollouts, f.outcomes, {}, {}));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.outcomes.size()));
}
BENCHMARK(BM_PlainScan)->Unit(benchmark::kMillisecond);

// A curve of `knots` evenly spread knots and scores spread over [0, 1].
struct Calibration {
  Curve curve;
  std::vector<double> scores;
};

Calibration calibration(std::size_t knots) {
  Calibration c;
  c.curve.reserve(knots);
  for (std::size_t i = 0; i < knots; ++i) {
    c.curve.push_back({static_cast<double>(i + 1) / static_cast<double>(knots + 1), i % 2 == 0 ? 0.25 : 0.75});
  }
  for (int i = 0; i <= 1'000; ++i) c.scores.push_back(i / 1'000.0);
  return c;
}

void BM_CalibrateSearch(benchmark::State& state) {
  const Calibration c = calibration(static_cast<std::size_t>(state.range(0)));
  FittedCalibrator::Curves curves;
  curves[static_cast<std::size_t>(types::JoinMethod::Temporal)].emplace("arm", c.curve);
  const FittedCalibrator fitted(std::move(curves), "fitted-v1");
  for (auto _ : state) {
    for (const double raw : c.scores) benchmark::DoNotOptimize(fitted.calibrate(raw, types::JoinMethod::Temporal, "arm"));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.scores.size()));
}
BENCHMARK(BM_CalibrateSearch)->Arg(1'000)->Arg(40'000)->Arg(1'000'000);

void BM_CalibrateWalk(benchmark::State& state) {
  const Calibration c = calibration(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (const double raw : c.scores) benchmark::DoNotOptimize(testing::walk_calibrate(c.curve, raw));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.scores.size()));
}
BENCHMARK(BM_CalibrateWalk)->Arg(1'000)->Arg(40'000)->Arg(1'000'000);

// Shapes where one rollout's scan could reach far: one robot whose rollouts, every
// 100 ms, mostly carry a 1 s e-stop window while one early rollout of another
// embodiment carries the default window of 1 000 s (`state.range(0)` rollouts, a
// tenth as many e-stops); and the absence pass over `state.range(0)` rollouts and as
// many heartbeats, 1 ms apart, all under one 1 000 s window. Engine and plain scan
// side by side; items_per_second counts rollouts.
struct Shape {
  config::Config config = testing::make_config(1'000'000);
  std::vector<types::Rollout> rollouts;
  std::vector<types::OutcomeEvent> outcomes;
  std::vector<Heartbeat> heartbeats;
  AttributeOptions options;
};

Shape mixed_windows(std::size_t n) {
  Shape s;
  for (std::size_t i = 0; i < n; ++i) {
    s.rollouts.push_back(testing::rollout(0, i * 100'000'000, "acme", "r1", i == 0 ? "base" : "Arm"));
    s.rollouts.back().id = types::RolloutId::new_v7();
  }
  for (std::size_t i = 0; i < n / 10; ++i) {
    s.outcomes.push_back(testing::outcome(0, i * 1'000'000'000 + 50'000'000, types::OutcomeKind::EStop));
    s.outcomes.back().outcome_id = types::OutcomeId::new_v7();
  }
  return s;
}

Shape heartbeat_coverage(std::size_t n) {
  Shape s;
  s.options.heartbeat_period_ns = 1'000'000'000;
  for (std::size_t i = 0; i < n; ++i) {
    s.rollouts.push_back(testing::rollout(0, i * 1'000'000));
    s.rollouts.back().id = types::RolloutId::new_v7();
    s.heartbeats.push_back({{types::TenantId("acme"), types::RobotId("r1")}, {testing::boot(1), i * 1'000'000, 0}});
  }
  return s;
}

template <Shape (*make)(std::size_t), bool plain>
void BM_Shape(benchmark::State& state) {
  const Shape s = make(static_cast<std::size_t>(state.range(0)));
  const IdentityCalibrator identity;
  for (auto _ : state) {
    if constexpr (plain) {
      benchmark::DoNotOptimize(
          testing::plain_scan_attribute(s.config, identity, s.rollouts, s.outcomes, s.heartbeats, s.options));
    } else {
      benchmark::DoNotOptimize(attribute_report(s.config, s.rollouts, s.outcomes, s.heartbeats, s.options));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.rollouts.size()));
}
BENCHMARK(BM_Shape<mixed_windows, false>)->Name("BM_MixedWindowsEngine")->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shape<mixed_windows, true>)->Name("BM_MixedWindowsPlainScan")->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shape<heartbeat_coverage, false>)->Name("BM_HeartbeatCoverageEngine")->Arg(4'000)->Arg(16'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shape<heartbeat_coverage, true>)->Name("BM_HeartbeatCoveragePlainScan")->Arg(4'000)->Arg(16'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sorrelvex::join
