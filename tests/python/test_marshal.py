"""The dict field readers and the rollout and outcome dict converters, reached
through select_uploads."""
import collections
import fractions
import sys
import uuid

import pytest

import sorrelvex
from sorrelvex import select_uploads

from test_attribute import CONFIG

GOOD_ID = "0190f5a6-7b8c-7def-8123-456789abcdef"


def convert(rollouts=(), outcomes=()):
    return select_uploads(list(rollouts), list(outcomes), max_requests=10)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Float:
    def __float__(self):
        return 0.1


class Raises:
    def __index__(self):
        raise RuntimeError("index")

    def __float__(self):
        raise RuntimeError("float")


class Text(str):
    pass


NOT_UUID = "invalid length: found 10"


@pytest.mark.parametrize("key, value, message", [
    ("tenant_id", None, "missing required field `tenant_id`"),
    ("tenant_id", b"acme", "field `tenant_id` must be a string"),
    ("robot_id", "\ud800", "field `robot_id` must be a string"),
    ("robot_id", Text("arm"), None),
    ("tenant_id", "", None),
    ("boot_id", "not-a-uuid", f"field `boot_id` is not a valid UUID: invalid BootId (expected a UUID): {NOT_UUID}"),
    ("mono_ns", 1.5, "field `mono_ns` must be a non-negative integer"),
    ("mono_ns", 1.0, "field `mono_ns` must be a non-negative integer"),
    ("mono_ns", -1, "field `mono_ns` must be a non-negative integer"),
    ("mono_ns", 2**64, "field `mono_ns` must be a non-negative integer"),
    ("mono_ns", 2**64 - 1, None),
    ("mono_ns", Index(7), None),
    ("mono_ns", Raises(), "field `mono_ns` must be a non-negative integer"),
    ("wall_ns", -5, None),
    ("wall_ns", -2**63, None),
    ("wall_ns", 2**63, "field `wall_ns` must be an integer"),
    ("wall_ns", "1", "field `wall_ns` must be an integer"),
    ("wall_ns", 3.0, "field `wall_ns` must be an integer"),
    ("episode_id", "not-a-uuid",
     f"field `episode_id` is not a valid UUID: invalid EpisodeId (expected a UUID): {NOT_UUID}"),
    ("episode_id", "{" + GOOD_ID.upper() + "}", None),
    ("step_index", -1, "field `step_index` must be a non-negative integer"),
    ("step_index", 2**32, "field `step_index` must be a non-negative integer"),
    ("step_index", 2**32 - 1, None),
    ("step_index", True, None),
    ("model_hash", None, None),
    ("model_hash", 5, "field `model_hash` must be a string"),
    ("inference_us", -1, "field `inference_us` must be a non-negative integer"),
    ("inference_us", 4294967296, "field `inference_us` must be a non-negative integer"),
    ("rollout_id", "not-a-uuid",
     f"field `rollout_id` is not a valid UUID: invalid RolloutId (expected a UUID): {NOT_UUID}"),
    ("rollout_id", GOOD_ID.replace("-", ""), None),
    ("policy_confidence", "0.9", "field `policy_confidence` must be a number"),
    ("policy_confidence", 2**1024, "field `policy_confidence` must be a number"),
    ("policy_confidence", object(), "field `policy_confidence` must be a number"),
    ("policy_confidence", Raises(), "field `policy_confidence` must be a number"),
    ("policy_confidence", Float(), None),
    ("policy_confidence", Index(1), None),
    ("policy_confidence", fractions.Fraction(1, 3), None),
    ("site", 1, "field `site` must be a string"),
    ("site", "", None),
    ("synthetic_generator", 1, "field `synthetic_generator` must be a string"),
    ("synthetic_generator", "", None),
])
def test_rollout_field(rollout, key, value, message):
    d = rollout(**{key: value})
    before = sys.getrefcount(value)
    if message is None:
        convert([d])
    else:
        with pytest.raises(ValueError) as raised:
            convert([d])
        assert raised.value.args == (message,)
        # The conversion's own exception is discarded, not chained.
        assert raised.value.__context__ is None and raised.value.__cause__ is None
    assert sys.getrefcount(value) == before


ROLLOUT_READ_ORDER = [
    ("tenant_id", 1, "field `tenant_id` must be a string"),
    ("robot_id", 1, "field `robot_id` must be a string"),
    ("boot_id", "x", "field `boot_id` is not a valid UUID: invalid BootId (expected a UUID): "
                     "invalid length: found 1"),
    ("mono_ns", -1, "field `mono_ns` must be a non-negative integer"),
    ("wall_ns", 1.0, "field `wall_ns` must be an integer"),
    ("episode_id", "x", "field `episode_id` is not a valid UUID: invalid EpisodeId (expected a UUID): "
                        "invalid length: found 1"),
    ("step_index", 2**32, "field `step_index` must be a non-negative integer"),
    ("policy_version", b"x", "field `policy_version` must be a string"),
    ("model_hash", 1, "field `model_hash` must be a string"),
    ("embodiment", None, "missing required field `embodiment`"),
    ("task_id", ..., "missing required field `task_id`"),
    ("inference_us", -1, "field `inference_us` must be a non-negative integer"),
    ("rollout_id", ..., "missing required field `rollout_id`"),
    ("policy_confidence", "0.1", "field `policy_confidence` must be a number"),
    ("site", 1, "field `site` must be a string"),
    ("synthetic_generator", 1, "field `synthetic_generator` must be a string"),
]

OUTCOME_READ_ORDER = [
    ("tenant_id", ..., "missing required field `tenant_id`"),
    ("robot_id", 1, "field `robot_id` must be a string"),
    ("boot_id", None, "missing required field `boot_id`"),
    ("mono_ns", 1.5, "field `mono_ns` must be a non-negative integer"),
    ("wall_ns", 2**63, "field `wall_ns` must be an integer"),
    ("outcome_kind", "Heartbeat", "unknown outcome_kind `Heartbeat` (expected one of: teleop_takeover, "
                                  "e_stop, collision, downstream_failure, heartbeat)"),
]


def fix_one_by_one(make, faults, call):
    """Starts with every fault in the dict, then mends them in order: each call must
    report the first fault still present."""
    good = make()
    bad = make(**{key: value for key, value, _ in faults})
    for key, _, message in faults:
        with pytest.raises(ValueError) as raised:
            call(bad)
        assert raised.value.args == (message,)
        bad[key] = good.get(key, None)
    call(bad)


def test_rollout_read_order_is_error_precedence(rollout):
    fix_one_by_one(rollout, ROLLOUT_READ_ORDER, lambda d: convert([d]))


@pytest.mark.parametrize("kind", ["e_stop", "heartbeat"])
def test_outcome_read_order_is_error_precedence(outcome, kind):
    faults = OUTCOME_READ_ORDER + ([] if kind == "heartbeat" else [
        ("explicit_rollout_id", "x", "field `explicit_rollout_id` is not a valid UUID: invalid RolloutId "
                                     "(expected a UUID): invalid length: found 1"),
        ("outcome_id", 5, "field `outcome_id` must be a string"),
    ])
    fix_one_by_one(lambda **f: outcome(**{"outcome_kind": kind, **f}), faults, lambda d: convert([], [d]))


def test_heartbeat_keys_past_the_kind_are_never_read(outcome):
    convert([], [outcome(outcome_kind="heartbeat", outcome_id="garbage", explicit_rollout_id=5)])


def test_outcome_ids_are_read_in_any_uuid_form(rollout, outcome):
    r = rollout(rollout_id=GOOD_ID)
    result = convert([r], [outcome(explicit_rollout_id="urn:uuid:" + GOOD_ID.upper(),
                                   outcome_id="{" + GOOD_ID + "}")])
    assert result["requests"] == [{"rollout_id": GOOD_ID, "outcome_id": GOOD_ID, "detector_id": "reflex.outcome",
                                   "tier": "reflex_a", "priority": 1.0}]


def test_lookups_read_the_dicts_own_storage(rollout):
    stored = rollout(policy_confidence=0.1, tenant_id=...)

    class Overriding(dict):
        def __getitem__(self, key):
            return "acme"

    missing = collections.defaultdict(lambda: "acme", stored)
    for d in (Overriding(stored), missing):
        with pytest.raises(ValueError, match="^missing required field `tenant_id`$"):
            convert([d])
    assert "tenant_id" not in missing

    class Shadow(dict):
        def __getitem__(self, key):
            return 0.9 if key == "policy_confidence" else super().__getitem__(key)

    assert convert([Shadow(rollout(policy_confidence=0.1))])["requests"][0]["priority"] == 0.6666666865348816


def test_an_exception_from_the_lookup_itself_propagates(rollout):
    class Boom(Exception):
        pass

    class Collides:
        def __hash__(self):
            return hash("tenant_id")

        def __eq__(self, other):
            raise Boom("compared")

    d = {Collides(): "x", **rollout(tenant_id=...)}
    with pytest.raises(Boom, match="^compared$"):
        convert([d])


def test_extra_and_misspelled_keys_are_ignored(rollout):
    convert([rollout(Tenant_id=1, policy_confidance="x", extra=object())])


def test_a_value_stays_alive_while_it_is_converted(rollout):
    class Clears:
        def __init__(self, d):
            self.d = d

        def __float__(self):
            self.d.clear()
            return 0.1

    d = rollout()
    d["policy_confidence"] = Clears(d)  # the dict holds the only reference
    result = convert([d])
    assert [r["priority"] for r in result["requests"]] == [0.6666666865348816]


@pytest.mark.parametrize("text, found, at", [
    ("\u00e9" + "0" * 30, "\u00e9", 1),                            # simple
    ("0" * 30 + "\u00e9", "\u00e9", 31),
    (GOOD_ID[:-2] + "\u00e9", "\u00e9", 35),                        # hyphenated
    ("\u00e9" + "0" * 36, "\u00e9", 1),                            # braced
    ("{" + "0" * 35 + "\u00e9", "\u00e9", 37),
    ("{" + "0" * 34 + "\u20ac", "\u20ac", 36),
    ("{" + "0" * 33 + "\U0001f600", "\U0001f600", 35),
    ("urn:uu\u00efd:" + GOOD_ID[:-1], "\u00ef", 7),                # URN
    ("urn:uuid:" + GOOD_ID[:-2] + "\u00e9", "\u00e9", 44),
])
def test_an_invalid_character_is_named_whole_where_it_starts(rollout, text, found, at):
    """The place counts bytes from 1, as for every other character."""
    with pytest.raises(ValueError) as raised:
        convert([rollout(rollout_id=text)])
    assert raised.value.args == ("field `rollout_id` is not a valid UUID: invalid RolloutId (expected a UUID): "
                                 f"invalid character: found `{found}` at {at}",)


def feedback(**fields):
    d = {"target_id": GOOD_ID, "target_type": "rollout", "value_type": "boolean", "value": True,
         "feedback_id": GOOD_ID, "tenant_id": "acme", "label_kind": "annotation", "metric_name": "m",
         "join_method": "temporal", "join_confidence": 0.5}
    d.update(fields)
    return d


def raising(error):
    """A value whose every conversion (__float__, __index__, __bool__) raises `error`;
    named and placed like a numpy boolean, so that boolean fields convert it too."""
    def fail(self):
        raise error("from the value")

    return type("bool_", (), {"__module__": "numpy", "__float__": fail, "__index__": fail, "__bool__": fail})()


class Interrupt(BaseException):
    pass


# (entry, field): every reader kind, and every entry that reads dicts.
READS = {
    "rollout mono_ns": lambda r, o, v: convert([r(mono_ns=v)]),
    "rollout step_index": lambda r, o, v: convert([r(step_index=v)]),
    "rollout inference_us": lambda r, o, v: convert([r(inference_us=v)]),
    "rollout wall_ns": lambda r, o, v: convert([r(wall_ns=v)]),
    "rollout policy_confidence": lambda r, o, v: convert([r(policy_confidence=v)]),
    "outcome mono_ns": lambda r, o, v: sorrelvex.attribute(CONFIG, [], [o(mono_ns=v)]),
    "feedback value": lambda r, o, v: sorrelvex.fit_calibrator([feedback(value=v)], []),
    "feedback join_confidence": lambda r, o, v: sorrelvex.fit_calibrator([feedback(join_confidence=v)], []),
    "feedback delay_ms": lambda r, o, v: sorrelvex.curate({"grain": "rollout"}, [], [feedback(delay_ms=v)]),
    "feedback retracted": lambda r, o, v: sorrelvex.curate({"grain": "rollout"}, [], [feedback(retracted=v)]),
    "spec end_ns": lambda r, o, v: sorrelvex.curate({"grain": "rollout", "outcome_ts": {"end_ns": v}}, [], []),
    "spec min_confidence": lambda r, o, v: sorrelvex.curate({"grain": "rollout", "min_confidence": v}, [], []),
    "spec include_synthetic": lambda r, o, v: sorrelvex.curate({"grain": "rollout", "include_synthetic": v}, [], []),
}


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, GeneratorExit, Interrupt, MemoryError])
@pytest.mark.parametrize("read", READS)
def test_what_is_no_fault_of_the_value_propagates(rollout, outcome, read, error):
    with pytest.raises(error) as raised:
        READS[read](rollout, outcome, raising(error))
    assert type(raised.value) is error and raised.value.args == ("from the value",)


@pytest.mark.parametrize("read", READS)
def test_an_ordinary_error_of_the_value_is_the_readers_message(rollout, outcome, read):
    with pytest.raises(ValueError, match=f"^field `{read.split()[1]}` must be ") as raised:
        READS[read](rollout, outcome, raising(RuntimeError))
    assert raised.value.__context__ is None


class Module(type):
    def __getattribute__(cls, name):
        if name == "__module__":
            raise KeyboardInterrupt("from the type")
        return super().__getattribute__(name)


def test_the_numpy_bool_check_lets_an_interrupt_through(rollout):
    value = Module("bool_", (), {})()
    with pytest.raises(KeyboardInterrupt, match="^from the type$"):
        sorrelvex.fit_calibrator([feedback(value=value)], [])


class Sequence:
    def __init__(self, error):
        self.error = error

    def __len__(self):
        return 1

    def __getitem__(self, index):
        raise self.error("from the value")


ARGUMENTS = {
    "rollouts": lambda e: select_uploads(Sequence(e), [], max_requests=1),
    "max_requests": lambda e: select_uploads([], [], max_requests=raising(e)),
    "max_bytes": lambda e: select_uploads([], [], max_requests=1, max_bytes=raising(e)),
    "heartbeat_period_ns": lambda e: sorrelvex.attribute(CONFIG, [], [], heartbeat_period_ns=raising(e)),
    "attribute_mcap heartbeat_period_ns": lambda e: sorrelvex.attribute_mcap("", b"", "", heartbeat_period_ns=raising(e)),
    "min_labels": lambda e: sorrelvex.fit_calibrator([], [], raising(e)),
    "clock_skew_threshold_ns": lambda e: sorrelvex.doctor(b"", "", clock_skew_threshold_ns=raising(e)),
    "capacity": lambda e: sorrelvex.Capture("acme", "r1", raising(e)),
}


@pytest.mark.parametrize("error", [KeyboardInterrupt, Interrupt, MemoryError])
@pytest.mark.parametrize("argument", ARGUMENTS)
def test_argument_conversions_let_what_is_no_type_error_through(argument, error):
    with pytest.raises(error, match="^from the value$"):
        ARGUMENTS[argument](error)


def test_a_type_name_that_is_not_utf8_still_names_the_type():
    class Element:
        __qualname__ = "\ud800"

    with pytest.raises(TypeError) as raised:
        select_uploads([Element()], [], max_requests=1)
    assert raised.value.args == ("argument 'rollouts': '\ud800' object cannot be converted to 'PyDict'",)
