/*
 * Implements both halves of the capture engine over one Shared state. Capture mints an id, reads
 * its clock and pushes a fixed-size StepRecord into the single-producer ring, counting a drop when
 * the push fails or the drain is gone. Drain peeks at records, expands each into a Rollout from
 * the context registry, appends it to the optional sink, and only then discards it. The registry
 * and sink sit behind poisonable mutexes; the ring and the atomics are the lock-free meeting
 * points.
 */
#include "capture/engine.hpp"

#include <cstdio>
#include <limits>
#include <type_traits>

#include "capture/boot_id.hpp"
#include "util/fault.hpp"

namespace sorrelvex::capture {

// Moving a context never throws, so growing the registry either succeeds or leaves it
// as it was.
static_assert(std::is_nothrow_move_constructible_v<Context>);

std::uint32_t Capture::register_context(types::PolicyVersion policy_version,
                                        std::string_view model_hash, std::string_view embodiment,
                                        std::string_view task_id) {
  Context context{std::move(policy_version), std::string(model_hash), std::string(embodiment),
                  std::string(task_id)};
  return shared_->contexts.with_lock([&](std::vector<Context>& registry) {
    // The size before the push becomes the handle: the third registration gets 2.
    const std::size_t handle = registry.size();
    registry.push_back(std::move(context));
    // The check comes after push_back, so the oversized entry is already stored when the fault
    // leaves the lock.
    if (handle > std::numeric_limits<std::uint32_t>::max()) {
      throw Fault("too many registered contexts for a u32 handle");
    }
    return static_cast<std::uint32_t>(handle);
  });
}

types::RolloutId Capture::log_step(types::EpisodeId episode_id, std::uint32_t step_index,
                                   std::uint32_t ctx, std::uint32_t inference_us) {
  const types::RolloutId id = types::RolloutId::new_v7();
  queue_step(id, episode_id, step_index, ctx, inference_us);
  return id;
}

void Capture::queue_step(types::RolloutId id, types::EpisodeId episode_id, std::uint32_t step_index,
                         std::uint32_t ctx, std::uint32_t inference_us) {
  const ClockReading now = clock_->read();
  const StepRecord record{std::nullopt, id,         episode_id, now.mono_ns, now.wall_ns,
                          step_index,   ctx,        inference_us};
  // The relaxed load only gates a drop and orders no other data. A stale true lets a step into a
  // queue that is never emptied.
  if (!shared_->drain_alive.load(std::memory_order_relaxed) || !shared_->queue.try_push(record)) {
    shared_->dropped.fetch_add(1, std::memory_order_relaxed);
  }
}

std::uint64_t Capture::dropped() const noexcept {
  return shared_->dropped.load(std::memory_order_relaxed);
}

Drain::Drain(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)),
      sink_(std::make_unique<util::PoisonableMutex<std::optional<RolloutSink>>>("rollout sink")) {}

Drain::~Drain() {
  // A moved-from Drain holds a null pointer, so only the live owner marks the drain half gone.
  if (shared_) shared_->drain_alive.store(false, std::memory_order_relaxed);
}

void Drain::attach_sink(RolloutSink sink) {
  sink_->with_lock([&](std::optional<RolloutSink>& attached) { attached.emplace(std::move(sink)); });
}

Context Drain::context(std::uint32_t ctx) {
  return shared_->contexts.with_lock([&](const std::vector<Context>& registry) -> Context {
    if (ctx >= registry.size()) return {};
    return registry[ctx];
  });
}

types::Rollout Drain::expand(const StepRecord& record) {
  // The context comes back as a copy taken under the lock, so its strings can be moved into the
  // rollout without touching the registry.
  Context ctx = context(record.ctx);
  types::Rollout rollout = types::Rollout::make(
      shared_->identity, record.episode_id, record.step_index,
      types::MonoClock{shared_->boot_id, record.mono_ns, record.wall_ns},
      std::move(ctx.policy_version), std::move(ctx.model_hash), std::move(ctx.embodiment),
      std::move(ctx.task_id), types::PayloadRef{{}, record.observation_range, std::nullopt},
      types::PayloadRef{}, types::BoundedBlob{}, record.inference_us);
  rollout.id = record.rollout_id;
  return rollout;
}

bool Drain::sink_attached() {
  return sink_->with_lock([](const std::optional<RolloutSink>& sink) { return sink.has_value(); });
}

void Drain::append_to_sink(const types::Rollout& rollout) {
  // A failed append leaves the file as it was, so running out of memory here (in the
  // serialisation or the message) leaves the sink unchanged.
  sink_->with_lock([&](std::optional<RolloutSink>& sink) {
    if (!sink) return;
    // Append errors are reported and not thrown, so one failed write does not stop the draining.
    if (const auto appended = sink->append(rollout); !appended) {
      const std::string line = "sorrelvex-capture: failed to append rollout to sink " + sink->display_path() +
                               ": " + describe_io_error(appended.error()) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  });
}

std::optional<types::Rollout> Drain::drain_next() {
  if (shared_->queue.size() == 0) return std::nullopt;
  // The order is peek, expand, append, then discard. If expanding throws, the step stays at the
  // head of the queue and the next call retries it.
  types::Rollout rollout = expand(shared_->queue.peek(0));
  append_to_sink(rollout);
  shared_->queue.discard(1);
  return rollout;
}

std::vector<types::Rollout> Drain::drain_available() {
  // Every rollout is built before the first step leaves the queue.
  const std::size_t count = shared_->queue.size();
  std::vector<types::Rollout> rollouts;
  rollouts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) rollouts.push_back(expand(shared_->queue.peek(i)));
  for (const types::Rollout& rollout : rollouts) {
    append_to_sink(rollout);
    // Each step is discarded right after its append, so a step that was already appended is never
    // appended again if a later append throws.
    shared_->queue.discard(1);
  }
  return rollouts;
}

std::size_t Drain::queued() noexcept { return shared_->queue.size(); }

const StepRecord& Drain::queued_step(std::size_t i) const noexcept { return shared_->queue.peek(i); }

void Drain::take_steps(std::size_t count) {
  // The sink is looked up once; with count 0 no lock is taken. Without a sink the steps are never
  // expanded, so removing them allocates nothing.
  const bool to_sink = count != 0 && sink_attached();
  for (std::size_t i = 0; i < count; ++i) {
    if (to_sink) append_to_sink(expand(shared_->queue.peek(0)));
    shared_->queue.discard(1);
  }
}

Engine Engine::with_clock(types::RobotIdentity identity, std::size_t capacity,
                          std::unique_ptr<ClockSource> clock) {
  // The boot id is read before the clock moves into Capture, so Drain's rollouts and Capture's
  // stamps share one clock domain.
  const types::BootId boot_id = clock->boot_id();
  auto shared = std::make_shared<Shared>(std::move(identity), boot_id, capacity);
  return Engine{Capture(shared, std::move(clock)), Drain(shared)};
}

Engine Engine::make(types::RobotIdentity identity, std::size_t capacity) {
  return with_clock(std::move(identity), capacity, std::make_unique<SystemClock>(os_boot_id()));
}

}  // namespace sorrelvex::capture
