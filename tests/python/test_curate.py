import sys
import uuid

import pytest

import sorrelvex


def uid(n):
    return f"00000000-0000-7000-8000-{n:012x}"


BOOT = uid(0xB007)


def make_rollout(n, episode=0xE1, **extra):
    d = {
        "tenant_id": "acme",
        "robot_id": "r1",
        "boot_id": BOOT,
        "mono_ns": 1_000 + n,
        "episode_id": uid(episode),
        "step_index": n,
        "policy_version": "pol-1",
        "embodiment": "arm",
        "task_id": "pick",
        "rollout_id": uid(n),
    }
    d.update(extra)
    return d


def make_feedback(n, target, **extra):
    d = {
        "target_id": uid(target),
        "target_type": "rollout",
        "value_type": "boolean",
        "value": True,
        "feedback_id": uid(n),
        "tenant_id": "acme",
        "label_kind": "terminal_outcome",
        "metric_name": "task_success",
        "join_method": "temporal",
        "join_confidence": 1.0,
    }
    d.update(extra)
    return d


ROLLOUT_SPEC = {"grain": "rollout"}
EMPTY_HASH = "sha-fnv:rollout:667a9464a5bfa035"


def test_empty_slice():
    result = sorrelvex.curate(ROLLOUT_SPEC, [], [])
    assert list(result.items()) == [
        ("tenant_id", ""),
        ("content_hash", EMPTY_HASH),
        ("items", []),
        ("episodes", []),
        ("needs_review", []),
    ]


def test_one_pinned_pair_gives_the_published_hash():
    result = sorrelvex.curate(ROLLOUT_SPEC, [make_rollout(1)], [make_feedback(0xF1, 1)])
    assert result["tenant_id"] == "acme"
    assert result["content_hash"] == "sha-fnv:rollout:a13a5ae5077137a2"
    assert [list(item.items()) for item in result["items"]] == [
        [("episode_id", uid(0xE1)), ("rollout_id", uid(1)), ("feedback_id", uid(0xF1)),
         ("provenance", "real")],
    ]
    assert result["episodes"] == [uid(0xE1)]
    assert result["needs_review"] == []


def test_ids_in_other_text_forms_come_back_canonical():
    r = make_rollout(1, rollout_id="{" + uid(1).upper() + "}", episode_id=uid(0xE1).replace("-", ""))
    f = make_feedback(0xF1, 1, feedback_id="urn:uuid:" + uid(0xF1), target_id=uid(1).upper())
    result = sorrelvex.curate(ROLLOUT_SPEC, [r], [f])
    assert result["content_hash"] == "sha-fnv:rollout:a13a5ae5077137a2"


def test_review_reasons_and_their_shapes():
    rollouts = [make_rollout(4), make_rollout(3), make_rollout(2), make_rollout(1)]
    feedbacks = [
        make_feedback(0xF1, 1, join_confidence=0.5),
        make_feedback(0xF2, 2, retracted=True),
        make_feedback(0xF4, 4, join_confidence=0.9),
        make_feedback(0xF3, 4, retracted=True),
    ]
    result = sorrelvex.curate(ROLLOUT_SPEC, rollouts, feedbacks)
    assert [list(entry.items()) for entry in result["needs_review"]] == [
        [("rollout_id", uid(1)), ("feedback_id", uid(0xF1)), ("reason", "below_min_confidence")],
        [("rollout_id", uid(2)), ("feedback_id", None), ("reason", "retracted")],
        [("rollout_id", uid(3)), ("feedback_id", None), ("reason", "no_surviving_binding")],
    ]
    assert [item["feedback_id"] for item in result["items"]] == [uid(0xF4)]


def test_manual_label_outranks_newer_automated_binding():
    feedbacks = [
        make_feedback(0xF1, 1, join_method="manual", join_confidence=0.95),
        make_feedback(0xF9, 1, join_method="temporal", join_confidence=1.0),
    ]
    result = sorrelvex.curate(ROLLOUT_SPEC, [make_rollout(1)], feedbacks)
    assert [item["feedback_id"] for item in result["items"]] == [uid(0xF1)]


def test_many_copies_of_one_rollout_pin_its_one_winner():
    # Copies of one rollout under two episodes, many feedbacks on it: every copy pins
    # the same winner, so the slice hashes as if that feedback were the only one.
    rollouts = [make_rollout(1, episode=0xE1 + n % 2) for n in range(2_000)]
    feedbacks = [
        make_feedback(0x1000 + n * 7919 % 2_000, 1, join_method="manual" if n % 97 == 0 else "temporal",
                      retracted=n % 5 == 0)
        for n in range(2_000)
    ]
    winner = max((f for f in feedbacks if f["join_method"] == "manual" and not f["retracted"]),
                 key=lambda f: f["feedback_id"])
    result = sorrelvex.curate(ROLLOUT_SPEC, rollouts, feedbacks)
    assert {item["feedback_id"] for item in result["items"]} == {winner["feedback_id"]}
    assert [item["episode_id"] for item in result["items"]] == [r["episode_id"] for r in rollouts]
    assert result["episodes"] == [uid(0xE1), uid(0xE2)]
    assert result == sorrelvex.curate(ROLLOUT_SPEC, rollouts, [winner])
    retracted = [{**f, "retracted": True} for f in feedbacks]
    assert sorrelvex.curate(ROLLOUT_SPEC, rollouts, retracted)["needs_review"] == [
        {"rollout_id": uid(1), "feedback_id": None, "reason": "retracted"}
    ] * len(rollouts)


@pytest.mark.parametrize(
    "spec_extra, rollout_extra, feedback_extra, pinned",
    [
        ({"policy_version": "pol-1"}, {}, {}, True),
        ({"policy_version": "POL-1"}, {}, {}, False),
        ({"task_id": "place"}, {}, {}, False),
        ({"site": "lab"}, {"site": "lab"}, {}, True),
        ({"site": "lab"}, {"Site": "lab"}, {}, False),
        ({}, {"synthetic_generator": "sim"}, {}, False),
        ({"include_synthetic": True}, {"synthetic_generator": "sim"}, {}, True),
        ({"failure_class": "hardware"}, {},
         {"value_type": "failure_class", "failure_class": "hardware"}, True),
        ({"failure_class": "hardware"}, {}, {}, False),
        ({"outcome_ts": {"start_ns": 100, "end_ns": 200}}, {}, {"outcome_ts_ns": 100}, True),
        ({"outcome_ts": {"start_ns": 100, "end_ns": 200}}, {}, {"outcome_ts_ns": 200}, False),
        ({"outcome_ts": {"end_ns": 200}}, {}, {"outcome_ts_ns": -(2**63)}, True),
        ({"min_confidence": float("nan")}, {}, {"join_confidence": 0.0}, True),
        ({}, {}, {"join_confidence": float("nan")}, True),
        ({"min_confidence": 0.8}, {}, {"join_confidence": 0.8}, True),
    ],
)
def test_filters_drop_silently(spec_extra, rollout_extra, feedback_extra, pinned):
    spec = {"grain": "rollout", **spec_extra}
    result = sorrelvex.curate(spec, [make_rollout(1, **rollout_extra)], [make_feedback(0xF1, 1, **feedback_extra)])
    assert len(result["items"]) == int(pinned)
    assert result["needs_review"] == []


def test_synthetic_items_report_provenance_without_generator():
    result = sorrelvex.curate(
        {"grain": "rollout", "include_synthetic": True},
        [make_rollout(1, synthetic_generator="sim-v2")],
        [make_feedback(0xF1, 1)],
    )
    assert result["items"][0]["provenance"] == "synthetic"


def test_min_confidence_above_one_reviews_everything():
    result = sorrelvex.curate({"grain": "rollout", "min_confidence": 2}, [make_rollout(1)], [make_feedback(0xF1, 1)])
    assert result["items"] == []
    assert result["needs_review"] == [
        {"rollout_id": uid(1), "feedback_id": uid(0xF1), "reason": "below_min_confidence"}
    ]


def test_episode_targeted_feedback_is_ignored():
    f = make_feedback(0xF1, 0xE1, target_type="episode")
    result = sorrelvex.curate(ROLLOUT_SPEC, [make_rollout(1)], [f])
    assert result["items"] == []
    assert result["needs_review"][0]["reason"] == "no_surviving_binding"


def test_grain_is_hashed_but_selects_nothing():
    args = ([make_rollout(1)], [make_feedback(0xF1, 1)])
    by_rollout = sorrelvex.curate(ROLLOUT_SPEC, *args)
    by_episode = sorrelvex.curate({"grain": "episode"}, *args)
    assert by_episode["items"] == by_rollout["items"]
    assert by_episode["content_hash"].startswith("sha-fnv:episode:")
    assert by_episode["content_hash"][-16:] != by_rollout["content_hash"][-16:]


@pytest.mark.parametrize(
    "spec",
    [
        {"grain": "rollout", "min_confidence": 0.8, "include_synthetic": False},
        {"grain": "rollout", "outcome_ts": None, "policy_version": None},
        {"grain": "rollout", "outcome_ts": {}},
        {"grain": "rollout", "outcome_ts": {"start_ns": None, "other": 1}},
        {"grain": "rollout", "min_confidence": 0.80000001},  # the same 32-bit value
        {"grain": "rollout", "unknown": object()},
    ],
)
def test_spec_defaults(spec):
    assert sorrelvex.curate(spec, [], [])["content_hash"] == EMPTY_HASH


@pytest.mark.parametrize(
    "spec",
    [
        {"grain": "rollout", "min_confidence": 0.81},
        {"grain": "rollout", "min_confidence": True},
        {"grain": "rollout", "include_synthetic": True},
        {"grain": "rollout", "outcome_ts": {"start_ns": 0}},
        {"grain": "rollout", "site": ""},
        {"grain": "rollout", "failure_class": "operator"},
    ],
)
def test_spec_values_are_hashed(spec):
    assert sorrelvex.curate(spec, [], [])["content_hash"] != EMPTY_HASH


class Weird(dict):
    def __getitem__(self, key):
        return "episode"


@pytest.mark.parametrize(
    "spec, message",
    [
        ({}, "missing required field `grain`"),
        ({"grain": None, "outcome_ts": 5}, "missing required field `grain`"),
        ({"outcome_ts": 5}, "missing required field `grain`"),
        (Weird(), "missing required field `grain`"),
        ({"grain": 1}, "field `grain` must be a string"),
        ({"grain": "Rollout"}, "unknown grain `Rollout` (expected `rollout` or `episode`)"),
        ({"grain": " episode"}, "unknown grain ` episode` (expected `rollout` or `episode`)"),
        ({"grain": "rollout", "outcome_ts": 5, "policy_version": 1},
         "field `outcome_ts` must be a dict with start_ns/end_ns"),
        ({"grain": "rollout", "outcome_ts": [1, 2]},
         "field `outcome_ts` must be a dict with start_ns/end_ns"),
        ({"grain": "rollout", "outcome_ts": {"start_ns": 1.0, "end_ns": "x"}},
         "field `start_ns` must be an integer"),
        ({"grain": "rollout", "outcome_ts": {"end_ns": 2**63}}, "field `end_ns` must be an integer"),
        ({"grain": "rollout", "policy_version": b"p", "failure_class": "x"},
         "field `policy_version` must be a string"),
        ({"grain": "rollout", "failure_class": 3}, "field `failure_class` must be a string"),
        ({"grain": "rollout", "failure_class": "Hardware", "task_id": 1},
         "unknown failure_class `Hardware`"),
        ({"grain": "rollout", "task_id": 1, "site": 1}, "field `task_id` must be a string"),
        ({"grain": "rollout", "site": 1, "min_confidence": "x"}, "field `site` must be a string"),
        ({"grain": "rollout", "min_confidence": "0.9", "include_synthetic": 1},
         "field `min_confidence` must be a number"),
        ({"grain": "rollout", "include_synthetic": 1}, "field `include_synthetic` must be a boolean"),
    ],
)
def test_spec_errors_in_read_order(spec, message):
    with pytest.raises(ValueError) as caught:
        sorrelvex.curate(spec, [], [])
    assert caught.value.args == (message,)


def test_errors_in_argument_order():
    bad_rollout = make_rollout(1, step_index=-1)
    bad_feedback = make_feedback(0xF1, 1, join_method="Manual")
    with pytest.raises(ValueError, match="^missing required field `grain`$"):
        sorrelvex.curate({}, [bad_rollout], [bad_feedback])
    with pytest.raises(ValueError, match="^field `step_index` must be a non-negative integer$"):
        sorrelvex.curate(ROLLOUT_SPEC, [make_rollout(2), bad_rollout], [bad_feedback])
    with pytest.raises(ValueError, match="^unknown join_method `Manual`$"):
        sorrelvex.curate(ROLLOUT_SPEC, [make_rollout(1)], [make_feedback(0xF2, 1), bad_feedback])
    # Argument types come before any dict content.
    with pytest.raises(TypeError, match="^argument 'feedbacks': 'int' object cannot be converted to 'PyDict'$"):
        sorrelvex.curate({}, [bad_rollout], [1])


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        (([], [], []), {}, TypeError, "argument 'spec': 'list' object cannot be converted to 'PyDict'"),
        ((ROLLOUT_SPEC, "abc", []), {}, TypeError, "argument 'rollouts': Can't extract `str` to `Vec`"),
        ((ROLLOUT_SPEC, [], 5), {}, TypeError,
         "argument 'feedbacks': 'int' object cannot be converted to 'Sequence'"),
        ((ROLLOUT_SPEC, []), {}, TypeError,
         "curate() missing 1 required positional argument: 'feedbacks'"),
        ((ROLLOUT_SPEC, [], [], 1), {}, TypeError,
         "curate() takes 3 positional arguments but 4 were given"),
        ((ROLLOUT_SPEC, [], []), {"grain": "rollout"}, TypeError,
         "curate() got an unexpected keyword argument 'grain'"),
    ],
)
def test_call_shape(args, kwargs, error, message):
    with pytest.raises(error) as caught:
        sorrelvex.curate(*args, **kwargs)
    assert str(caught.value) == message


def test_keywords_tuples_and_dict_subclasses():
    class Spec(dict):
        pass

    result = sorrelvex.curate(
        feedbacks=(make_feedback(0xF1, 1),), rollouts=(make_rollout(1),), spec=Spec(grain="rollout")
    )
    assert result["content_hash"] == "sha-fnv:rollout:a13a5ae5077137a2"


def test_signature_and_registration():
    assert sorrelvex.curate.__text_signature__ == "(spec, rollouts, feedbacks)"
    assert "needs_review" in sorrelvex.curate.__doc__
    known = ["Capture", "Calibrator", "attribute", "attribute_mcap", "fit_calibrator", "doctor",
             "curate", "select_uploads"]
    present = [name for name in known if name in sorrelvex.__all__]
    assert [name for name in sorrelvex.__all__ if name in known] == present
    assert "curate" in present


def test_references_are_balanced():
    spec = {"grain": "rollout", "outcome_ts": {"start_ns": 0}, "site": "lab"}
    rollouts = [make_rollout(1, site="lab")]
    feedbacks = [make_feedback(0xF1, 1)]
    bad = {"grain": "rollout", "outcome_ts": {"start_ns": 0.5}}
    watched = [spec, spec["outcome_ts"], rollouts, rollouts[0], feedbacks, feedbacks[0], bad]
    before = [sys.getrefcount(obj) for obj in watched]
    for _ in range(3):
        sorrelvex.curate(spec, rollouts, feedbacks)
        with pytest.raises(ValueError):
            sorrelvex.curate(bad, rollouts, feedbacks)
        with pytest.raises(ValueError):
            sorrelvex.curate(spec, rollouts, [{}])
    assert [sys.getrefcount(obj) for obj in watched] == before



CONFIG = """
[calibration]
version = "calib-v1"
temporal_window_default_ms = 2000
heartbeat_coverage_k = 2.0
"""


def test_captured_rollouts_attributed_and_edited_compile_into_a_slice():
    capture = sorrelvex.Capture("acme", "arm-1", 16)
    ctx = capture.register_context("pv-1", "sha256:ab", "arm", "pick")
    newer = capture.register_context("pv-2", "sha256:cd", "arm", "pick")
    episode = str(uuid.uuid4())
    ids = [capture.log_step(episode, step, ctx, 800) for step in range(4)]
    ids.append(capture.log_step(episode, 4, newer, 800))
    rollouts = capture.drain()
    assert [r["rollout_id"] for r in rollouts] == ids

    outcomes = [
        {"tenant_id": "acme", "robot_id": "arm-1", "boot_id": rollouts[i]["boot_id"],
         "mono_ns": rollouts[i]["mono_ns"] + 1, "outcome_kind": "e_stop",
         "explicit_rollout_id": ids[i]}
        for i in (0, 1, 2, 4)
    ]
    report = sorrelvex.attribute(CONFIG, rollouts, outcomes)
    assert report["skipped"] == []
    feedbacks = report["feedbacks"]
    assert [f["target_id"] for f in feedbacks] == [ids[0], ids[1], ids[2], ids[4]]

    # Curator edits: withdraw the label of step 1, relabel step 2 by hand.
    feedbacks[1] = {**feedbacks[1], "retracted": True}
    manual = {**feedbacks[2], "feedback_id": str(uuid.uuid4()), "join_method": "manual",
              "value_type": "failure_class", "failure_class": "manipulation"}
    feedbacks.append(manual)

    spec = {"grain": "episode", "policy_version": "pv-1"}
    result = sorrelvex.curate(spec, rollouts, feedbacks)
    assert result["tenant_id"] == "acme"
    assert result["content_hash"].startswith("sha-fnv:episode:")
    assert result["items"] == [
        {"episode_id": episode, "rollout_id": ids[0], "feedback_id": feedbacks[0]["feedback_id"],
         "provenance": "real"},
        {"episode_id": episode, "rollout_id": ids[2], "feedback_id": manual["feedback_id"],
         "provenance": "real"},
    ]
    assert result["episodes"] == [episode]
    assert result["needs_review"] == [
        {"rollout_id": ids[1], "feedback_id": None, "reason": "retracted"},
        {"rollout_id": ids[3], "feedback_id": None, "reason": "no_surviving_binding"},
    ]

    # Same inputs in another order: the same slice and hash.
    assert sorrelvex.curate(spec, rollouts[::-1], feedbacks[::-1]) == result

    by_class = sorrelvex.curate({**spec, "failure_class": "manipulation"}, rollouts, feedbacks)
    assert [item["rollout_id"] for item in by_class["items"]] == [ids[2]]
    assert by_class["content_hash"] != result["content_hash"]
