"""The whole loop on one page: capture on the robot, then attribution, calibration,
curation and upload selection off the robot, all on plain dicts.

Two robots run an episode each. A teleoperator takes over robot A shortly after one
of its steps, robot B reports an e-stop naming the step that caused it, and robot B's
heartbeats show that the rest of its episode ran unobserved by any outcome.
"""

import uuid

import sorrelvex

CONFIG = """
[embodiments.arm6]
action_space = "joint_position"
[embodiments.arm6.attribution.teleop_takeover]
window_ms = 2000
requires_monotonic_colocation = false

[calibration]
version = "calib-2026-12"
temporal_window_default_ms = 1500
heartbeat_coverage_k = 2.0
"""

MS = 1_000_000  # nanoseconds


def record_episode(robot_id, steps):
    """Captures `steps` inference steps of one robot and returns the drained rollouts."""
    capture = sorrelvex.Capture("acme", robot_id, 256)
    ctx = capture.register_context("policy-v3", "sha256:ab12", "arm6", "pick")
    episode_id = str(uuid.uuid4())
    for step in range(steps):
        capture.log_step(episode_id, step, ctx, 850 + step)
    return capture.drain()


def stamp(rollout, after_ms):
    """An outcome's robot identity and clock stamp, `after_ms` after `rollout`."""
    return {
        "tenant_id": rollout["tenant_id"],
        "robot_id": rollout["robot_id"],
        "boot_id": rollout["boot_id"],
        "mono_ns": rollout["mono_ns"] + after_ms * MS,
        "wall_ns": rollout["wall_ns"] + after_ms * MS,
    }


def main():
    robot_a = record_episode("robot-a", 4)
    robot_b = record_episode("robot-b", 4)
    rollouts = robot_a + robot_b

    outcomes = [
        {**stamp(robot_a[-1], 300), "outcome_kind": "teleop_takeover"},
        {**stamp(robot_b[1], 50), "outcome_kind": "e_stop", "explicit_rollout_id": robot_b[1]["rollout_id"]},
    ]
    # Heartbeats every 100 ms through robot B's episode: rollouts they fully cover and
    # that no outcome bound get a synthetic "task_success" label.
    heartbeats = [{**stamp(robot_b[0], t), "outcome_kind": "heartbeat"} for t in range(0, 2100, 100)]

    report = sorrelvex.attribute(CONFIG, rollouts, outcomes + heartbeats, heartbeat_period_ns=100 * MS)
    print("feedbacks:")
    for feedback in report["feedbacks"]:
        print(f"  {feedback['join_method']:>17} on ...{feedback['target_id'][-6:]}  "
              f"confidence {feedback['join_confidence']:.3f}  credit {feedback['credit_weight']:.3f}")
    print("skipped:", [(s["outcome_kind"], s["reason"]) for s in report["skipped"]])

    # A curator confirms one automated binding by hand and withdraws another; manual
    # labels outrank automated ones, retracted ones never win.
    feedbacks = list(report["feedbacks"])
    confirmed = {**feedbacks[0], "feedback_id": str(uuid.uuid4()), "join_method": "manual",
                 "join_confidence": 1.0}
    feedbacks[-1] = {**feedbacks[-1], "retracted": True}
    feedbacks.append(confirmed)

    calibrator = sorrelvex.fit_calibrator(feedbacks, rollouts, min_labels=1)
    recalibrated = sorrelvex.attribute(CONFIG, rollouts, outcomes, calibrator=calibrator)
    print("calibration version now:", recalibrated["feedbacks"][0]["calibration_version"])

    slice_ = sorrelvex.curate({"grain": "rollout", "min_confidence": 0.5}, rollouts, feedbacks)
    print(f"slice {slice_['content_hash']}: {len(slice_['items'])} pinned, "
          f"{len(slice_['needs_review'])} held for review")

    # Which heavy payloads to pull: reflex outcomes always; low policy confidence
    # competes for the remaining budget.
    scored = [{**r, "policy_confidence": 0.1 * i} for i, r in enumerate(rollouts)]
    uploads = sorrelvex.select_uploads(scored, outcomes, max_requests=3)
    print("upload requests:", [(r["tier"], r["detector_id"], round(r["priority"], 2)) for r in uploads["requests"]])
    print("dropped:", len(uploads["dropped"]))


if __name__ == "__main__":
    main()
