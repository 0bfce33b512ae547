// The Python class Capture: one capture engine (both halves) per robot, pinned to the
// thread that created it. Its methods convert arguments, call the engine and build
// fresh Python values; the 13-key dicts of drain() are the rollout-dict shape that
// the analytic entries read.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "capture/engine.hpp"
#include "py/args.hpp"
#include "py/entries.hpp"
#include "py/guard.hpp"
#include "py/interned.hpp"
#include "py/marshal.hpp"
#include "py/ref.hpp"
#include "util/fault.hpp"

namespace sorrelvex::py {
namespace {

// An id for the calling thread that no other thread of the process ever gets.
std::uint64_t current_thread_token() noexcept {
  static std::atomic<std::uint64_t> next{1};
  thread_local const std::uint64_t token = next.fetch_add(1, std::memory_order_relaxed);
  return token;
}

struct CaptureState {
  capture::Engine engine;
  std::vector<std::uint32_t> handles;  // Python handle (position) -> engine handle
  std::uint64_t owner;                 // thread token of the creating thread
};

struct CaptureObject {
  PyObject_HEAD
  CaptureState* state;  // owned; leaked when the object dies on a foreign thread
};

// The object's state, after checking that the caller is the creating thread.
CaptureState& owned_state(PyObject* self) {
  CaptureState& state = *reinterpret_cast<CaptureObject*>(self)->state;
  if (state.owner != current_thread_token()) {
    throw Fault("_native::Capture is unsendable, but sent to another thread");
  }
  return state;
}

// The keys of a drained dict, in their fixed order, and the positions of its values.
constexpr std::array<std::string_view, 13> kDrainKeys = {
    "rollout_id", "tenant_id", "robot_id",   "boot_id", "episode_id", "policy_version", "model_hash",
    "embodiment", "task_id",   "step_index", "mono_ns", "wall_ns",    "inference_us"};
constinit auto kDrainKeyTexts = interned_table(kDrainKeys);
enum Field : std::size_t {
  kRolloutId, kTenantId, kRobotId, kBootId, kEpisodeId, kPolicyVersion, kModelHash,
  kEmbodiment, kTaskId, kStepIndex, kMonoNs, kWallNs, kInferenceUs
};

// Writes the drained steps of one drain() call as dicts with the 13 keys in their fixed
// order. The steps of one drain mostly share identity, boot, episode, context and
// inference time, so a template dict holds those values (updated when a step's
// differ) and each step's dict is a copy of it with the four per-step values set; the
// dicts thereby share those str and int objects.
class DrainDictWriter {
 public:
  explicit DrainDictWriter(capture::Drain& drain) : drain_(drain), template_(Ref::checked(PyDict_New())) {
    for (Interned& key : kDrainKeyTexts) set_item(template_.get(), key, Py_None);
    const types::RobotIdentity& identity = drain.identity();
    set(template_.get(), kTenantId, new_str(identity.tenant_id.str()));
    set(template_.get(), kRobotId, new_str(identity.robot_id.str()));
    set(template_.get(), kBootId, new_uuid_str(drain.boot_id().uuid()));
  }

  Ref dict_of(const capture::StepRecord& step) {
    if (episode_ != step.episode_id) {
      set(template_.get(), kEpisodeId, new_uuid_str(step.episode_id.uuid()));
      episode_ = step.episode_id;
    }
    if (ctx_ != step.ctx) {
      set_context(step.ctx);
      ctx_ = step.ctx;
    }
    if (inference_us_ != step.inference_us) {
      set(template_.get(), kInferenceUs, Ref::checked(PyLong_FromUnsignedLong(step.inference_us)));
      inference_us_ = step.inference_us;
    }
    // The copy already holds every key in order, so setting values never grows it.
    Ref dict = Ref::checked(PyDict_Copy(template_.get()));
    set(dict.get(), kRolloutId, new_uuid_str(step.rollout_id.uuid()));
    set(dict.get(), kStepIndex, Ref::checked(PyLong_FromUnsignedLong(step.step_index)));
    set(dict.get(), kMonoNs, new_u64(step.mono_ns));
    set(dict.get(), kWallNs, new_i64(step.wall_ns));
    return dict;
  }

 private:
  using ContextTexts = std::array<Ref, 4>;  // policy version, model hash, embodiment, task

  static void set(PyObject* dict, Field field, const Ref& value) {
    set_item(dict, kDrainKeyTexts[field], value.get());
  }

  // Puts the strings of context `ctx` into the template, made once per drain.
  void set_context(std::uint32_t ctx) {
    auto found = contexts_.find(ctx);
    if (found == contexts_.end()) {
      const capture::Context context = drain_.context(ctx);
      found = contexts_
                  .emplace(ctx, ContextTexts{new_str(context.policy_version.str()), new_str(context.model_hash),
                                             new_str(context.embodiment), new_str(context.task_id)})
                  .first;
    }
    const ContextTexts& texts = found->second;
    set(template_.get(), kPolicyVersion, texts[0]);
    set(template_.get(), kModelHash, texts[1]);
    set(template_.get(), kEmbodiment, texts[2]);
    set(template_.get(), kTaskId, texts[3]);
  }

  capture::Drain& drain_;
  Ref template_;
  std::optional<types::EpisodeId> episode_;
  std::optional<std::uint32_t> ctx_;
  std::optional<std::uint32_t> inference_us_;
  std::unordered_map<std::uint32_t, ContextTexts> contexts_;
};

constexpr Param kNewParams[] = {{"tenant_id"}, {"robot_id"}, {"capacity"}};
constexpr Signature kNew{"Capture.__new__()", kNewParams};

PyObject* capture_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[3];
    parse_args(kNew, args, kwargs, slots);
    const std::string_view tenant_id = text_arg("tenant_id", slots[0]);
    const std::string_view robot_id = text_arg("robot_id", slots[1]);
    const std::size_t capacity = size_arg("capacity", slots[2]);
    auto state = std::make_unique<CaptureState>(CaptureState{
        capture::Engine::make({types::TenantId(std::string(tenant_id)), types::RobotId(std::string(robot_id))},
                              capacity),
        {}, current_thread_token()});
    const auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (self == nullptr) throw PythonError{};
    reinterpret_cast<CaptureObject*>(self)->state = state.release();
    return self;
  });
}

void capture_dealloc(PyObject* self) {
  CaptureState* state = reinterpret_cast<CaptureObject*>(self)->state;
  if (state != nullptr) {
    if (state->owner == current_thread_token()) {
      delete state;
    } else {
      // Another thread may not touch the engine: report, and leave it undestroyed.
      PyObject* pending = PyErr_GetRaisedException();
      PyErr_SetString(PyExc_RuntimeError,
                      "_native::Capture is unsendable, but is being dropped on another thread");
      PyErr_WriteUnraisable(nullptr);
      PyErr_SetRaisedException(pending);
    }
  }
  PyTypeObject* type = Py_TYPE(self);
  const auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free(self);
  Py_DECREF(type);
}

constexpr Param kRegisterParams[] = {{"policy_version"}, {"model_hash"}, {"embodiment"}, {"task_id"}};
constexpr Signature kRegister{"Capture.register_context()", kRegisterParams};

PyObject* capture_register_context(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames) {
  return guarded([&] {
    PyObject* slots[4];
    parse_args(kRegister, args, nargs, kwnames, slots);
    CaptureState& state = owned_state(self);
    const std::string_view policy_version = text_arg("policy_version", slots[0]);
    const std::string_view model_hash = text_arg("model_hash", slots[1]);
    const std::string_view embodiment = text_arg("embodiment", slots[2]);
    const std::string_view task_id = text_arg("task_id", slots[3]);
    // The result and room in the table first: once the engine has registered the
    // context nothing can fail, so registry and table always grow together and every
    // registration's handle reaches the caller.
    Ref handle = Ref::checked(PyLong_FromSize_t(state.handles.size()));
    if (state.handles.size() == state.handles.capacity()) {
      state.handles.reserve(std::max<std::size_t>(8, 2 * state.handles.capacity()));
    }
    state.handles.push_back(state.engine.capture.register_context(
        types::PolicyVersion(std::string(policy_version)), model_hash, embodiment, task_id));
    return handle.release();
  });
}

constexpr Param kLogStepParams[] = {{"episode_id"}, {"step_index"}, {"ctx"}, {"inference_us"}};
constexpr Signature kLogStep{"Capture.log_step()", kLogStepParams};

PyObject* capture_log_step(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    PyObject* slots[4];
    parse_args(kLogStep, args, nargs, kwnames, slots);
    CaptureState& state = owned_state(self);
    const std::string_view episode_text = text_arg("episode_id", slots[0]);
    const std::uint32_t step_index = u32_arg("step_index", slots[1]);
    const std::uint32_t ctx = u32_arg("ctx", slots[2]);
    const std::uint32_t inference_us = u32_arg("inference_us", slots[3]);
    const auto episode_id = types::EpisodeId::from_str(episode_text);
    if (!episode_id) raise_value_error("invalid episode_id: " + episode_id.error().message());
    if (ctx >= state.handles.size()) raise_value_error("unknown context handle: " + std::to_string(ctx));
    // The id's text is made before the step is queued: a step is queued only when its
    // id reaches the caller.
    const types::RolloutId id = types::RolloutId::new_v7();
    Ref text = new_uuid_str(id.uuid());
    state.engine.capture.queue_step(id, *episode_id, step_index, state.handles[ctx], inference_us);
    return text.release();
  });
}

PyObject* capture_dropped(PyObject* self, PyObject*) {
  return guarded([&] {
    const CaptureState& state = owned_state(self);
    return new_u64(state.engine.capture.dropped()).release();
  });
}

PyObject* capture_drain(PyObject* self, PyObject*) {
  return guarded([&] {
    capture::Drain& drain = owned_state(self).engine.drain;
    const std::size_t count = drain.queued();
    Ref list = Ref::checked(PyList_New(static_cast<Py_ssize_t>(count)));
    if (count != 0) {
      DrainDictWriter writer(drain);
      for (std::size_t i = 0; i < count; ++i) {
        Ref dict = writer.dict_of(drain.queued_step(i));
        if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), dict.release()) != 0) throw PythonError{};
      }
    }
    // Every dict is made: only now do the steps leave the queue, so running out of
    // memory above leaves them all queued for the next drain.
    drain.take_steps(count);
    return list.release();
  });
}

PyMethodDef capture_methods[] = {
    {"register_context", as_method(capture_register_context), METH_FASTCALL | METH_KEYWORDS,
     "register_context($self, policy_version, model_hash, embodiment, task_id)\n--\n\n"
     "Register the slowly-changing context once, off the hot path, and get back an\n"
     "integer handle to reference it in-loop.\n\n"
     "Policy version, model hash, embodiment, and task rarely change between steps and\n"
     "are strings, so registering them once (and copying only the small integer handle\n"
     "per step) keeps string work out of the control loop. Returns the handle to pass\n"
     "as `ctx` to `log_step`."},
    {"log_step", as_method(capture_log_step), METH_FASTCALL | METH_KEYWORDS,
     "log_step($self, episode_id, step_index, ctx, inference_us)\n--\n\n"
     "The hot-path call: mint an id for this inference step and enqueue a compact\n"
     "record. Returns the rollout id as a string.\n\n"
     "Never blocks and never raises on a full queue \xe2\x80\x94 if the bounded queue is full\n"
     "the record is dropped and counted (see `dropped`), but the freshly minted id is\n"
     "STILL returned, because the robot may already be threading that id onto its\n"
     "outbound action message. It raises `ValueError` only on a malformed `episode_id`\n"
     "(must be a valid UUID string) or an unknown `ctx` handle, before anything is\n"
     "enqueued."},
    {"dropped", as_method(capture_dropped), METH_NOARGS,
     "dropped($self)\n--\n\n"
     "Number of records dropped so far because the bounded queue was full (or the drain\n"
     "was gone). Ops telemetry: a rising count means draining is not keeping up with the\n"
     "loop."},
    {"drain", as_method(capture_drain), METH_NOARGS,
     "drain($self)\n--\n\n"
     "Drain every currently-buffered record and return them as a list of flat dicts, one\n"
     "per rollout.\n\n"
     "This is the off-hot-path stage: it resolves each context handle back to its\n"
     "registered strings and assembles full rollouts. Each dict carries only plain Python\n"
     "values and is, by construction, exactly the rollout-dict shape the module-level\n"
     "`attribute` function consumes \xe2\x80\x94 so a drained rollout feeds straight into\n"
     "attribution with no reshaping. The keys: `rollout_id`, `tenant_id`, `robot_id`,\n"
     "`boot_id`, `mono_ns`, `wall_ns`, `episode_id`, `step_index`, `policy_version`,\n"
     "`model_hash`, `embodiment`, `task_id`, `inference_us`."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr char kCaptureDoc[] =
    "Capture(tenant_id, robot_id, capacity)\n--\n\n"
    "On-robot capture handle for one robot.\n\n"
    "It holds both halves of the capture core in one object: the hot-path half that\n"
    "mints ids and enqueues compact records, and the off-loop drain half that expands\n"
    "them into full rollouts. The caller manages one object, and `drain()` reads\n"
    "whatever the loop has enqueued so far.\n\n"
    "The control loop is never blocked: `log_step` does not allocate and never waits on\n"
    "a full queue; it drops and counts instead, while still returning the id the robot\n"
    "threads onto its outbound action message.\n\n"
    "The object is pinned to the thread that created it and raises when another thread\n"
    "touches it, matching single-thread ownership by the control loop.";

PyType_Slot capture_slots[] = {
    {Py_tp_doc, const_cast<char*>(kCaptureDoc)},
    {Py_tp_new, reinterpret_cast<void*>(capture_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(capture_dealloc)},
    {Py_tp_methods, capture_methods},
    {0, nullptr},
};

PyType_Spec capture_spec = {
    "builtins.Capture", sizeof(CaptureObject), 0, Py_TPFLAGS_DEFAULT, capture_slots,
};

PyTypeObject* capture_type = nullptr;  // built at registration, kept for the process

}  // namespace

const ClassEntry capture_class{"Capture", &capture_spec, &capture_type};

}  // namespace sorrelvex::py
