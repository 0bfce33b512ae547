import math
import struct
import sys
import uuid

import pytest

import sorrelvex
from sorrelvex import attribute

CONFIG = """
[embodiments.arm]
action_space = "joint_position"
[embodiments.arm.attribution.collision]
window_ms = 250
requires_monotonic_colocation = true

[calibration]
version = "calib-v1"
temporal_window_default_ms = 2000
heartbeat_coverage_k = 2.0
"""

BOOT = "00000000-0000-0000-0000-0000000000b0"
MS = 1_000_000


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def rollout(n, mono_ns, tenant="acme", robot="r1", boot=BOOT, embodiment="arm"):
    return {
        "rollout_id": f"01890000-0000-7000-8000-{n:012x}",
        "tenant_id": tenant,
        "robot_id": robot,
        "boot_id": boot,
        "mono_ns": mono_ns,
        "wall_ns": 1_700_000_000_000_000_000 + mono_ns,
        "episode_id": "01890000-0000-7000-8000-0000000000e1",
        "step_index": n,
        "policy_version": "p1",
        "embodiment": embodiment,
        "task_id": "pick",
    }


def outcome(n, mono_ns, kind="teleop_takeover", tenant="acme", robot="r1", boot=BOOT, **extra):
    return {
        "outcome_id": f"01890000-0000-7000-8000-{0xc00 + n:012x}",
        "tenant_id": tenant,
        "robot_id": robot,
        "boot_id": boot,
        "mono_ns": mono_ns,
        "wall_ns": -n,
        "outcome_kind": kind,
        **extra,
    }


def fnv1a64(data):
    state = 0xCBF29CE484222325
    for byte in data:
        state = ((state ^ byte) * 0x100000001B3) % 2**64
    return f"{state:016x}"


FEEDBACK_KEYS = [
    "feedback_id", "tenant_id", "target_type", "target_id", "label_kind", "metric_name", "value_type",
    "value", "join_method", "join_confidence", "join_version", "calibration_version", "source_outcome_id",
    "delay_ms", "retracted", "dedup_key", "outcome_ts_ns", "credit_weight", "contributing_set_id",
]


def test_signature_and_empty_outcomes():
    assert attribute.__text_signature__ == (
        "(config_toml, rollouts, outcomes, *, join_version=None, heartbeat_period_ns=None, "
        "absence_metric_name=None, calibrator=None)"
    )
    assert attribute(CONFIG, [rollout(1, 0)], []) == {"feedbacks": [], "skipped": []}


def test_temporal_binding_shares_credit_and_keys_its_records():
    rollouts = [rollout(1, 10_000 * MS), rollout(2, 10_500 * MS)]
    out = outcome(1, 11_000 * MS)
    report = attribute(CONFIG, rollouts, [out])
    assert list(report) == ["feedbacks", "skipped"]
    assert report["skipped"] == []
    a, b = report["feedbacks"]
    assert list(a) == FEEDBACK_KEYS
    assert (a["target_id"], b["target_id"]) == (rollouts[0]["rollout_id"], rollouts[1]["rollout_id"])
    assert (a["credit_weight"], b["credit_weight"]) == (f32(0.32082132), f32(0.6791787))
    assert a["join_confidence"] == b["join_confidence"] == 0.75
    assert (a["delay_ms"], b["delay_ms"]) == (1000, 500)
    assert a["contributing_set_id"] == b["contributing_set_id"] is not None
    assert uuid.UUID(a["contributing_set_id"]).version == 7
    for fb in (a, b):
        assert fb["tenant_id"] == "acme"
        assert fb["target_type"] == "rollout"
        assert (fb["label_kind"], fb["metric_name"]) == ("intervention", "teleop_takeover")
        assert (fb["value_type"], fb["value"]) == ("boolean", False)
        assert (fb["join_method"], fb["join_version"], fb["calibration_version"]) == ("temporal", "join-v2", "calib-v1")
        assert fb["source_outcome_id"] == out["outcome_id"]
        assert fb["retracted"] is False
        assert fb["outcome_ts_ns"] == -1
    # The dedup key's digest covers outcome id, rollout id, boot id, both stamps and the join version.
    digest_input = (
        uuid.UUID(out["outcome_id"]).bytes + uuid.UUID(rollouts[0]["rollout_id"]).bytes + uuid.UUID(BOOT).bytes
        + struct.pack("<QQ", 10_000 * MS, 11_000 * MS) + b"join-v2"
    )
    assert a["dedup_key"] == (
        f"dk2:out:{out['outcome_id']}|tgt:rollout:{rollouts[0]['rollout_id']}|method:temporal"
        f"|jv:join-v2|digest:{fnv1a64(digest_input)}"
    )
    # A second run gives the same keys under fresh feedback ids.
    again = attribute(CONFIG, rollouts, [out])["feedbacks"]
    assert [fb["dedup_key"] for fb in again] == [a["dedup_key"], b["dedup_key"]]
    assert again[0]["feedback_id"] != a["feedback_id"]


def conserved_shares(raw):
    """Credit shares as single-precision arithmetic gives them: raw_i / sum for all
    but the last, which is 1 minus their single-precision sum, or 0 below that."""
    total = sum(raw)
    shares = [f32(w / total) for w in raw[:-1]]
    acc = 0.0
    for share in shares:
        acc = f32(acc + share)
    return shares + [max(f32(1.0 - acc), 0.0)]


@pytest.mark.parametrize(
    "ages_ms",
    [
        # The first 1 896 shares round up past 1 together; the last would be about -8.3e-7.
        [0] * 1896 + [1999],
        [1999] + [0] * 1896,
        [0] * 3,
        [1000, 500],
        [1999] * 7 + [0],
        [1500] * 1000 + [0, 1999],
    ],
    ids=["crowd_then_old", "old_then_crowd", "three_at_once", "worked_pair", "old_crowd", "mixed"],
)
def test_credit_shares_lie_in_zero_to_one(ages_ms):
    now = 10_000 * MS
    rollouts = [rollout(n, now - age * MS) for n, age in enumerate(ages_ms)]
    feedbacks = attribute(CONFIG, rollouts, [outcome(1, now)])["feedbacks"]
    tau = 2_000 * MS / 3  # the default window of CONFIG, in thirds
    expected = conserved_shares([math.exp(-(age * MS) / tau) for age in ages_ms])
    shares = [fb["credit_weight"] for fb in feedbacks]
    assert shares == expected
    assert all(0.0 <= share <= 1.0 for share in shares)


def test_skipped_entries_in_outcome_order():
    rollouts = [rollout(1, 10_000 * MS), rollout(2, 0, tenant="other", robot="r2")]
    outcomes = [
        outcome(1, 50_000 * MS),  # nothing in its window
        outcome(2, 11_000 * MS),  # binds rollout 1
        outcome(3, 0, kind="collision", robot="r2"),  # only another tenant's rollout of robot r2
        outcome(4, 0, explicit_rollout_id=rollouts[1]["rollout_id"]),
        outcome(5, 11_000 * MS, boot="00000000-0000-0000-0000-0000000000b1", kind="collision"),
    ]
    rollouts.append(rollout(3, 11_000 * MS - 100 * MS, boot="00000000-0000-0000-0000-0000000000b0"))
    report = attribute(CONFIG, rollouts, outcomes)
    assert [fb["source_outcome_id"] for fb in report["feedbacks"]] == [outcomes[1]["outcome_id"]] * 2
    assert report["skipped"] == [
        {"outcome_id": outcomes[0]["outcome_id"], "outcome_kind": "teleop_takeover", "reason": "no_candidate_in_window"},
        {"outcome_id": outcomes[2]["outcome_id"], "outcome_kind": "collision", "reason": "cross_tenant"},
        {"outcome_id": outcomes[3]["outcome_id"], "outcome_kind": "teleop_takeover", "reason": "cross_tenant"},
        {"outcome_id": outcomes[4]["outcome_id"], "outcome_kind": "collision",
         "reason": "ambiguous_monotonic_colocation"},
    ]
    assert list(report["skipped"][0]) == ["outcome_id", "outcome_kind", "reason"]


def test_explicit_binding_and_minted_outcome_id():
    rollouts = [rollout(1, 11_000 * MS + 1_500_000, robot="r9")]
    out = outcome(1, 11_000 * MS, explicit_rollout_id=rollouts[0]["rollout_id"].upper())
    del out["outcome_id"]
    (fb,) = attribute(CONFIG, rollouts, [out])["feedbacks"]
    assert (fb["join_method"], fb["join_confidence"], fb["credit_weight"]) == ("explicit", 1.0, 1.0)
    assert fb["delay_ms"] == -1
    assert fb["contributing_set_id"] is None
    assert uuid.UUID(fb["source_outcome_id"]).version == 7


def test_heartbeats_feed_coverage_and_are_never_skipped():
    rollouts = [rollout(1, 1_000 * MS), rollout(2, 2_000 * MS)]
    beats = [outcome(100 + s, s * 500 * MS, kind="heartbeat") for s in range(10)]
    beats[0]["outcome_id"] = "not even a uuid"  # a heartbeat's other keys are never read
    bound = outcome(1, 2_100 * MS)
    assert attribute(CONFIG, rollouts, beats) == {"feedbacks": [], "skipped": []}
    report = attribute(CONFIG, rollouts, beats + [bound], heartbeat_period_ns=500 * MS, absence_metric_name="uptime")
    assert report["skipped"] == []
    methods = [(fb["join_method"], fb["target_id"]) for fb in report["feedbacks"]]
    assert methods == [("temporal", rollouts[0]["rollout_id"]), ("temporal", rollouts[1]["rollout_id"])]
    (absent,) = attribute(CONFIG, rollouts[:1], beats, heartbeat_period_ns=500 * MS, absence_metric_name="uptime")[
        "feedbacks"
    ]
    assert (absent["join_method"], absent["metric_name"], absent["value"]) == ("synthetic_absence", "uptime", True)
    assert (absent["label_kind"], absent["join_confidence"], absent["credit_weight"]) == ("terminal_outcome", 1.0, 1.0)
    assert absent["source_outcome_id"] is None and absent["delay_ms"] is None
    assert absent["outcome_ts_ns"] == rollouts[0]["wall_ns"]
    tolerance = 1_000 * MS  # period 500 ms times coverage factor 2
    digest_input = (
        uuid.UUID(rollouts[0]["rollout_id"]).bytes + uuid.UUID(BOOT).bytes + struct.pack("<Q", 1_000 * MS)
        + b"join-v2" + tolerance.to_bytes(16, "little", signed=True)
    )
    assert absent["dedup_key"] == (
        f"dk2:absence|tgt:rollout:{rollouts[0]['rollout_id']}|jv:join-v2|digest:{fnv1a64(digest_input)}"
    )


@pytest.mark.parametrize(
    "kwargs, join_version",
    [({}, "join-v2"), ({"join_version": None}, "join-v2"), ({"join_version": ""}, ""), ({"join_version": "jv-ü"}, "jv-ü")],
)
def test_join_version(kwargs, join_version):
    (fb,) = attribute(CONFIG, [rollout(1, 0)], [outcome(1, 1)], **kwargs)["feedbacks"]
    assert fb["join_version"] == join_version
    assert fb["dedup_key"].split("|jv:")[1].split("|digest:")[0] == join_version


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"heartbeat_period_ns": -1}, OverflowError, None),
        ({"heartbeat_period_ns": 2**64}, OverflowError, None),
        ({"heartbeat_period_ns": "5"}, TypeError, "argument 'heartbeat_period_ns': "),
        ({"calibrator": object()}, TypeError,
         "argument 'calibrator': 'object' object cannot be converted to 'Calibrator'"),
        ({"join_version": 3}, TypeError, "argument 'join_version': 'int' object cannot be converted to 'PyString'"),
        ({"absence_metric_name": b"x"}, TypeError, "argument 'absence_metric_name': "),
        ({"other": 1}, TypeError, "attribute() got an unexpected keyword argument 'other'"),
    ],
)
def test_keyword_conversion_errors(kwargs, error, message):
    with pytest.raises(error) as raised:
        attribute("not toml", [{}], [{}], **kwargs)
    if message is not None:
        assert str(raised.value).startswith(message)
    else:
        assert "heartbeat_period_ns" not in str(raised.value)


def test_heartbeat_period_limits_are_accepted():
    for period in (0, 2**64 - 1):
        assert attribute(CONFIG, [], [], heartbeat_period_ns=period) == {"feedbacks": [], "skipped": []}


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((CONFIG, "abc", []), TypeError, "argument 'rollouts': Can't extract `str` to `Vec`"),
        ((CONFIG, [1], []), TypeError, "argument 'rollouts': 'int' object cannot be converted to 'PyDict'"),
        ((CONFIG, [], 5), TypeError, "argument 'outcomes': 'int' object cannot be converted to 'Sequence'"),
        ((5, [], []), TypeError, "argument 'config_toml': 'int' object cannot be converted to 'PyString'"),
        ((CONFIG, []), TypeError, "attribute() missing 1 required positional argument: 'outcomes'"),
        ((CONFIG, [], [], None), TypeError, "attribute() takes 3 positional arguments but 4 were given"),
        # Type errors come before any dict or TOML is read.
        (("not toml", [{}], "abc"), TypeError, "argument 'outcomes': Can't extract `str` to `Vec`"),
        # Then the configuration, then rollouts, then outcomes.
        (("[calibration]", [{}], [{}]), ValueError, "invalid config: "),
        ((CONFIG, [{}], [{"tenant_id": 1}]), ValueError, "missing required field `tenant_id`"),
        ((CONFIG, [rollout(1, 0)], [{"tenant_id": 1}]), ValueError, "field `tenant_id` must be a string"),
        ((CONFIG, [], [outcome(1, 0, kind="Collision")]), ValueError, "unknown outcome_kind `Collision`"),
        ((CONFIG, [], [outcome(1, 0, explicit_rollout_id="nope")]), ValueError,
         "field `explicit_rollout_id` is not a valid UUID"),
    ],
)
def test_conversion_errors_and_their_order(args, error, message):
    with pytest.raises(error) as raised:
        attribute(*args)
    assert str(raised.value).startswith(message)
    assert type(raised.value) is error


def test_invalid_config_message():
    with pytest.raises(ValueError) as raised:
        attribute("[calibration]\nversion = \"  \"\ntemporal_window_default_ms = 1\nheartbeat_coverage_k = 1\n", [], [])
    assert str(raised.value) == "invalid config: calibration version must be a non-empty string"


def test_reference_counts_are_balanced():
    rollouts = [rollout(1, 10_000 * MS)]
    outcomes = [outcome(1, 11_000 * MS), outcome(2, 0, kind="heartbeat")]
    bad = [outcome(3, 0, kind="nope")]
    watched = [rollouts, outcomes, bad, rollouts[0], outcomes[0], CONFIG]
    before = [sys.getrefcount(x) for x in watched]
    for _ in range(50):
        attribute(CONFIG, rollouts, outcomes, heartbeat_period_ns=1, join_version="x")
        with pytest.raises(ValueError):
            attribute(CONFIG, rollouts, bad)
        with pytest.raises(TypeError):
            attribute(CONFIG, rollouts, outcomes, calibrator=rollouts)
    assert [sys.getrefcount(x) for x in watched] == before


def test_captured_rollouts_feed_attribute_unchanged():
    capture = sorrelvex.Capture("acme", "r1", 16)
    ctx = capture.register_context("p1", "hash", "arm", "pick")
    episode = str(uuid.uuid4())
    first = capture.log_step(episode, 0, ctx, 100)
    second = capture.log_step(episode, 1, ctx, 100)
    drained = capture.drain()
    assert [d["rollout_id"] for d in drained] == [first, second]
    last = drained[-1]
    explicit = outcome(1, last["mono_ns"], boot=last["boot_id"], explicit_rollout_id=first)
    temporal = outcome(2, last["mono_ns"] + 1, boot=last["boot_id"], kind="e_stop")
    report = attribute(CONFIG, drained, [explicit, temporal])
    assert report["skipped"] == []
    bound = [(fb["join_method"], fb["target_id"]) for fb in report["feedbacks"]]
    assert bound == [("explicit", first), ("temporal", first), ("temporal", second)]
