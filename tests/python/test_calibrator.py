import threading

import pytest

import sorrelvex
from sorrelvex import Calibrator, attribute, fit_calibrator

from test_attribute import CONFIG, MS, outcome, rollout


def manual(rollout_dict, value, **extra):
    """A curator's label on a rollout: value False records a failure."""
    return {
        "target_id": rollout_dict["rollout_id"],
        "target_type": "rollout",
        "value_type": "boolean",
        "value": value,
        "feedback_id": "01890000-0000-7000-8000-00000000f000",
        "tenant_id": "acme",
        "label_kind": "annotation",
        "metric_name": "teleop_takeover",
        "join_method": "manual",
        "join_confidence": 1.0,
        **extra,
    }


def test_class_shape():
    order = ["Capture", "Calibrator", "attribute", "attribute_mcap", "fit_calibrator", "doctor", "curate",
             "select_uploads"]
    assert {"Calibrator", "attribute", "fit_calibrator"} <= set(sorrelvex.__all__)
    assert sorrelvex.__all__ == [name for name in order if name in sorrelvex.__all__]
    assert repr(Calibrator) == "<class 'builtins.Calibrator'>"
    assert Calibrator.__text_signature__ is None
    assert "fit_calibrator" in Calibrator.__doc__
    assert fit_calibrator.__text_signature__ == "(feedbacks, rollouts, min_labels=4)"
    with pytest.raises(TypeError, match="^No constructor defined for Calibrator$"):
        Calibrator()
    with pytest.raises(TypeError):
        type("Sub", (Calibrator,), {})
    cal = fit_calibrator([], [])
    assert type(cal) is Calibrator
    with pytest.raises(AttributeError):
        cal.curves = {}


def test_empty_fit_calibrates_like_identity_under_its_own_version():
    rollouts = [rollout(1, 10_000 * MS), rollout(2, 10_500 * MS)]
    plain = attribute(CONFIG, rollouts, [outcome(1, 11_000 * MS)])["feedbacks"]
    fitted = attribute(CONFIG, rollouts, [outcome(1, 11_000 * MS)], calibrator=fit_calibrator([], []))["feedbacks"]
    assert [fb["join_confidence"] for fb in fitted] == [fb["join_confidence"] for fb in plain] == [0.75, 0.75]
    assert {fb["calibration_version"] for fb in plain} == {"calib-v1"}
    assert {fb["calibration_version"] for fb in fitted} == {"fitted-v1"}
    again = attribute(CONFIG, rollouts, [outcome(1, 11_000 * MS)], calibrator=None)["feedbacks"]
    assert {fb["calibration_version"] for fb in again} == {"calib-v1"}


def history():
    """Two temporal bindings with confidence 0.75 and 0.5: the curator confirms the
    first (a failure, as the binding said) and rejects the second."""
    rollouts = [rollout(1, 10_000 * MS), rollout(2, 20_000 * MS)]
    outcomes = [outcome(1, 10_500 * MS), outcome(2, 21_000 * MS)]
    feedbacks = attribute(CONFIG, rollouts, outcomes)["feedbacks"]
    assert [fb["join_confidence"] for fb in feedbacks] == [0.75, 0.5]
    labels = [manual(rollouts[0], False), manual(rollouts[1], True)]
    return rollouts, feedbacks + labels


def test_fitted_curve_calibrates_later_attribution():
    rollouts, feedbacks = history()
    cal = fit_calibrator(feedbacks, rollouts, min_labels=2)
    # Curve (0.5, 0.0), (0.75, 1.0): raw 0.9 -> 1.0, raw 0.6 -> 0.0, raw 0.25 -> 0.0.
    probe = [rollout(9, 0)]
    confidences = [
        attribute(CONFIG, probe, [outcome(1, mono)], calibrator=cal)["feedbacks"][0]["join_confidence"]
        for mono in (200 * MS, 800 * MS, 1_500 * MS)
    ]
    assert confidences == [1.0, 0.0, 0.0]
    # Another embodiment, letter case included, stays uncalibrated.
    other = attribute(CONFIG, [rollout(9, 0, embodiment="Arm")], [outcome(1, 800 * MS)], calibrator=cal)
    assert other["feedbacks"][0]["join_confidence"] == 0.6000000238418579
    # Explicit bindings are always certain.
    explicit = attribute(CONFIG, probe, [outcome(1, 10**12, explicit_rollout_id=probe[0]["rollout_id"])], calibrator=cal)
    assert explicit["feedbacks"][0]["join_confidence"] == 1.0
    # Too few labels per bucket: no curve.
    uncalibrated = fit_calibrator(feedbacks, rollouts)
    assert attribute(CONFIG, probe, [outcome(1, 800 * MS)], calibrator=uncalibrated)["feedbacks"][0][
        "join_confidence"] == 0.6000000238418579


def test_calibrator_is_shared_across_threads():
    rollouts, feedbacks = history()
    cal = fit_calibrator(feedbacks, rollouts, 0)
    results = []

    def work():
        results.append(attribute(CONFIG, [rollout(9, 0)], [outcome(1, 200 * MS)], calibrator=cal)["feedbacks"][0])

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [(fb["join_confidence"], fb["calibration_version"]) for fb in results] == [(1.0, "fitted-v1")] * 4


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        (([], []), {"min_labels": None}, TypeError, "argument 'min_labels': "),
        (([], [], "4"), {}, TypeError, "argument 'min_labels': "),
        (([], [], -1), {}, OverflowError, None),
        (([], [], 2**64), {}, OverflowError, None),
        (("x", []), {}, TypeError, "argument 'feedbacks': Can't extract `str` to `Vec`"),
        (([], [None]), {}, TypeError, "argument 'rollouts': 'NoneType' object cannot be converted to 'PyDict'"),
        (([],), {}, TypeError, "fit_calibrator() missing 1 required positional argument: 'rollouts'"),
        (([], [], 1, 2), {}, TypeError, "fit_calibrator() takes from 2 to 3 positional arguments but 4 were given"),
        # A bad feedback dict is reported before a bad rollout dict.
        (([{}], [{}]), {}, ValueError, "missing required field `target_id`"),
        (([], [{}]), {}, ValueError, "missing required field `tenant_id`"),
    ],
)
def test_fit_conversion_errors(args, kwargs, error, message):
    with pytest.raises(error) as raised:
        fit_calibrator(*args, **kwargs)
    assert type(raised.value) is error
    if message is None:
        assert "min_labels" not in str(raised.value)
    else:
        assert str(raised.value).startswith(message)


def test_min_labels_bounds_are_accepted():
    rollouts, feedbacks = history()
    for min_labels in (0, 2**64 - 1):
        assert type(fit_calibrator(feedbacks, rollouts, min_labels=min_labels)) is Calibrator
