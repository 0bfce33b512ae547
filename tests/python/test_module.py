import importlib
import sys
import threading

import pytest

import sorrelvex
from sorrelvex import _native


def test_reimport_gives_the_same_module():
    first = sys.modules.pop("sorrelvex._native")
    again = importlib.import_module("sorrelvex._native")
    assert again is first
    sys.modules["sorrelvex._native"] = first


def test_package_reexports_the_surface():
    assert sorrelvex.__all__ == _native.__all__
    for name in _native.__all__:
        assert getattr(sorrelvex, name) is getattr(_native, name)


def import_in_legacy_subinterpreter():
    """The error text of importing the module in a new legacy-style interpreter, where
    CPython lets single-phase modules load and the module's own binding must refuse."""
    if sys.version_info >= (3, 13):
        import _interpreters

        interp = _interpreters.create("legacy")
        try:
            error = _interpreters.run_string(interp, "import sorrelvex._native")
            return f"{error.type.__name__}: {error.msg}" if error else None
        finally:
            _interpreters.destroy(interp)
    import _xxsubinterpreters

    interp = _xxsubinterpreters.create(isolated=False)
    try:
        _xxsubinterpreters.run_string(interp, "import sorrelvex._native")
        return None
    except _xxsubinterpreters.RunFailedError as error:
        return str(error)
    finally:
        _xxsubinterpreters.destroy(interp)


def test_second_interpreter_is_refused():
    error = import_in_legacy_subinterpreter()
    assert error is not None and "ImportError" in error and "sub-interpreters" in error


REGISTRATION_ORDER = ["Capture", "Calibrator", "attribute", "attribute_mcap", "fit_calibrator",
                      "doctor", "curate", "select_uploads"]


def test_all_lists_what_is_registered_in_registration_order():
    assert "Capture" in _native.__all__
    assert _native.__all__ == [name for name in REGISTRATION_ORDER if name in _native.__all__]


def test_capture_class_object():
    Capture = _native.Capture
    assert repr(Capture) == "<class 'builtins.Capture'>"
    assert Capture.__module__ == "builtins"
    assert Capture.__text_signature__ == "(tenant_id, robot_id, capacity)"
    assert Capture.__doc__.startswith("On-robot capture handle for one robot.")
    signatures = {name: getattr(Capture, name).__text_signature__
                  for name in ("register_context", "log_step", "dropped", "drain")}
    assert signatures == {
        "register_context": "($self, policy_version, model_hash, embodiment, task_id)",
        "log_step": "($self, episode_id, step_index, ctx, inference_us)",
        "dropped": "($self)",
        "drain": "($self)",
    }
    with pytest.raises(TypeError):
        type("Derived", (Capture,), {})
    capture = Capture("acme", "robot-7", 1)
    with pytest.raises(AttributeError):
        capture.note = 1
    assert not hasattr(capture, "__dict__")


def test_a_fault_raises_panic_exception_past_except_exception():
    capture = _native.Capture("acme", "robot-7", 1)
    caught = []

    def touch():
        try:
            capture.dropped()
        except Exception:  # noqa: BLE001 - must not catch it
            caught.append("Exception")
        except BaseException as error:
            caught.append(error)

    thread = threading.Thread(target=touch)
    thread.start()
    thread.join()
    (error,) = caught
    assert type(error).__name__ == "PanicException"
    assert type(error).__bases__ == (BaseException,)
    assert error.args == ("_native::Capture is unsendable, but sent to another thread",)
