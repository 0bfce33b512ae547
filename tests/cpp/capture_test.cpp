/*
 * Tests the capture engine, whose Engine::make or with_clock splits into a capture half that
 * registers contexts and logs steps and a drain half that turns queued steps into rollouts,
 * optionally writing them to a sink file. Tests cover clock stamping, queue capacity and drop
 * counting, context lookup, peeking and taking steps, two-thread use, and destroying one half
 * while the other lives. A Recorder fixture then builds a known engine state so that each
 * operation can be swept with failing allocations, comparing a printed state after each failure
 * with the state an unfailed engine reaches.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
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
#include "failing_new.hpp"
#include "types/json.hpp"

namespace sorrelvex::capture {
namespace {

using types::BootId;
using types::EpisodeId;
using types::RolloutId;

// Returned by FakeClock, so rollouts' boot_id can be checked against a known value rather than the
// host's.
const BootId kFakeBoot(types::Uuid::parse("00000000-0000-0000-0000-0000000000b0").value());

// Readings 1000, 2000, ... with wall time running 5 ns behind the epoch and onward.
class FakeClock final : public ClockSource {
 public:
  explicit FakeClock(int* boot_id_calls) : boot_id_calls_(boot_id_calls) {}
  ClockReading read() override {
    ++reads_;
    // The nth read gives mono n*1000 and wall n-6: the first read is {1000, -5} and the second
    // {2000, -4}, the values the tests expect on the first and second logged steps.
    return {reads_ * 1000, static_cast<std::int64_t>(reads_) - 6};
  }
  BootId boot_id() override {
    ++*boot_id_calls_;
    return kFakeBoot;
  }

 private:
  std::uint64_t reads_ = 0;
  // Owned by the caller; the counter must outlive the engine holding this clock.
  int* boot_id_calls_;
};

// Binary mode keeps line content byte for byte; a missing or unreadable file gives an empty
// vector, since the first getline fails.
std::vector<std::string> lines_of(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The identity every test engine is built with; drained rollouts and drain.identity() must echo
// it.
types::RobotIdentity robot() { return {types::TenantId("acme"), types::RobotId("r1")}; }

// The first logged step reads 1000, so the engine takes no clock reading before log_step, only the
// boot id.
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

// With capacity 3 and 4 steps, each round keeps the first 3 logged steps and drops the fourth, so
// dropped reaches 1, 2, 3; capacity 0 keeps none and drops all 4 each round.
TEST_P(CaptureCapacity, QueuesUpToCapacityAndCountsTheRest) {
  const auto [capacity, steps] = GetParam();
  Engine engine = Engine::make(robot(), capacity);
  const std::uint32_t ctx = engine.capture.register_context(types::PolicyVersion("p"), "m", "e", "t");
  const EpisodeId episode = EpisodeId::new_v7();
  std::set<RolloutId> distinct;
  for (int round = 0; round < 3; ++round) {  // each drain makes room for `capacity` more
    std::vector<RolloutId> ids;
    // log_step returns an id even for a dropped step, which is why distinct must reach 3 * steps.
    for (std::uint32_t i = 0; i < steps; ++i) ids.push_back(engine.capture.log_step(episode, i, ctx, i));
    distinct.insert(ids.begin(), ids.end());
    const auto rollouts = engine.drain.drain_available();
    const std::size_t kept = std::min(capacity, steps);
    ASSERT_EQ(rollouts.size(), kept);
    for (std::size_t i = 0; i < kept; ++i) {
      // The kept rollouts are the earliest logged ones in order, so a full queue refuses new steps
      // rather than evicting old ones.
      EXPECT_EQ(rollouts[i].id, ids[i]);
      EXPECT_EQ(rollouts[i].step_index, i);
    }
    // The drop count accumulates across drains; draining never resets it.
    EXPECT_EQ(engine.capture.dropped(), (round + 1) * (steps - kept));
  }
  EXPECT_EQ(distinct.size(), 3 * steps);
  EXPECT_TRUE(engine.drain.drain_available().empty());
}

// Cases cover an empty queue, capacities below, equal to and above the step count per round.
INSTANTIATE_TEST_SUITE_P(Sizes, CaptureCapacity,
                         testing::Values(CapacityCase{0, 4}, CapacityCase{1, 4}, CapacityCase{3, 4},
                                         CapacityCase{4, 4}, CapacityCase{5, 4}));

TEST(CaptureEngine, DrainBuildsFullRolloutsFromTheirContexts) {
  Engine engine = Engine::make(robot(), 16);
  // Handles count up from 0 in registration order.
  EXPECT_EQ(engine.capture.register_context(types::PolicyVersion("p1"), "m1", "arm", "pick"), 0u);
  EXPECT_EQ(engine.capture.register_context(types::PolicyVersion("p2"), "m2", "cart", "move"), 1u);
  // Registering an identical context again still gets a new handle, not the earlier one.
  EXPECT_EQ(engine.capture.register_context(types::PolicyVersion("p1"), "m1", "arm", "pick"), 2u);
  const EpisodeId episode = EpisodeId::new_v7();
  // Context 1 is the cart/move context, which is why the first rollout carries p2 and m2.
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
  // Engine::make stamps with the host's boot id, unlike with_clock engines that use the injected
  // clock.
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
  // An unknown handle yields empty context strings rather than failing the drain.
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
  ASSERT_EQ(engine.drain.queued(), 2u);
  // queued_step peeks by position from the front of the queue without removing anything.
  const StepRecord& taken = engine.drain.queued_step(0);
  EXPECT_EQ(taken.rollout_id, first);
  EXPECT_EQ(taken.episode_id, episode);
  EXPECT_EQ(taken.step_index, 7u);
  EXPECT_EQ(taken.ctx, 0u);
  EXPECT_EQ(taken.inference_us, 850u);
  EXPECT_EQ(taken.mono_ns, 1000u);
  EXPECT_EQ(taken.wall_ns, -5);
  EXPECT_FALSE(taken.observation_range);
  EXPECT_EQ(engine.drain.queued_step(1).rollout_id, second);
  EXPECT_EQ(engine.drain.queued(), 2u);  // looking takes nothing
  // take_steps removes from the front: the first step goes and the second becomes position 0.
  engine.drain.take_steps(1);
  ASSERT_EQ(engine.drain.queued(), 1u);
  EXPECT_EQ(engine.drain.queued_step(0).rollout_id, second);
  EXPECT_EQ(engine.drain.identity(), robot());
  EXPECT_EQ(engine.drain.boot_id(), kFakeBoot);
  const Context context = engine.drain.context(0);
  EXPECT_EQ(context.policy_version.str(), "p1");
  EXPECT_EQ(context.model_hash, "m1");
  EXPECT_EQ(context.embodiment, "arm");
  EXPECT_EQ(context.task_id, "pick");
  // Context lookup on an unassigned handle returns empty strings, as the drain does for handle 42
  // in the earlier test.
  EXPECT_EQ(engine.drain.context(1).policy_version.str(), "");  // never given out
  EXPECT_EQ(engine.drain.context(1).task_id, "");

  // With a sink attached, a taken step is written exactly as drain_next writes it.
  engine.drain.attach_sink(RolloutSink::open(path).value());
  // The drained step is logged after this, taking the third clock reading, mono 3000 and wall -3.
  engine.drain.take_steps(1);
  EXPECT_EQ(engine.drain.queued(), 0u);
  engine.capture.log_step(episode, 8, 0, 900);
  const std::optional<types::Rollout> drained = engine.drain.drain_next();
  ASSERT_TRUE(drained);
  // The taken step differs from the drained one only in its id and clock readings.
  types::Rollout expected = *drained;
  // The taken step is the second one logged, so it had the second reading: mono 2000, wall -4.
  expected.id = second;
  expected.clock.mono_ns = 2000;
  expected.clock.ts_wall_ns = -4;
  // Writing the expected rollout through a second sink renders it with the same writer, so the
  // comparison is of identical JSON lines.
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

// Both engines use the host clock, so readings follow call order across engines.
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
  // The structured binding splits the engine into halves that can be moved and destroyed
  // independently.
  auto [capture, drain] = Engine::make(robot(), 4);
  const EpisodeId episode = EpisodeId::new_v7();
  {
    Capture gone_capture = std::move(capture);
    gone_capture.log_step(episode, 0, 0, 0);
  }
  // The step logged by the destroyed capture half is still drained, and only once.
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
  // One producer thread logs while this thread is the only consumer, matching the one-capture
  // one-drain split.
  std::thread producer([&] {
    for (std::uint32_t i = 0; i < kSteps; ++i) engine.capture.log_step(episode, i, 0, 0);
  });
  std::vector<types::Rollout> received;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  bool producing = true;
  while (producing) {
    // Computed before draining, so the loop ends only after every step is either received or
    // counted as dropped, leaving nothing queued.
    producing = received.size() + engine.capture.dropped() < kSteps;
    for (auto& rollout : engine.drain.drain_available()) received.push_back(std::move(rollout));
  }
  producer.join();
  EXPECT_EQ(received.size() + engine.capture.dropped(), kSteps);
  for (std::size_t i = 1; i < received.size(); ++i) {
    // Both the step indices and the ids must rise strictly, so across threads nothing is reordered
    // or duplicated.
    ASSERT_LT(received[i - 1].step_index, received[i].step_index);
    ASSERT_LT(received[i - 1].id, received[i].id);
  }
}

TEST(CaptureEngine, LogStepDoesNotAllocate) {
  Engine engine = Engine::make(robot(), 256);
  const std::uint32_t ctx = engine.capture.register_context(types::PolicyVersion("p"), "m", "e", "t");
  const EpisodeId episode = EpisodeId::new_v7();
  engine.capture.log_step(episode, 0, ctx, 0);  // first use of the clock and the generator
  // Counts allocations from here on; the warm-up step above is excluded.
  const std::size_t before = test::allocations();
  for (std::uint32_t i = 1; i <= 10000; ++i) engine.capture.log_step(episode, i, ctx, i);  // most dropped
  EXPECT_EQ(test::allocations() - before, 0u);
  // 10001 steps are logged in all and the queue keeps 256, so 9745 are dropped.
  EXPECT_EQ(engine.capture.dropped(), 10001u - 256u);
}

// ---- running out of memory ---------------------------------------------------------------

// An engine with two registered contexts (strings long enough that copying them
// allocates), three queued steps and, optionally, a sink; the subject of one swept call.
class Recorder {
 public:
  // The steps log with contexts 0, 1, 0 and inference 0, 100, 200 microseconds.
  explicit Recorder(bool with_sink)
      : engine_(Engine::with_clock(robot(), 8, std::make_unique<FakeClock>(&boot_id_calls_))) {
    engine_.capture.register_context(types::PolicyVersion("policy-version-one"), "model-hash-number-one",
                                     "embodiment-number-one", "task-identifier-one");
    engine_.capture.register_context(types::PolicyVersion("policy-version-two"), "model-hash-number-two",
                                     "embodiment-number-two", "task-identifier-two");
    // Three constructor steps plus the one step the log_step sweep adds.
    ids_.reserve(4);  // logging the swept step allocates nothing here
    for (std::uint32_t step = 0; step < 3; ++step) log(step, step % 2);
    // Room for the three queued steps, so storing drained rollouts adds no allocation of its own.
    drained.reserve(3);
    if (with_sink) {
      sink_path_ = "/tmp/sorrelvex-sink-XXXXXX";
      const int fd = mkstemp(sink_path_.data());
      if (fd < 0) throw std::runtime_error("no temporary file");
      close(fd);
      engine_.drain.attach_sink(RolloutSink::open(sink_path_).value());
    }
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  // Removes the sink file; recorders without a sink leave sink_path_ empty and skip this.
  ~Recorder() {
    if (!sink_path_.empty()) unlink(sink_path_.c_str());
  }

  Engine& engine() { return engine_; }
  void log(std::uint32_t step, std::uint32_t ctx) {
    // Every id is kept so state() can print it by position instead of its random value.
    ids_.push_back(engine_.capture.log_step(episode_, step, ctx, 100 * step));
  }
  // What the swept call gave, kept without allocating: rollouts (room for three is
  // reserved) or a number.
  std::vector<types::Rollout> drained;
  // Set by register_context's returned handle or by take_all's step count.
  std::optional<std::uint64_t> number;

  // Registry, queue, drop count, ids shown by their logging position, and then either
  // the call's result or, with a sink, the file: there the file is the record of what
  // the calls drained.
  [[nodiscard]] std::string state() {
    std::string out = "contexts:";
    // Handle 2 exists only after a successful register_context sweep and handle 3 is never given
    // out, so both show what a failed or missing registration leaves: empty strings.
    for (std::uint32_t ctx = 0; ctx < 4; ++ctx) {
      const Context c = engine_.drain.context(ctx);
      out += " [" + c.policy_version.str() + " " + c.model_hash + " " + c.embodiment + " " + c.task_id + "]";
    }
    out += "\nqueued:";
    for (std::size_t i = 0; i < engine_.drain.queued(); ++i) {
      const StepRecord& step = engine_.drain.queued_step(i);
      out += " " + step.rollout_id.to_string() + "/" + std::to_string(step.step_index) + "/" +
             std::to_string(step.ctx) + "/" + std::to_string(step.mono_ns);
    }
    out += "\ndropped: " + std::to_string(engine_.capture.dropped());
    if (sink_path_.empty()) {
      out += "\nresult:";
      if (number) out += " " + std::to_string(*number);
      for (const types::Rollout& rollout : drained) {
        out += "\n";
        types::write_json(out, rollout);
      }
    } else {
      out += "\nsink:";
      for (const std::string& line : lines_of(sink_path_.c_str())) out += "\n" + line;
    }
    // Fresh ids differ between recorders, so replacing them with logging positions lets states
    // from separate runs be compared as text.
    return by_position(out);
  }

 private:
  [[nodiscard]] std::string by_position(std::string text) const {
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      const std::string id = ids_[i].to_string();
      // Searching again from the start is enough to end the loop, because the replacement "#i"
      // never contains the id.
      for (std::size_t at; (at = text.find(id)) != std::string::npos;) text.replace(at, id.size(), "#" + std::to_string(i));
    }
    return text;
  }

  // Declared before engine_ so the engine is destroyed first and its clock never holds a dangling
  // counter pointer.
  int boot_id_calls_ = 0;
  Engine engine_;
  // Fixed rather than new_v7, so the episode id printed in drained rollouts matches between
  // recorders.
  const EpisodeId episode_ = EpisodeId::from_str("0190a3d4-1234-7abc-8def-0123456789ab").value();
  std::vector<RolloutId> ids_;
  std::string sink_path_;
};

// One swept operation: how to set up the recorder, the call itself, and what the sweep should
// find.
struct CaptureSweep {
  const char* name;
  bool with_sink;
  std::function<void(Recorder&)> call;
  bool keeps_progress;  // steps written to the sink leave the queue, even if a later one fails
  bool allocates;       // false: the sweep must find no allocation to fail
};

// Makes gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const CaptureSweep& sweep, std::ostream* out) { *out << sweep.name; }

class CaptureOutOfMemory : public testing::TestWithParam<CaptureSweep> {};

// Each operation either completes or throws std::bad_alloc leaving the engine as it
// was: registry and queue unchanged (no step lost), locks not poisoned, and the same
// call then gives what it gives on an engine that never ran out of memory.
TEST_P(CaptureOutOfMemory, LeavesTheEngineAsItWasAndUsable) {
  const CaptureSweep& sweep = GetParam();
  const std::size_t points = test::sweep_allocation_failures([&] {
    // A fresh Recorder per factory call; shared ownership lets the call and the state lambdas use
    // the same recorder.
    auto recorder = std::make_shared<Recorder>(sweep.with_sink);
    return test::Subject{[recorder, &sweep] { sweep.call(*recorder); }, [recorder] { return recorder->state(); },
                         sweep.keeps_progress};
  });
  // Operations marked as allocating must show at least one allocation point; the others must show
  // none.
  EXPECT_EQ(points != 0, sweep.allocates);
  std::printf("[ swept    ] %s: %zu allocation points\n", sweep.name, points);
}

TEST(CaptureEngine, MakingAnEngineThrowsBadAllocOrSucceeds) {
  const std::size_t points = test::sweep_allocation_failures([] {
    // An empty optional records a failed make, so the state reads "none" instead of "made".
    auto engine = std::make_shared<std::optional<Engine>>();
    return test::Subject{[engine] { engine->emplace(Engine::make(robot(), 4)); },
                         [engine] { return std::string(engine->has_value() ? "made" : "none"); }};
  });
  EXPECT_GT(points, 0u);
  std::printf("[ swept    ] Engine::make: %zu allocation points\n", points);
}

void drain_all(Recorder& r) { r.drained = r.engine().drain.drain_available(); }
// The queue always holds three steps here, so value() finds a rollout.
void drain_one(Recorder& r) { r.drained.push_back(r.engine().drain.drain_next().value()); }
void take_all(Recorder& r) {
  // The count is read before taking so the result records how many steps were asked for.
  const std::size_t count = r.engine().drain.queued();
  r.engine().drain.take_steps(count);
  r.number = count;
}

// Only drain_available and take_steps with a sink keep progress: steps already written to the file
// stay out of the queue when a later allocation fails.
INSTANTIATE_TEST_SUITE_P(
    Operations, CaptureOutOfMemory,
    testing::Values(
        CaptureSweep{"register_context", false,
                     [](Recorder& r) {
                       r.number = r.engine().capture.register_context(
                           types::PolicyVersion("policy-version-three"), "model-hash-number-three",
                           "embodiment-number-three", "task-identifier-three");
                     },
                     false, true},
        CaptureSweep{"log_step", false, [](Recorder& r) { r.log(9, 1); }, false, false},
        CaptureSweep{"drain_available", false, drain_all, false, true},
        CaptureSweep{"drain_available_with_sink", true, drain_all, true, true},
        CaptureSweep{"drain_next", false, drain_one, false, true},
        CaptureSweep{"drain_next_with_sink", true, drain_one, false, true},
        CaptureSweep{"take_steps", false, take_all, false, false},
        CaptureSweep{"take_steps_with_sink", true, take_all, true, true}),
    [](const testing::TestParamInfo<CaptureSweep>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace sorrelvex::capture
