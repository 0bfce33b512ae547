#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/boot_id.hpp"
#include "capture/engine.hpp"
#include "util/fault.hpp"

// Every operator new of this test binary goes through here, so a test can count the
// allocations of its own thread and make one of them fail.
namespace {
thread_local std::size_t allocations = 0;
thread_local std::size_t fail_in = 0;  // 0: never; n: the n-th allocation from now fails
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
  ++allocations;
  if (fail_in != 0 && --fail_in == 0) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// The nothrow form (std::stable_sort's buffer uses it) must pair with the delete below.
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
// None of them is inlined, so that the compiler does not pair `malloc` or `free` with a
// `new` expression.
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace sorrelvex::capture {
namespace {

using types::BootId;
using types::EpisodeId;
using types::RolloutId;

const BootId kFakeBoot(types::Uuid::parse("00000000-0000-0000-0000-0000000000b0").value());

// Readings 1000, 2000, ... with wall time running 5 ns behind the epoch and onward.
class FakeClock final : public ClockSource {
 public:
  explicit FakeClock(int* boot_id_calls) : boot_id_calls_(boot_id_calls) {}
  ClockReading read() override {
    ++reads_;
    return {reads_ * 1000, static_cast<std::int64_t>(reads_) - 6};
  }
  BootId boot_id() override {
    ++*boot_id_calls_;
    return kFakeBoot;
  }

 private:
  std::uint64_t reads_ = 0;
  int* boot_id_calls_;
};

std::vector<std::string> lines_of(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

types::RobotIdentity robot() { return {types::TenantId("acme"), types::RobotId("r1")}; }

TEST(CaptureEngine, InjectedClockStampsEveryStep) {
  int boot_id_calls = 0;
  Engine engine = Engine::with_clock(robot(), 8, std::make_unique<FakeClock>(&boot_id_calls));
  const std::uint32_t ctx = engine.capture.register_context(types::PolicyVersion("p"), "m", "e", "t");
  const EpisodeId episode = EpisodeId::new_v7();
  engine.capture.log_step(episode, 0, ctx, 1);
  engine.capture.log_step(episode, 1, ctx, 2);
  const auto rollouts = engine.drain.drain_available();
  ASSERT_EQ(rollouts.size(), 2u);
  EXPECT_EQ(rollouts[0].clock, (types::MonoClock{kFakeBoot, 1000, -5}));
  EXPECT_EQ(rollouts[1].clock, (types::MonoClock{kFakeBoot, 2000, -4}));
  EXPECT_EQ(boot_id_calls, 1);  // asked once, at construction
}

struct CapacityCase {
  std::size_t capacity;
  std::size_t steps;
};

class CaptureCapacity : public testing::TestWithParam<CapacityCase> {};

TEST_P(CaptureCapacity, QueuesUpToCapacityAndCountsTheRest) {
  const auto [capacity, steps] = GetParam();
  Engine engine = Engine::make(robot(), capacity);
  const std::uint32_t ctx = engine.capture.register_context(types::PolicyVersion("p"), "m", "e", "t");
  const EpisodeId episode = EpisodeId::new_v7();
  std::set<RolloutId> distinct;
  for (int round = 0; round < 3; ++round) {  // each drain makes room for `capacity` more
    std::vector<RolloutId> ids;
    for (std::uint32_t i = 0; i < steps; ++i) ids.push_back(engine.capture.log_step(episode, i, ctx, i));
    distinct.insert(ids.begin(), ids.end());
    const auto rollouts = engine.drain.drain_available();
    const std::size_t kept = std::min(capacity, steps);
    ASSERT_EQ(rollouts.size(), kept);
    for (std::size_t i = 0; i < kept; ++i) {
      EXPECT_EQ(rollouts[i].id, ids[i]);
      EXPECT_EQ(rollouts[i].step_index, i);
    }
    EXPECT_EQ(engine.capture.dropped(), (round + 1) * (steps - kept));
  }
  EXPECT_EQ(distinct.size(), 3 * steps);
  EXPECT_TRUE(engine.drain.drain_available().empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, CaptureCapacity,
                         testing::Values(CapacityCase{0, 4}, CapacityCase{1, 4}, CapacityCase{3, 4},
                                         CapacityCase{4, 4}, CapacityCase{5, 4}));

TEST(CaptureEngine, DrainBuildsFullRolloutsFromTheirContexts) {
  Engine engine = Engine::make(robot(), 16);
  EXPECT_EQ(engine.capture.register_context(types::PolicyVersion("p1"), "m1", "arm", "pick"), 0u);
  EXPECT_EQ(engine.capture.register_context(types::PolicyVersion("p2"), "m2", "cart", "move"), 1u);
  EXPECT_EQ(engine.capture.register_context(types::PolicyVersion("p1"), "m1", "arm", "pick"), 2u);
  const EpisodeId episode = EpisodeId::new_v7();
  engine.capture.log_step(episode, 7, 1, 850);
  engine.capture.log_step(episode, 8, 0, 900);
  engine.capture.log_step(episode, 9, 42, 1);  // a handle this engine never gave out
  const auto rollouts = engine.drain.drain_available();
  ASSERT_EQ(rollouts.size(), 3u);
  const types::Rollout& first = rollouts[0];
  EXPECT_EQ(first.tenant_id.str(), "acme");
  EXPECT_EQ(first.robot_id.str(), "r1");
  EXPECT_EQ(first.episode_id, episode);
  EXPECT_EQ(first.step_index, 7u);
  EXPECT_EQ(first.inference_us, 850u);
  EXPECT_EQ(first.clock.boot_id, os_boot_id());
  EXPECT_EQ(first.policy_version.str(), "p2");
  EXPECT_EQ(first.model_hash, "m2");
  EXPECT_EQ(first.embodiment, "cart");
  EXPECT_EQ(first.task_id, "move");
  EXPECT_EQ(first.observation_ref, types::PayloadRef{});
  EXPECT_EQ(first.action_ref, types::PayloadRef{});
  EXPECT_EQ(first.context, types::BoundedBlob{});
  EXPECT_FALSE(first.server_anchor || first.trust || first.eval || first.pose);
  EXPECT_EQ(first.provenance, types::Provenance::real());
  EXPECT_EQ(rollouts[1].policy_version.str(), "p1");
  EXPECT_LE(rollouts[0].clock.mono_ns, rollouts[1].clock.mono_ns);
  EXPECT_EQ(rollouts[2].policy_version.str(), "");
  EXPECT_EQ(rollouts[2].task_id, "");
}

TEST(CaptureEngine, TakenStepsAreTheQueuedRecordsAndStillReachTheSink) {
  char path[] = "/tmp/sorrelvex-sink-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  int boot_id_calls = 0;
  Engine engine = Engine::with_clock(robot(), 8, std::make_unique<FakeClock>(&boot_id_calls));
  engine.capture.register_context(types::PolicyVersion("p1"), "m1", "arm", "pick");
  const EpisodeId episode = EpisodeId::new_v7();
  const RolloutId first = engine.capture.log_step(episode, 7, 0, 850);
  const RolloutId second = engine.capture.log_step(episode, 8, 0, 900);
  const std::optional<StepRecord> taken = engine.drain.take_step();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->rollout_id, first);
  EXPECT_EQ(taken->episode_id, episode);
  EXPECT_EQ(taken->step_index, 7u);
  EXPECT_EQ(taken->ctx, 0u);
  EXPECT_EQ(taken->inference_us, 850u);
  EXPECT_EQ(taken->mono_ns, 1000u);
  EXPECT_EQ(taken->wall_ns, -5);
  EXPECT_FALSE(taken->observation_range);
  EXPECT_EQ(engine.drain.identity(), robot());
  EXPECT_EQ(engine.drain.boot_id(), kFakeBoot);
  const Context context = engine.drain.context(0);
  EXPECT_EQ(context.policy_version.str(), "p1");
  EXPECT_EQ(context.model_hash, "m1");
  EXPECT_EQ(context.embodiment, "arm");
  EXPECT_EQ(context.task_id, "pick");
  EXPECT_EQ(engine.drain.context(1).policy_version.str(), "");  // never given out
  EXPECT_EQ(engine.drain.context(1).task_id, "");

  // With a sink attached, a taken step is written exactly as drain_next writes it.
  engine.drain.attach_sink(RolloutSink::open(path).value());
  ASSERT_TRUE(engine.drain.take_step());
  EXPECT_FALSE(engine.drain.take_step());
  engine.capture.log_step(episode, 8, 0, 900);
  const std::optional<types::Rollout> drained = engine.drain.drain_next();
  ASSERT_TRUE(drained);
  // The taken step differs from the drained one only in its id and clock readings.
  types::Rollout expected = *drained;
  expected.id = second;
  expected.clock.mono_ns = 2000;
  expected.clock.ts_wall_ns = -4;
  char expected_path[] = "/tmp/sorrelvex-sink-XXXXXX";
  const int expected_fd = mkstemp(expected_path);
  ASSERT_GE(expected_fd, 0);
  close(expected_fd);
  ASSERT_TRUE(RolloutSink::open(expected_path).value().append(expected));
  const std::vector<std::string> lines = lines_of(path);
  ASSERT_EQ(lines.size(), 2u);  // the taken step's line, then the drained one's
  EXPECT_EQ(lines[0], lines_of(expected_path).at(0));
  unlink(expected_path);
  unlink(path);
}

TEST(CaptureEngine, TwoEnginesShareTheBootIdAndTheMonotonicOrigin) {
  Engine a = Engine::make(robot(), 4);
  Engine b = Engine::make(robot(), 4);
  const EpisodeId episode = EpisodeId::new_v7();
  a.capture.log_step(episode, 0, 0, 0);
  b.capture.log_step(episode, 0, 0, 0);
  a.capture.log_step(episode, 1, 0, 0);
  const auto from_a = a.drain.drain_available();
  const auto from_b = b.drain.drain_available();
  EXPECT_EQ(from_a[0].clock.boot_id, from_b[0].clock.boot_id);
  EXPECT_LE(from_a[0].clock.mono_ns, from_b[0].clock.mono_ns);
  EXPECT_LE(from_b[0].clock.mono_ns, from_a[1].clock.mono_ns);
}

TEST(CaptureEngine, HalvesOutliveEachOther) {
  auto [capture, drain] = Engine::make(robot(), 4);
  const EpisodeId episode = EpisodeId::new_v7();
  {
    Capture gone_capture = std::move(capture);
    gone_capture.log_step(episode, 0, 0, 0);
  }
  EXPECT_EQ(drain.drain_available().size(), 1u);
  EXPECT_TRUE(drain.drain_available().empty());

  auto [live_capture, gone_drain] = Engine::make(robot(), 4);
  { const Drain dropped_drain = std::move(gone_drain); }
  for (std::uint32_t i = 0; i < 3; ++i) live_capture.log_step(episode, i, 0, 0);
  EXPECT_EQ(live_capture.dropped(), 3u);  // not queued, though the queue has room
}

TEST(CaptureEngine, ProducerAndConsumerOnTwoThreads) {
  Engine engine = Engine::make(robot(), 64);
  constexpr std::uint32_t kSteps = 200000;
  const EpisodeId episode = EpisodeId::new_v7();
  std::thread producer([&] {
    for (std::uint32_t i = 0; i < kSteps; ++i) engine.capture.log_step(episode, i, 0, 0);
  });
  std::vector<types::Rollout> received;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  bool producing = true;
  while (producing) {
    producing = received.size() + engine.capture.dropped() < kSteps;
    for (auto& rollout : engine.drain.drain_available()) received.push_back(std::move(rollout));
  }
  producer.join();
  EXPECT_EQ(received.size() + engine.capture.dropped(), kSteps);
  for (std::size_t i = 1; i < received.size(); ++i) {
    ASSERT_LT(received[i - 1].step_index, received[i].step_index);
    ASSERT_LT(received[i - 1].id, received[i].id);
  }
}

TEST(CaptureEngine, LogStepDoesNotAllocate) {
  Engine engine = Engine::make(robot(), 256);
  const std::uint32_t ctx = engine.capture.register_context(types::PolicyVersion("p"), "m", "e", "t");
  const EpisodeId episode = EpisodeId::new_v7();
  engine.capture.log_step(episode, 0, ctx, 0);  // first use of the clock and the generator
  const std::size_t before = allocations;
  for (std::uint32_t i = 1; i <= 10000; ++i) engine.capture.log_step(episode, i, ctx, i);  // most dropped
  EXPECT_EQ(allocations - before, 0u);
  EXPECT_EQ(engine.capture.dropped(), 10001u - 256u);
}

TEST(CaptureEngine, FaultInsideTheRegistryLockPoisonsIt) {
  Engine engine = Engine::make(robot(), 4);
  const std::string long_text(100, 'x');  // cloning it allocates
  engine.capture.register_context(types::PolicyVersion(long_text), long_text, long_text, long_text);
  engine.capture.log_step(EpisodeId::new_v7(), 0, 0, 0);
  fail_in = 1;  // the first allocation of the drain: the context clone, under the lock
  EXPECT_THROW((void)engine.drain.drain_available(), std::bad_alloc);
  fail_in = 0;
  engine.capture.log_step(EpisodeId::new_v7(), 1, 0, 0);  // the registry is locked per record
  for (const auto& call : {std::function<void()>([&] { (void)engine.drain.drain_available(); }),
                           std::function<void()>([&] {
                             engine.capture.register_context(types::PolicyVersion("p"), "m", "e", "t");
                           })}) {
    try {
      call();
      ADD_FAILURE() << "no fault";
    } catch (const Fault& fault) {
      EXPECT_STREQ(fault.what(), "context registry mutex poisoned");
    }
  }
}

TEST(CaptureEngine, FaultInsideTheSinkLockPoisonsIt) {
  char path[] = "/tmp/sorrelvex-sink-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  Engine engine = Engine::make(robot(), 4);
  engine.capture.register_context(types::PolicyVersion("p"), "m", "e", "t");
  engine.drain.attach_sink(RolloutSink::open(path).value());
  engine.capture.log_step(EpisodeId::new_v7(), 0, 0, 0);
  fail_in = 1;  // short strings clone without allocating: the first one is the JSON line
  EXPECT_THROW((void)engine.drain.drain_available(), std::bad_alloc);
  fail_in = 0;
  engine.capture.log_step(EpisodeId::new_v7(), 1, 0, 0);
  try {
    (void)engine.drain.drain_available();
    ADD_FAILURE() << "no fault";
  } catch (const Fault& fault) {
    EXPECT_STREQ(fault.what(), "rollout sink mutex poisoned");
  }
  unlink(path);
}

}  // namespace
}  // namespace sorrelvex::capture
