"""Capture.log_step and Capture.drain side by side with an idiomatic pure-Python
recorder doing the same work, in one run. Prints nanoseconds per step and the ratio.

    PYTHONPATH=build/stage python bench/capture_vs_python.py
"""

import collections
import time
import uuid

import sorrelvex

STEPS = 100_000
REPEATS = 7
EPISODE = str(uuid.uuid4())


class PythonRecorder:
    """What a control loop would write without sorrelvex: a uuid4 string, both clocks
    and a deque append per step; dicts built on drain."""

    def __init__(self, tenant_id, robot_id, boot_id):
        self.identity = (tenant_id, robot_id, boot_id)
        self.contexts = []
        self.queue = collections.deque()

    def register_context(self, policy_version, model_hash, embodiment, task_id):
        self.contexts.append((policy_version, model_hash, embodiment, task_id))
        return len(self.contexts) - 1

    def log_step(self, episode_id, step_index, ctx, inference_us):
        rollout_id = str(uuid.uuid4())
        self.queue.append((rollout_id, episode_id, step_index, ctx, inference_us,
                           time.monotonic_ns(), time.time_ns()))
        return rollout_id

    def drain(self):
        tenant_id, robot_id, boot_id = self.identity
        out = []
        while self.queue:
            rollout_id, episode_id, step_index, ctx, inference_us, mono_ns, wall_ns = \
                self.queue.popleft()
            policy_version, model_hash, embodiment, task_id = self.contexts[ctx]
            out.append({
                "rollout_id": rollout_id, "tenant_id": tenant_id, "robot_id": robot_id,
                "boot_id": boot_id, "episode_id": episode_id, "policy_version": policy_version,
                "model_hash": model_hash, "embodiment": embodiment, "task_id": task_id,
                "step_index": step_index, "mono_ns": mono_ns, "wall_ns": wall_ns,
                "inference_us": inference_us,
            })
        return out


def measure(recorder):
    """Best nanoseconds per step of log_step and of drain over REPEATS rounds."""
    ctx = recorder.register_context("policy-v3", "sha256:ab12", "arm6", "pick")
    log_step, drain = recorder.log_step, recorder.drain
    best_log = best_drain = float("inf")
    for _ in range(REPEATS):
        start = time.perf_counter_ns()
        for step in range(STEPS):
            log_step(EPISODE, step, ctx, 850)
        middle = time.perf_counter_ns()
        drained = drain()
        end = time.perf_counter_ns()
        assert len(drained) == STEPS
        best_log = min(best_log, (middle - start) / STEPS)
        best_drain = min(best_drain, (end - middle) / STEPS)
    return best_log, best_drain


def main():
    native = measure(sorrelvex.Capture("acme", "robot-7", STEPS))
    python = measure(PythonRecorder("acme", "robot-7", str(uuid.uuid4())))
    print(f"{'per step':<10}{'sorrelvex':>12}{'pure Python':>14}{'speed-up':>10}")
    for name, ours, theirs in zip(("log_step", "drain"), native, python):
        print(f"{name:<10}{ours:>10.0f}ns{theirs:>12.0f}ns{theirs / ours:>9.1f}x")


if __name__ == "__main__":
    main()
