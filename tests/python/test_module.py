import importlib
import sys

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


def test_second_interpreter_is_refused():
    interpreters = pytest.importorskip("_xxsubinterpreters")
    interp = interpreters.create()
    try:
        with pytest.raises(interpreters.RunFailedError, match="ImportError"):
            interpreters.run_string(interp, "import sorrelvex._native")
    finally:
        interpreters.destroy(interp)
