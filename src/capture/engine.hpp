// The on-robot capture engine, split into two halves over one shared state: the
// hot-path half `Capture`, which the control loop calls once per inference step, and
// the consumer half `Drain`, which later expands what was recorded into full rollouts.
// The halves may live on two threads (one producer, one consumer); they meet only in
// the step queue and in `Shared`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/clock.hpp"
#include "capture/sink.hpp"
#include "capture/spsc_ring.hpp"
#include "types/identity.hpp"
#include "types/ids.hpp"
#include "types/payload.hpp"
#include "types/rollout.hpp"
#include "util/poisonable_mutex.hpp"

namespace sorrelvex::capture {

// One registered context: the slowly changing strings of a step, copied once.
struct Context {
  types::PolicyVersion policy_version;
  std::string model_hash;
  std::string embodiment;
  std::string task_id;
};

// What the hot path queues: fixed size, no heap data.
struct StepRecord {
  std::optional<types::ByteRange> observation_range;  // copied into observation_ref.range
  types::RolloutId rollout_id;
  types::EpisodeId episode_id;
  std::uint64_t mono_ns;
  std::int64_t wall_ns;
  std::uint32_t step_index;
  std::uint32_t ctx;
  std::uint32_t inference_us;
};

// The state both halves own jointly; it lives until both are gone.
struct Shared {
  Shared(types::RobotIdentity robot, types::BootId boot, std::size_t capacity)
      : identity(std::move(robot)), boot_id(boot), queue(capacity) {}

  const types::RobotIdentity identity;
  const types::BootId boot_id;
  util::PoisonableMutex<std::vector<Context>> contexts{"context registry"};  // handle = position
  std::atomic<std::uint64_t> dropped{0};  // telemetry only: relaxed, orders nothing
  SpscRing<StepRecord> queue;
  std::atomic<bool> drain_alive{true};  // false once the drain half is gone
};

// The hot-path half. `log_step` and `queue_step` are for one thread at a time (the
// queue's producer); `register_context` and `dropped` may be called from any thread.
class Capture {
 public:
  Capture(std::shared_ptr<Shared> shared, std::unique_ptr<ClockSource> clock) noexcept
      : shared_(std::move(shared)), clock_(std::move(clock)) {}

  // Registers a context and returns its handle: 0, 1, 2, ... in registration order,
  // no de-duplication. Running out of memory (std::bad_alloc) leaves the registry as
  // it was. Faults with "too many registered contexts for a u32 handle" (leaving the
  // registry poisoned) past 2^32 entries, and with "context registry mutex poisoned"
  // once poisoned.
  std::uint32_t register_context(types::PolicyVersion policy_version, std::string_view model_hash,
                                 std::string_view embodiment, std::string_view task_id);

  // Mints the step's rollout id, reads the clock once and queues the step without
  // waiting. A step that does not fit (queue full, or the drain half gone) is dropped
  // and counted. The id is returned in every case. Allocates nothing and takes no
  // engine lock. `ctx` is not checked: pass only handles of this engine.
  types::RolloutId log_step(types::EpisodeId episode_id, std::uint32_t step_index, std::uint32_t ctx,
                            std::uint32_t inference_us);

  // log_step for an id the caller has just minted with RolloutId::new_v7(), so that it
  // can make ready whatever carries the id out before the step is queued.
  void queue_step(types::RolloutId id, types::EpisodeId episode_id, std::uint32_t step_index,
                  std::uint32_t ctx, std::uint32_t inference_us);

  // Steps dropped so far; never reset.
  [[nodiscard]] std::uint64_t dropped() const noexcept;

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<ClockSource> clock_;
};

// The consumer half; one thread at a time.
class Drain {
 public:
  explicit Drain(std::shared_ptr<Shared> shared);
  Drain(Drain&& other) noexcept = default;
  Drain& operator=(Drain&&) = delete;
  ~Drain();

  // Every later drain appends its rollouts to `sink`, replacing any sink before.
  void attach_sink(RolloutSink sink);

  // The oldest queued step expanded into a full rollout, or nothing when the queue
  // is empty. The rollout carries the id `log_step` returned, the engine's identity
  // and boot id, and its context's strings (empty strings for a handle this engine
  // never gave out). With a sink attached it is appended there first; a failed append
  // writes one line to standard error and still returns the rollout. The step leaves
  // the queue only once its rollout is made (and appended): should memory run out, it
  // stays queued. Faults with "context registry mutex poisoned" / "rollout sink mutex
  // poisoned" once those locks are poisoned.
  [[nodiscard]] std::optional<types::Rollout> drain_next();

  // Every step queued when the call begins, in logging order, as drain_next gives
  // them. All rollouts are made before the first step leaves the queue, so running out
  // of memory while making them leaves every step queued; with a sink attached, a step
  // leaves the queue once it is appended there, even if a later append then runs out.
  [[nodiscard]] std::vector<types::Rollout> drain_available();

  // The steps queued now as `log_step` queued them, oldest first, left in the queue:
  // for a consumer that expands steps itself from `identity`, `boot_id` and `context`
  // (into the same values drain_next gives) instead of receiving full rollouts.
  // `queued()` counts them (the producer may add more meanwhile); `queued_step(i)` is
  // the i-th, i < queued().
  [[nodiscard]] std::size_t queued() noexcept;
  [[nodiscard]] const StepRecord& queued_step(std::size_t i) const noexcept;

  // Removes the `count` oldest queued steps (count <= queued()), once the consumer
  // holds what it made of them. With a sink attached each is first expanded and
  // appended there exactly as drain_next does, with the same faults; should memory run
  // out, the steps not yet removed stay queued. Without a sink it cannot fail.
  void take_steps(std::size_t count);

  // A copy of the strings registered under `ctx`, or empty strings for a handle this
  // engine never gave out. Registered contexts never change. Faults with "context
  // registry mutex poisoned" once that lock is poisoned.
  [[nodiscard]] Context context(std::uint32_t ctx);

  // The robot identity and boot id that every expanded step carries.
  [[nodiscard]] const types::RobotIdentity& identity() const noexcept { return shared_->identity; }
  [[nodiscard]] types::BootId boot_id() const noexcept { return shared_->boot_id; }

 private:
  // The full rollout of a queued step, with the id `log_step` returned.
  types::Rollout expand(const StepRecord& record);
  bool sink_attached();
  // Appends to the attached sink, if any; a failed append is one line on standard error.
  void append_to_sink(const types::Rollout& rollout);

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<util::PoisonableMutex<std::optional<RolloutSink>>> sink_;
};

// Both halves of one engine.
struct Engine {
  Capture capture;
  Drain drain;

  // An engine whose queue holds exactly `capacity` steps (0: every step is dropped),
  // stamped by `clock`. Throws std::bad_alloc when the queue cannot be reserved.
  [[nodiscard]] static Engine with_clock(types::RobotIdentity identity, std::size_t capacity,
                                         std::unique_ptr<ClockSource> clock);
  // As with_clock, with the system clock and the process boot id.
  [[nodiscard]] static Engine make(types::RobotIdentity identity, std::size_t capacity);
};

}  // namespace sorrelvex::capture
