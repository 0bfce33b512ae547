"""Every module entry under a failed allocation. For each n, the n-th allocation of a
small call fails (_testcapi.set_nomemory); the call must then give the result of a
clean call or raise MemoryError, never another exception and never a crash. The text
fields hold non-ASCII text, so that reading them allocates their UTF-8 form. Each sweep
runs in a child process and ends at the first n that the call no longer reaches."""
import gc
import json
import os
import subprocess
import sys

import pytest

import sorrelvex
from test_attribute import CONFIG, MS, outcome, rollout
from test_mcap import comparable, mapping, record

try:
    from _testcapi import remove_mem_hooks, set_nomemory
except ImportError:
    set_nomemory = None

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG_TEXT = CONFIG.replace("calib-v1", "calib-\u00e9t\u00e9")
TEXT = {"tenant_id": "acm\u00e9", "robot_id": "r\u00f81", "policy_version": "p\u00ef1"}


def fresh(value):
    """A deep copy whose str objects are new, so that none has its UTF-8 form cached."""
    if isinstance(value, str):
        return (value + "?")[:-1]
    if isinstance(value, dict):
        return {fresh(key): fresh(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return type(value)(fresh(item) for item in value)
    return value


def texts(d, **fields):
    return {**d, **TEXT, **fields}


ROLLOUTS = [texts(rollout(n, 10_000 * MS + n * 300 * MS), model_hash="sha\u00b71", site="\u00e9t\u00e9",
                  task_id="p\u00efck", policy_confidence=0.25 * n)
            for n in range(1, 4)]
ROLLOUTS[2]["synthetic_generator"] = "g\u00e9n"
OUTCOMES = [texts(outcome(1, 10_700 * MS)), texts(outcome(2, 30_000 * MS, kind="e_stop")),
            texts(outcome(3, 10_500 * MS, kind="collision", explicit_rollout_id=ROLLOUTS[0]["rollout_id"])),
            texts(outcome(4, 10_000 * MS, kind="heartbeat")), texts(outcome(5, 10_400 * MS, kind="heartbeat"))]


def feedback(n, target, method, confidence, **fields):
    return {**TEXT, "target_id": ROLLOUTS[target]["rollout_id"], "target_type": "rollout",
            "value_type": "boolean", "value": False, "feedback_id": f"01890000-0000-7000-8000-{0xf000 + n:012x}",
            "label_kind": "annotation", "metric_name": "teleop_takeover", "join_method": method,
            "join_confidence": confidence, **fields}


# Written out rather than computed: the sweep starts in a process where no entry has
# run yet.
FEEDBACKS = [
    feedback(1, 0, "temporal", 0.75, label_kind="intervention", join_version="j\u00e9", dedup_key="k\u00e9y",
             delay_ms=5, outcome_ts_ns=7, credit_weight=0.5),
    feedback(2, 1, "temporal", 0.5, retracted=False, calibration_version="c\u00e9",
             source_outcome_id=OUTCOMES[0]["outcome_id"], contributing_set_id=ROLLOUTS[2]["rollout_id"]),
    feedback(3, 0, "manual", 1.0),
    feedback(4, 1, "manual", 1.0, value=True),
    feedback(5, 2, "manual", 0.9, value_type="demonstration_ref", object_key="s3://b\u00fccket/\u00f8",
             content_sha256="\u00e9\u00e9", metric_name="d\u00e9mo"),
    feedback(6, 2, "causal", 0.25, value_type="failure_class", failure_class="hardware"),
    feedback(7, 2, "spatial", 0.5, value_type="float", value=0.5),
]
TOPICS = ("/cm\u00e9", "/st\u00f8p", "/cam\u00e9ra")
RECORDING = record([(TOPICS[0], 10_000 * MS, 9_000 * MS), (TOPICS[1], 10_400 * MS, 0), (TOPICS[2], 3, 3),
                    (TOPICS[0], 10_200 * MS, 0)])
MAPPING = mapping(decisions=TOPICS[:1], outcomes=[(TOPICS[1], "e_stop")], **TEXT, task_id="p\u00efck")
SPEC = {"grain": "rollout", "policy_version": "p\u00ef1", "site": "\u00e9t\u00e9", "task_id": "p\u00efck",
        "min_confidence": 0.6, "include_synthetic": True, "outcome_ts": {"start_ns": 0}}
KEYWORDS = {"join_version": "j\u00e9", "heartbeat_period_ns": 200 * MS, "absence_metric_name": "succ\u00e8s"}


def calibrated(calibrator):
    """What a calibrator does: the confidences it gives a later attribution."""
    report = sorrelvex.attribute(CONFIG, ROLLOUTS, OUTCOMES, calibrator=calibrator)
    return [fb["join_confidence"] for fb in report["feedbacks"]]


# entry -> (the call on fresh arguments, the comparable form of its result)
CASES = {
    "attribute": (lambda: (sorrelvex.attribute, (CONFIG_TEXT, fresh(ROLLOUTS), fresh(OUTCOMES)), fresh(KEYWORDS)),
                  comparable),
    "attribute, calibrated": (lambda: (sorrelvex.attribute, (CONFIG_TEXT, fresh(ROLLOUTS), fresh(OUTCOMES)),
                                       {**fresh(KEYWORDS),
                                        "calibrator": sorrelvex.fit_calibrator(FEEDBACKS, ROLLOUTS, 1)}),
                              comparable),
    "attribute_mcap": (lambda: (sorrelvex.attribute_mcap, (fresh(CONFIG_TEXT), RECORDING, fresh(MAPPING)),
                                fresh(KEYWORDS)), comparable),
    "fit_calibrator": (lambda: (sorrelvex.fit_calibrator, (fresh(FEEDBACKS), fresh(ROLLOUTS), 1), {}), calibrated),
    "doctor": (lambda: (sorrelvex.doctor, (RECORDING, fresh(MAPPING)), {"clock_skew_threshold_ns": 5}),
               lambda result: result),
    "curate": (lambda: (sorrelvex.curate, fresh((SPEC, ROLLOUTS, FEEDBACKS)), {}), lambda result: result),
    "select_uploads": (lambda: (sorrelvex.select_uploads, (fresh(ROLLOUTS), fresh(OUTCOMES)),
                                {"max_requests": 1, "max_bytes": 10, "bytes_per_request": 4}),
                       lambda result: result),
}


# Malformed non-ASCII values: a clean call raises ValueError, and a failed allocation
# on the way must still be a MemoryError, not that ValueError nor another.
BAD_ID = "{" + "0" * 35 + "\u00e9"
MALFORMED = {
    "attribute, bad rollout_id": lambda: (
        sorrelvex.attribute, (CONFIG_TEXT, fresh([{**ROLLOUTS[0], "rollout_id": BAD_ID}]), []), {}),
    "select_uploads, bad outcome_kind": lambda: (
        sorrelvex.select_uploads, ([], fresh([{**OUTCOMES[0], "outcome_kind": "\u00e9_stop"}])), {"max_requests": 1}),
    "fit_calibrator, bad label_kind": lambda: (
        sorrelvex.fit_calibrator, (fresh([{**FEEDBACKS[0], "label_kind": "n\u00f6te"}]), []), {}),
    "curate, bad grain": lambda: (sorrelvex.curate, (fresh({"grain": "gr\u00e4in"}), [], []), {}),
    "attribute_mcap, bad boot_id": lambda: (
        sorrelvex.attribute_mcap, (CONFIG, RECORDING, fresh(mapping(boot_id="b\u00f6\u00f6t"))), {}),
}
CASES.update({name: (call, None) for name, call in MALFORMED.items()})


def attempt(case, *failing):
    """One call, with set_nomemory(*failing) when given (allocation n fails for n in
    failing[0]..failing[1]-1, or for every n from failing[0] when failing[1] is 0):
    ("raised", exception type, args) or ("returned", the comparable result)."""
    call, comparable_form = CASES[case]
    function, args, kwargs = call()
    if failing:
        set_nomemory(*failing)
    try:
        result = function(*args, **kwargs)
    except BaseException as error:  # noqa: B036 - every kind is reported
        result = error
    finally:
        if failing:
            remove_mem_hooks()
    if isinstance(result, BaseException):
        return "raised", type(result).__name__, result.args
    return "returned", comparable_form(result)


def sweep(case):
    """Runs in the child: prints how many allocations failed into a MemoryError, and
    every call whose result was neither that nor the clean one. The sweep comes first,
    so that what the entries make once per process is made under it too."""
    gc.disable()  # the same allocations in every call
    out_of_memory = ("raised", "MemoryError")
    results = []
    while True:
        n = len(results)
        results.append(attempt(case, n, n + 1))
        if results[-1][:2] != out_of_memory:
            unlimited = attempt(case, n, 0)
            if unlimited[:2] != out_of_memory:
                results.append(unlimited)
                break  # the call needs no more than n allocations
    clean = attempt(case)
    faults = [[n, repr(result)] for n, result in enumerate(results) if result[:2] != out_of_memory and result != clean]
    points = sum(result[:2] == out_of_memory for result in results)
    print(json.dumps({"points": points, "allocations": len(results) - 2, "faults": faults}))


@pytest.mark.skipif(set_nomemory is None, reason="this interpreter has no _testcapi")
@pytest.mark.parametrize("case", CASES)
def test_a_failed_allocation_is_a_memory_error(case):
    expected = ("raised", "ValueError") if case in MALFORMED else ("returned",)
    assert attempt(case)[:len(expected)] == expected
    package = os.path.dirname(os.path.dirname(sorrelvex.__file__))
    path = [package, HERE] + os.environ.get("PYTHONPATH", "").split(os.pathsep)
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(filter(None, path))}
    child = subprocess.run([sys.executable, "-c", f"import test_allocation_failure as t; t.sweep({case!r})"],
                           env=env, cwd=HERE, capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-3000:]
    report = json.loads(child.stdout.splitlines()[-1])
    print(f"{case}: {report['points']} of {report['allocations']} allocations swept")
    assert report["faults"] == []
    assert report["points"] > 0



@pytest.mark.skipif(set_nomemory is None, reason="this interpreter has no _testcapi")
def test_a_failed_allocation_at_import_leaves_a_later_import_whole():
    child = subprocess.run([sys.executable, os.path.join(HERE, "import_sweep.py"), sorrelvex._native.__file__],
                           capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-3000:]
    report = json.loads(child.stdout.splitlines()[-1])
    print(f"import: {report['points']} of {report['allocations']} allocations swept")
    assert report["faults"] == []
    assert report["points"] > 0
