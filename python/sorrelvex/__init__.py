"""sorrelvex: closes the loop between robots in the field and the training of their policies."""

from sorrelvex import _native
from sorrelvex._native import *  # noqa: F403

__all__ = list(_native.__all__)
