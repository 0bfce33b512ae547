import subprocess
import sys
import threading
import time
import uuid

import pytest

from sorrelvex import Capture

DRAIN_KEYS = [
    "rollout_id", "tenant_id", "robot_id", "boot_id", "episode_id", "policy_version",
    "model_hash", "embodiment", "task_id", "step_index", "mono_ns", "wall_ns", "inference_us",
]
EPISODE = "0190a3d4-1234-7abc-8def-0123456789ab"


def new_capture(capacity=16):
    capture = Capture("acme", "robot-7", capacity)
    ctx = capture.register_context("policy-v3", "sha256:ab12", "arm6", "pick")
    return capture, ctx


def in_thread(function):
    """Runs `function` on a new thread; returns what it raised (or None)."""
    raised = []

    def run():
        try:
            function()
        except BaseException as error:  # noqa: BLE001 - PanicException is the point
            # Without its traceback, the error holds no frame of `run`: no cycle keeps
            # a Capture alive until a collection on some other thread drops it.
            raised.append(error.with_traceback(None))

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    return raised[0] if raised else None


def test_drained_dicts_carry_the_step_and_its_context():
    capture, ctx = new_capture()
    other = capture.register_context("policy-v4", "sha256:cd34", "cart", "move")
    before = time.time_ns()
    first = capture.log_step(EPISODE, 4, ctx, 850)
    second = capture.log_step(episode_id=EPISODE, step_index=5, ctx=other, inference_us=900)
    after = time.time_ns()
    drained = capture.drain()
    assert [list(d) for d in drained] == [DRAIN_KEYS, DRAIN_KEYS]
    assert drained[0] == {
        "rollout_id": first,
        "tenant_id": "acme",
        "robot_id": "robot-7",
        "boot_id": drained[0]["boot_id"],
        "episode_id": EPISODE,
        "policy_version": "policy-v3",
        "model_hash": "sha256:ab12",
        "embodiment": "arm6",
        "task_id": "pick",
        "step_index": 4,
        "mono_ns": drained[0]["mono_ns"],
        "wall_ns": drained[0]["wall_ns"],
        "inference_us": 850,
    }
    assert drained[1]["rollout_id"] == second
    assert (drained[1]["policy_version"], drained[1]["task_id"]) == ("policy-v4", "move")
    assert uuid.UUID(drained[0]["boot_id"])
    assert drained[0]["mono_ns"] <= drained[1]["mono_ns"]
    assert before <= drained[0]["wall_ns"] <= drained[1]["wall_ns"] <= after
    assert first < second and len(first) == 36 and first == first.lower()
    assert capture.drain() == []


def test_capacity_zero_drops_every_step_but_returns_its_id():
    capture, ctx = new_capture(0)
    ids = [capture.log_step(EPISODE, i, ctx, 0) for i in range(5)]
    assert len(set(ids)) == 5
    assert capture.dropped() == 5
    assert capture.drain() == []


def test_full_queue_drops_and_counts_until_drained():
    capture, ctx = new_capture(2)
    ids = [capture.log_step(EPISODE, i, ctx, 0) for i in range(3)]
    assert len(set(ids)) == 3
    assert capture.dropped() == 1
    assert [d["rollout_id"] for d in capture.drain()] == ids[:2]
    again = [capture.log_step(EPISODE, i, ctx, 0) for i in range(2)]
    assert [d["rollout_id"] for d in capture.drain()] == again
    assert capture.dropped() == 1


def test_registration_hands_out_handles_per_object():
    a, _ = new_capture()
    b = Capture("other", "robot-9", 4)
    assert b.register_context("p", "m", "e", "t") == 0
    assert b.register_context("p", "m", "e", "t") == 1  # no de-duplication
    assert a.register_context("", "", "", "") == 1
    a.log_step(EPISODE, 0, 1, 0)
    b.log_step(EPISODE, 0, 1, 0)
    (from_a,), (from_b,) = a.drain(), b.drain()
    assert from_a["boot_id"] == from_b["boot_id"]
    assert from_a["policy_version"] == "" and from_b["tenant_id"] == "other"


@pytest.mark.parametrize(
    "text",
    [EPISODE.upper(), "{" + EPISODE + "}", "urn:uuid:" + EPISODE, EPISODE.replace("-", "")],
)
def test_every_episode_id_form_is_drained_canonical(text):
    capture, ctx = new_capture()
    capture.log_step(text, 0, ctx, 0)
    assert capture.drain()[0]["episode_id"] == EPISODE


@pytest.mark.parametrize(
    "args, error, message",
    [
        (("not-a-uuid", 0, 0, 0), ValueError,
         "invalid episode_id: invalid EpisodeId (expected a UUID): invalid length: found 10"),
        (("not-a-uuid", 0, 99, 0), ValueError, "invalid episode_id: "),
        ((EPISODE, 0, 1, 0), ValueError, "unknown context handle: 1"),
        ((EPISODE, -1, 0, 0), OverflowError, "out of range integral type conversion attempted"),
        ((EPISODE, 2**32, 0, 0), OverflowError, "out of range integral type conversion attempted"),
        ((EPISODE, 0, 0, 2**64), OverflowError, ""),
        ((EPISODE, 0, 2**32, 0), OverflowError, ""),
        ((EPISODE, 1.5, 0, 0), TypeError, "argument 'step_index': "),
        ((b"bytes", 0, 0, 0), TypeError,
         "argument 'episode_id': 'bytes' object cannot be converted to 'PyString'"),
        ((EPISODE, 0, 0), TypeError,
         "Capture.log_step() missing 1 required positional argument: 'inference_us'"),
        ((EPISODE, 0, 0, 0, 0), TypeError,
         "Capture.log_step() takes 4 positional arguments but 5 were given"),
    ],
)
def test_log_step_rejects_bad_arguments_and_changes_nothing(args, error, message):
    capture, _ = new_capture(0)
    with pytest.raises(error) as raised:
        capture.log_step(*args)
    assert str(raised.value).startswith(message)
    assert type(raised.value) is error
    assert capture.dropped() == 0


def test_log_step_accepts_the_largest_integers():
    capture, ctx = new_capture()
    capture.log_step(EPISODE, 2**32 - 1, ctx, 2**32 - 1)
    (drained,) = capture.drain()
    assert (drained["step_index"], drained["inference_us"]) == (2**32 - 1, 2**32 - 1)


def test_unknown_handle_on_a_new_object():
    with pytest.raises(ValueError, match=r"^unknown context handle: 0$"):
        Capture("acme", "robot-7", 4).log_step(EPISODE, 0, 0, 0)


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        (("acme", "robot-7"), {}, TypeError,
         "Capture.__new__() missing 1 required positional argument: 'capacity'"),
        (("acme",), {"robot_id": "r", "capacity": 1, "size": 2}, TypeError,
         "Capture.__new__() got an unexpected keyword argument 'size'"),
        (("acme", "r", 1), {"tenant_id": "x"}, TypeError,
         "Capture.__new__() got multiple values for argument 'tenant_id'"),
        ((1, "robot-7", 4), {}, TypeError,
         "argument 'tenant_id': 'int' object cannot be converted to 'PyString'"),
        (("acme", "robot-7", -1), {}, OverflowError, ""),
        (("acme", "robot-7", 2**64), {}, OverflowError, ""),
        (("acme", "robot-7", 2**62), {}, MemoryError, ""),
    ],
)
def test_constructor_errors(args, kwargs, error, message):
    with pytest.raises(error) as raised:
        Capture(*args, **kwargs)
    assert str(raised.value).startswith(message)


def test_constructor_takes_keywords_and_empty_texts():
    capture = Capture(capacity=1, robot_id="", tenant_id="")
    ctx = capture.register_context(task_id="t", embodiment="e", model_hash="m", policy_version="p")
    capture.log_step(EPISODE, 0, ctx, 0)
    assert capture.drain()[0]["tenant_id"] == ""


def test_register_context_checks_its_arguments():
    capture, _ = new_capture()
    with pytest.raises(TypeError, match=r"^argument 'task_id': 'NoneType' object cannot be"):
        capture.register_context("p", "m", "e", None)
    with pytest.raises(TypeError, match=r"missing 2 required positional arguments: 'embodiment' and"):
        capture.register_context("p", "m")
    assert capture.register_context("p", "m", "e", "t") == 1


def test_every_method_is_pinned_to_the_creating_thread():
    capture, ctx = new_capture()
    calls = [
        lambda: capture.register_context("p", "m", "e", "t"),
        lambda: capture.log_step(EPISODE, 0, ctx, 0),
        lambda: capture.log_step("not-a-uuid", 0, ctx, 0),  # thread check comes first
        capture.dropped,
        capture.drain,
    ]
    for call in calls:
        error = in_thread(call)
        assert type(error).__name__ == "PanicException"
        assert error.args == ("_native::Capture is unsendable, but sent to another thread",)
    # The call shape is checked before the thread.
    assert isinstance(in_thread(lambda: capture.log_step(EPISODE)), TypeError)
    capture.log_step(EPISODE, 0, ctx, 0)
    assert len(capture.drain()) == 1
    assert capture.register_context("p", "m", "e", "t") == 1


def test_dropping_the_last_reference_on_another_thread_is_reported(monkeypatch):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", reported.append)
    holder = [new_capture()[0]]
    assert in_thread(holder.clear) is None
    assert len(reported) == 1
    assert type(reported[0].exc_value) is RuntimeError
    assert str(reported[0].exc_value) == (
        "_native::Capture is unsendable, but is being dropped on another thread")


def test_calls_leave_reference_counts_unchanged():
    capture, ctx = new_capture(4)
    episode = "".join(["0190a3d4-1234-7abc-8def-", "0123456789ab"])
    bad = "".join(["not-a-", "uuid"])
    before = [sys.getrefcount(o) for o in (capture, episode, bad)]
    for _ in range(100):
        capture.log_step(episode, 0, ctx, 0)
        with pytest.raises(ValueError):
            capture.log_step(bad, 0, ctx, 0)
        with pytest.raises(ValueError):
            capture.log_step(episode, 0, 7, 0)
        capture.drain()
    assert [sys.getrefcount(o) for o in (capture, episode, bad)] == before


def test_processes_of_one_boot_share_the_boot_id_but_not_the_origin():
    script = (
        "from sorrelvex import Capture\n"
        "c = Capture('a', 'r', 1)\n"
        "c.log_step('%s', 0, c.register_context('p', 'm', 'e', 't'), 0)\n"
        "d, = c.drain()\n"
        "print(d['boot_id'], d['mono_ns'])\n" % EPISODE
    )
    output = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            check=True).stdout
    boot_id, mono_ns = output.split()
    capture, ctx = new_capture()
    capture.log_step(EPISODE, 0, ctx, 0)
    assert capture.drain()[0]["boot_id"] == boot_id
    assert int(mono_ns) < 10**9  # counted from the child's own first clock read


# Runs one Capture method with each Python allocation failing in turn (in a child
# process, so that a crash fails the test rather than the run) and checks after every
# run that the object is still usable, that every queued step has the id the caller
# was given, and that no step is lost. Prints how many runs raised MemoryError.
OUT_OF_MEMORY_CHILD = r'''
import sys
import _testcapi
from sorrelvex import Capture

EPISODE = "0190a3d4-1234-7abc-8def-0123456789ab"
FAILED = object()


def sweep(prepare, call, record):
    """call(*prepare(n)) with the n-th allocation failing, until 100 runs in a row pass."""
    points = n = quiet = 0
    while quiet < 100:
        args = prepare(n)
        _testcapi.set_nomemory(n, n + 1)
        try:
            result = call(*args)
        except MemoryError:
            result = FAILED
        finally:
            _testcapi.remove_mem_hooks()
        if result is FAILED:
            points, quiet = points + 1, 0
        else:
            quiet += 1
            record(n, result)
        n += 1
    return points


operation = sys.argv[1]
capture = Capture("acme", "robot-7", 8192)
ctx = capture.register_context("policy", "hash", "arm", "pick")
logged = []  # (rollout id, step index) of every step whose id was returned, in order

if operation == "constructor":
    made = []
    points = sweep(lambda n: ("acme", "robot-%d" % n, 4), Capture, lambda n, c: made.append((n, c)))
    for n, c in made:
        c.log_step(EPISODE, 0, c.register_context("p", "m", "e", "t"), 0)
        assert [d["robot_id"] for d in c.drain()] == ["robot-%d" % n]
elif operation == "register_context":
    for _ in range(299):  # handles beyond the small integers that CPython keeps made
        capture.register_context("", "", "", "")
    handles = []
    points = sweep(lambda n: ("policy-%d" % n, "hash-%d" % n, "arm-%d" % n, "task-%d" % n),
                   capture.register_context, lambda n, handle: handles.append((handle, n)))
    # Every registration that succeeded gave the next handle: none was spent unreturned.
    assert [handle for handle, _ in handles] == list(range(300, 300 + len(handles)))
    for handle, n in handles:
        capture.log_step(EPISODE, n, handle, 0)
    drained = capture.drain()
    assert [(d["policy_version"], d["task_id"]) for d in drained] == [
        ("policy-%d" % n, "task-%d" % n) for _, n in handles]
elif operation == "log_step":
    points = sweep(lambda n: (EPISODE, n, ctx, 7), capture.log_step,
                   lambda n, rollout_id: logged.append((rollout_id, n)))
    drained = capture.drain()
    assert [(d["rollout_id"], d["step_index"]) for d in drained] == logged
elif operation == "dropped":
    full = Capture("acme", "robot-7", 0)
    full.log_step(EPISODE, 0, full.register_context("p", "m", "e", "t"), 0)
    counts = []
    points = sweep(lambda n: (), full.dropped, lambda n, count: counts.append(count))
    assert set(counts) == {1}
elif operation == "drain":
    drained = []

    def log_three(n):
        drained.extend(capture.drain())  # what a drain that ran out of memory left queued
        for i in range(3):
            logged.append((capture.log_step(EPISODE, 3 * n + i, ctx, 0), 3 * n + i))
        return ()

    points = sweep(log_three, capture.drain, lambda n, dicts: drained.extend(dicts))
    drained.extend(capture.drain())
    # A drain that ran out of memory took nothing: every step comes out once, in order.
    assert [(d["rollout_id"], d["step_index"]) for d in drained] == logged
    assert all(d["policy_version"] == "policy" for d in drained)
assert capture.dropped() == 0
print(points)
'''


@pytest.mark.parametrize(
    "operation", ["constructor", "register_context", "log_step", "dropped", "drain"])
def test_running_out_of_memory_raises_memory_error_and_loses_nothing(operation):
    pytest.importorskip("_testcapi").set_nomemory  # noqa: B018 - absent from some builds
    child = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY_CHILD, operation],
                           capture_output=True, text=True)
    assert child.returncode == 0, child.stderr
    points = int(child.stdout)
    assert points > 0 or operation == "dropped"


def test_a_fault_without_memory_to_report_it_raises_memory_error():
    pytest.importorskip("_testcapi").set_nomemory  # noqa: B018 - absent from some builds
    script = (
        "import threading, _testcapi\n"
        "from sorrelvex import Capture\n"
        "capture = Capture('acme', 'robot-7', 4)\n"
        "outcome = []\n"
        "def touch():\n"
        "    kind = None\n"
        "    _testcapi.set_nomemory(0)\n"  # from here on every allocation fails
        "    try:\n"
        "        capture.dropped()\n"
        "    except MemoryError:\n"
        "        kind = 'MemoryError'\n"
        "    except BaseException:\n"
        "        kind = 'other'\n"
        "    finally:\n"
        "        _testcapi.remove_mem_hooks()\n"
        "    outcome.append(kind)\n"
        "thread = threading.Thread(target=touch)\n"
        "thread.start()\n"
        "thread.join()\n"
        "print(outcome[0])\n"
        "print(type(capture.drain()).__name__)\n"
    )
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["MemoryError", "list"]
