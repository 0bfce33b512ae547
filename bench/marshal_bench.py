"""Rollout dict conversion speed: select_uploads over 100 000 rollout dicts and no
outcomes, side by side with a pure-Python reader that makes the same checks
(types, ranges, UUID parsing) into a plain tuple. Prints dicts per second.

    PYTHONPATH=build/stage python bench/marshal_bench.py [count]
"""
import sys
import time
import uuid

from sorrelvex import select_uploads

U64 = 2**64


def rollout_dicts(count, extra):
    boot = str(uuid.uuid4())
    episode = str(uuid.uuid4())
    dicts = []
    for i in range(count):
        d = {
            "tenant_id": "acme", "robot_id": "arm-7", "boot_id": boot, "mono_ns": 1_000_000 + i,
            "wall_ns": 1_700_000_000_000_000_000 + i, "episode_id": episode, "step_index": i,
            "policy_version": "pv-2024-06", "model_hash": "sha256:ab12", "embodiment": "ur5e",
            "task_id": "pick-place", "inference_us": 1800, "rollout_id": str(uuid.uuid4()),
        }
        if extra:
            d.update(policy_confidence=0.5 + (i % 50) / 100, site="lab-3")
        dicts.append(d)
    return dicts


def python_reader(d):
    """The checks of the native reader, written plainly in Python."""
    def text(key, required=True):
        v = d.get(key)
        if v is None:
            if required:
                raise ValueError(f"missing required field `{key}`")
            return None
        if not isinstance(v, str):
            raise ValueError(f"field `{key}` must be a string")
        return v

    def unsigned(key, bound, required=True):
        v = d.get(key)
        if v is None:
            if required:
                raise ValueError(f"missing required field `{key}`")
            return 0
        if isinstance(v, float) or not isinstance(v, int) or not 0 <= v < bound:
            raise ValueError(f"field `{key}` must be a non-negative integer")
        return v

    wall = d.get("wall_ns") or 0
    if isinstance(wall, float) or not isinstance(wall, int):
        raise ValueError("field `wall_ns` must be an integer")
    confidence = d.get("policy_confidence")
    return (text("tenant_id"), text("robot_id"), uuid.UUID(text("boot_id")), unsigned("mono_ns", U64), wall,
            uuid.UUID(text("episode_id")), unsigned("step_index", 2**32), text("policy_version"),
            text("model_hash", False) or "", text("embodiment"), text("task_id"),
            unsigned("inference_us", 2**32, False), uuid.UUID(text("rollout_id")),
            None if confidence is None else float(confidence), text("site", False))


def rate(function, dicts, repeats=5):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function(dicts)
        best = min(best, time.perf_counter() - start)
    return len(dicts) / best


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    print(f"{'rollout dicts':<38}{'select_uploads':>16}{'Python reader':>16}{'ratio':>8}")
    for label, extra in (("13 keys (as Capture.drain writes)", False), ("15 keys (+ confidence, site)", True)):
        dicts = rollout_dicts(count, extra)
        native = rate(lambda ds: select_uploads(ds, [], max_requests=0), dicts)
        python = rate(lambda ds: [python_reader(d) for d in ds], dicts)
        print(f"{label:<38}{native:>14,.0f}/s{python:>14,.0f}/s{native / python:>7.1f}x")


if __name__ == "__main__":
    main()
