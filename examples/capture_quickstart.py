"""Capture quick start: record a robot's inference steps without blocking its loop.

A control loop registers its slowly changing context once, then calls `log_step`
for every inference step. `log_step` mints the step's rollout id (to put on the
outbound action message), stamps it with the clock and queues it; it never blocks
and never raises on a full queue. Off the hot path, `drain` returns full rollout
dicts, ready for the analytic functions.
"""

import json
import time
import uuid

import sorrelvex


def control_loop(capture, ctx, episode_id, steps):
    """A stand-in for the robot's loop: one inference and one log_step per tick."""
    action_ids = []
    for step in range(steps):
        started = time.perf_counter_ns()
        # ... run the policy here ...
        inference_us = (time.perf_counter_ns() - started) // 1000
        action_ids.append(capture.log_step(episode_id, step, ctx, inference_us))
    return action_ids


def main():
    capture = sorrelvex.Capture("acme", "robot-7", 1024)
    ctx = capture.register_context("policy-v3", "sha256:ab12", "arm6", "pick")
    episode_id = str(uuid.uuid4())

    action_ids = control_loop(capture, ctx, episode_id, steps=5)
    rollouts = capture.drain()
    print(f"logged {len(action_ids)} steps, drained {len(rollouts)}, dropped {capture.dropped()}")
    assert [r["rollout_id"] for r in rollouts] == action_ids
    print(json.dumps(rollouts[0], indent=2))

    # A queue that is too small never stalls the loop: extra steps are dropped and
    # counted, and every call still returns its id.
    small = sorrelvex.Capture("acme", "robot-7", 2)
    small_ctx = small.register_context("policy-v3", "sha256:ab12", "arm6", "pick")
    ids = control_loop(small, small_ctx, episode_id, steps=5)
    print(f"capacity 2: {len(ids)} ids returned, {len(small.drain())} drained, "
          f"{small.dropped()} dropped")


if __name__ == "__main__":
    main()
