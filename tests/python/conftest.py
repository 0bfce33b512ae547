import uuid

import pytest


def _rollout(**fields):
    """A complete rollout dict as Capture.drain writes it, with `fields` merged in
    (a field given as ... is removed)."""
    d = {
        "tenant_id": "acme",
        "robot_id": "arm-1",
        "boot_id": str(uuid.uuid4()),
        "mono_ns": 1_000,
        "wall_ns": 1_700_000_000_000_000_000,
        "episode_id": str(uuid.uuid4()),
        "step_index": 0,
        "policy_version": "pv-1",
        "model_hash": "",
        "embodiment": "ur5",
        "task_id": "pick",
        "inference_us": 1200,
        "rollout_id": str(uuid.uuid4()),
    }
    d.update(fields)
    return {k: v for k, v in d.items() if v is not ...}


def _outcome(**fields):
    """A complete outcome dict, with `fields` merged in (... removes a field)."""
    d = {
        "tenant_id": "acme",
        "robot_id": "arm-1",
        "boot_id": str(uuid.uuid4()),
        "mono_ns": 2_000,
        "outcome_kind": "e_stop",
    }
    d.update(fields)
    return {k: v for k, v in d.items() if v is not ...}


@pytest.fixture
def rollout():
    return _rollout


@pytest.fixture
def outcome():
    return _outcome
