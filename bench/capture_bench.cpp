// The capture hot path against its parts and against a bare ring push of the same
// record (no id minting, no clock read), all in one run.
#include <benchmark/benchmark.h>

#include "capture/boot_id.hpp"
#include "capture/engine.hpp"

namespace sorrelvex::capture {
namespace {

constexpr std::size_t kCapacity = 1 << 16;

types::RobotIdentity robot() { return {types::TenantId("acme"), types::RobotId("robot-7")}; }

// log_step with room in the queue; the queue is emptied (untimed) whenever it fills.
void BM_LogStep(benchmark::State& state) {
  Engine engine = Engine::make(robot(), kCapacity);
  const std::uint32_t ctx = engine.capture.register_context(types::PolicyVersion("p"), "m", "e", "t");
  const types::EpisodeId episode = types::EpisodeId::new_v7();
  std::uint32_t step = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.capture.log_step(episode, step, ctx, 850));
    if (++step % kCapacity == 0) {
      state.PauseTiming();
      benchmark::DoNotOptimize(engine.drain.drain_available());
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_LogStep);

// log_step into a full queue: the step is dropped and counted.
void BM_LogStepDropped(benchmark::State& state) {
  Engine engine = Engine::make(robot(), 0);
  const types::EpisodeId episode = types::EpisodeId::new_v7();
  for (auto _ : state) benchmark::DoNotOptimize(engine.capture.log_step(episode, 0, 0, 850));
}
BENCHMARK(BM_LogStepDropped);

// Baseline: the same record pushed into the same ring, without minting or reading clocks.
void BM_RingPushBaseline(benchmark::State& state) {
  SpscRing<StepRecord> ring(kCapacity);
  StepRecord record{std::nullopt, types::RolloutId::new_v7(), types::EpisodeId::new_v7(), 1, 2, 0, 0, 850};
  for (auto _ : state) {
    ++record.step_index;
    if (!ring.try_push(record)) {
      state.PauseTiming();
      while (ring.try_pop()) {
      }
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_RingPushBaseline);

// The two other parts of the hot path on their own.
void BM_MintRolloutId(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(types::RolloutId::new_v7());
}
BENCHMARK(BM_MintRolloutId);

void BM_SystemClockRead(benchmark::State& state) {
  SystemClock clock(os_boot_id());
  for (auto _ : state) benchmark::DoNotOptimize(clock.read());
}
BENCHMARK(BM_SystemClockRead);

// The drain path: expanding queued steps into full rollouts.
void BM_DrainAvailable(benchmark::State& state) {
  Engine engine = Engine::make(robot(), 1024);
  const std::uint32_t ctx =
      engine.capture.register_context(types::PolicyVersion("policy-v3"), "sha256:ab12", "arm6", "pick");
  const types::EpisodeId episode = types::EpisodeId::new_v7();
  for (auto _ : state) {
    state.PauseTiming();
    for (std::uint32_t i = 0; i < 1024; ++i) engine.capture.log_step(episode, i, ctx, 850);
    state.ResumeTiming();
    benchmark::DoNotOptimize(engine.drain.drain_available());
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_DrainAvailable);

}  // namespace
}  // namespace sorrelvex::capture
