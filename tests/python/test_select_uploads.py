import math
import sys
import uuid

import pytest

from sorrelvex import select_uploads

DOC = "\n".join([
    "select_uploads(rollouts, outcomes, *, max_requests, max_bytes=None, bytes_per_request=0)",
    "--",
    "",
    "Decide which rollouts' heavy sensor payloads to pull, under a budget.",
    "",
    "`rollouts` and `outcomes` are the same flat dicts the other bindings use (an outcome",
    "pairs to its rollout via `explicit_rollout_id`; a `policy_confidence` rollout field",
    "arms the low-confidence pre-filter). `max_requests` caps how many budgeted pulls are",
    "kept; `max_bytes` (with `bytes_per_request`) optionally caps total bytes. Safety",
    "(reflex) triggers are kept even past the budget.",
    "",
    'Returns `{"requests": [...], "dropped": [...]}`: each request is a payload pull',
    "(rollout, optional outcome, detector, tier, priority); each dropped entry is a",
    "budgeted trigger that lost out, surfaced so an operator sees the sacrificed coverage.",
    "Raises `ValueError` on a malformed rollout/outcome dict.",
])


def test_function_object_and_docstring():
    import sorrelvex._native as native

    assert native.__all__[-1] == "select_uploads"
    assert select_uploads.__self__ is native
    assert select_uploads.__text_signature__ == (
        "(rollouts, outcomes, *, max_requests, max_bytes=None, bytes_per_request=0)")
    # CPython strips the signature lines from __doc__; the rest is the prose verbatim.
    assert select_uploads.__doc__ == DOC.split("\n", 3)[3]


def ids(entries):
    return [e["rollout_id"] for e in entries]


def test_result_shape_and_the_kept_and_dropped_triggers(rollout, outcome):
    named = [rollout(), rollout(policy_confidence=0.1)]
    low = [rollout(policy_confidence=c) for c in (0.2, 0.0, 0.25)]
    events = [outcome(explicit_rollout_id=r["rollout_id"].upper()) for r in named]
    result = select_uploads(low + named + [rollout(policy_confidence=0.9)], events, max_requests=1)

    assert list(result) == ["requests", "dropped"]
    reflexes = result["requests"][:2]
    assert reflexes == [
        {"rollout_id": r["rollout_id"], "outcome_id": result["requests"][i]["outcome_id"],
         "detector_id": "reflex.outcome", "tier": "reflex_a", "priority": 1.0}
        for i, r in enumerate(named)]
    assert [str(uuid.UUID(r["outcome_id"])) for r in reflexes] == [r["outcome_id"] for r in reflexes]
    assert result["requests"][2:] == [
        {"rollout_id": low[1]["rollout_id"], "outcome_id": None,
         "detector_id": "prefilter.low_confidence", "tier": "pre_filter_a_prime", "priority": 1.0}]
    # The named low-confidence rollout competes too: reflex first, then its pre-filter.
    assert result["dropped"] == [
        {"rollout_id": r["rollout_id"], "detector_id": "prefilter.low_confidence",
         "tier": "pre_filter_a_prime", "priority": p}
        for r, p in ((named[1], 0.6666666865348816), (low[0], 0.3333333730697632),
                     (low[2], 0.1666666865348816))]
    assert [list(d) for d in result["dropped"]] == [
        ["rollout_id", "detector_id", "tier", "priority"]] * 3


@pytest.mark.parametrize("max_requests, max_bytes, bytes_per_request, kept", [
    (5, None, 0, 3),
    (0, None, 0, 0),
    (5, 0, 0, 3),            # no cost: the byte budget never binds
    (5, 10, 4, 2),
    (5, 3, 4, 0),
    (2, None, 2**64 - 1, 2),  # the total saturates at the bound, so the count decides
])
def test_budget(rollout, outcome, max_requests, max_bytes, bytes_per_request, kept):
    rollouts = [rollout(policy_confidence=c) for c in (0.0, 0.1, 0.2)]
    reflex = rollout()
    result = select_uploads(rollouts + [reflex], [outcome(explicit_rollout_id=reflex["rollout_id"])],
                            max_requests=max_requests, max_bytes=max_bytes,
                            bytes_per_request=bytes_per_request)
    assert ids(result["requests"]) == [reflex["rollout_id"]] + ids(rollouts[:kept])
    assert ids(result["dropped"]) == ids(rollouts[kept:])


def test_equal_priorities_rank_by_rollout_id_and_nan_first(rollout):
    same = [rollout(policy_confidence=0.1, rollout_id=str(uuid.UUID(int=n))) for n in (3, 1, 2)]
    nan = rollout(policy_confidence=math.nan, rollout_id=str(uuid.UUID(int=11)))
    # Every NaN confidence is written as "NaN", so its sign is not kept and both NaNs
    # rank equal, above every number.
    negative_nan = rollout(policy_confidence=-math.nan, rollout_id=str(uuid.UUID(int=10)))
    result = select_uploads(same + [nan, negative_nan], [], max_requests=1)
    assert ids(result["requests"]) == [negative_nan["rollout_id"]]
    assert ids(result["dropped"]) == [nan["rollout_id"]] + [str(uuid.UUID(int=n)) for n in (1, 2, 3)]
    for entry in result["requests"] + result["dropped"][:1]:
        assert math.isnan(entry["priority"]) and math.copysign(1, entry["priority"]) == 1


@pytest.mark.parametrize("confidence, priority", [
    (True, None),            # reads as 1, the tag text "1"
    (False, 1.0),
    (0.3, None),
    (0.29999998, 1.1920928955078125e-07),
    (1e39, None),            # beyond the 32-bit range: inf
    (-1e39, 1.0),
    (-5, 1.0),
    (0.15, 0.5),
])
def test_confidence_reaches_the_pre_filter_as_a_32_bit_float(rollout, confidence, priority):
    result = select_uploads([rollout(policy_confidence=confidence)], [], max_requests=1)
    assert [r["priority"] for r in result["requests"]] == ([] if priority is None else [priority])


def test_pairing_of_outcomes(rollout, outcome):
    twin_id = str(uuid.uuid4())
    twins = [rollout(rollout_id=twin_id), rollout(rollout_id=twin_id)]
    solo = rollout()
    first_id, later_id = str(uuid.uuid4()), str(uuid.uuid4())
    events = [
        outcome(explicit_rollout_id=solo["rollout_id"], outcome_id=first_id),
        outcome(explicit_rollout_id=twin_id, tenant_id="another tenant", outcome_kind="collision"),
        outcome(explicit_rollout_id=solo["rollout_id"], outcome_id=later_id, outcome_kind="teleop_takeover"),
        outcome(),                                                  # names no rollout
        outcome(explicit_rollout_id=str(uuid.uuid4())),             # names an absent rollout
        outcome(outcome_kind="heartbeat", explicit_rollout_id=solo["rollout_id"]),
    ]
    result = select_uploads(twins + [solo], events, max_requests=0)
    assert ids(result["requests"]) == [twin_id, twin_id, solo["rollout_id"]]
    assert result["requests"][2]["outcome_id"] == later_id
    assert result["dropped"] == []


def test_outcomes_without_id_get_fresh_increasing_ids(rollout, outcome):
    rollouts = [rollout(), rollout()]
    result = select_uploads(rollouts, [outcome(explicit_rollout_id=r["rollout_id"]) for r in rollouts],
                            max_requests=0)
    first, second = (r["outcome_id"] for r in result["requests"])
    assert uuid.UUID(first) < uuid.UUID(second)


def test_empty_rollouts_give_empty_lists_after_validating_outcomes(outcome):
    assert select_uploads([], [outcome(explicit_rollout_id=str(uuid.uuid4()))], max_requests=3) == {
        "requests": [], "dropped": []}
    assert select_uploads((), (), max_requests=0) == {"requests": [], "dropped": []}
    with pytest.raises(ValueError, match="^missing required field `mono_ns`$"):
        select_uploads([], [outcome(outcome_kind="heartbeat", mono_ns=...)], max_requests=3)


@pytest.mark.parametrize("call, error, message", [
    (lambda r: select_uploads([], []), TypeError,
     "select_uploads() missing 1 required keyword argument: 'max_requests'"),
    (lambda r: select_uploads([], [], 1), TypeError,
     "select_uploads() takes 2 positional arguments but 3 were given"),
    (lambda r: select_uploads("ab", [], max_requests=1), TypeError,
     "argument 'rollouts': Can't extract `str` to `Vec`"),
    (lambda r: select_uploads([r], [1], max_requests=1), TypeError,
     "argument 'outcomes': 'int' object cannot be converted to 'PyDict'"),
    (lambda r: select_uploads([r], 5, max_requests=1), TypeError,
     "argument 'outcomes': 'int' object cannot be converted to 'Sequence'"),
    (lambda r: select_uploads([r], [], max_requests=1.0), TypeError,
     "argument 'max_requests': 'float' object cannot be interpreted as an integer"),
    (lambda r: select_uploads([r], [], max_requests=1, bytes_per_request=None), TypeError,
     "argument 'bytes_per_request': 'NoneType' object cannot be interpreted as an integer"),
    (lambda r: select_uploads([r], [], max_requests=-1), OverflowError, None),
    (lambda r: select_uploads([r], [], max_requests=2**64), OverflowError, None),
    (lambda r: select_uploads([r], [], max_requests=1, max_bytes=-1), OverflowError, None),
    (lambda r: select_uploads([r], [], max_requests=1, bytes_per_request=2**64), OverflowError, None),
])
def test_argument_errors_come_before_any_dict_is_read(call, error, message):
    malformed = {"tenant_id": 5}
    with pytest.raises(error) as raised:
        call(malformed)
    if message is not None:
        assert str(raised.value) == message
    else:
        assert "argument" not in str(raised.value)


def test_all_rollouts_are_converted_before_any_outcome(rollout, outcome):
    with pytest.raises(ValueError, match="^missing required field `robot_id`$"):
        select_uploads([rollout(), rollout(robot_id=None)], [outcome(tenant_id=None)], max_requests=1)


def test_references_are_balanced(rollout, outcome):
    confidence = 1234.5e-9
    text = "".join(["pv", "-refcount"])
    rollouts = [rollout(policy_confidence=confidence, policy_version=text) for _ in range(3)]
    outcomes = [outcome(explicit_rollout_id=rollouts[0]["rollout_id"])]
    bad = rollouts + [rollout(policy_confidence="0.9")]
    watched = [confidence, text, rollouts, outcomes, bad, *rollouts, *outcomes]
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(20):
        select_uploads(rollouts, outcomes, max_requests=1)
        with pytest.raises(ValueError):
            select_uploads(bad, outcomes, max_requests=1)
        with pytest.raises(OverflowError):
            select_uploads(rollouts, outcomes, max_requests=-1)
    assert [sys.getrefcount(o) for o in watched] == before
    result = select_uploads(rollouts, outcomes, max_requests=1)
    assert sys.getrefcount(result) == 2
    for entry in result["requests"]:  # held by the list and by `entry`
        assert sys.getrefcount(entry) == 3
