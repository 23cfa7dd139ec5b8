"""Shared fixtures of the Python tests: the project's test images, the command line to
compare with, and a synthetic image with many regions."""

import os
import shutil
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
DATA = ROOT / "tests" / "data"


@pytest.fixture(scope="session")
def data():
    return DATA


@pytest.fixture(scope="session")
def lamp_path():
    return DATA / "clip_lamp.png"


@pytest.fixture(scope="session")
def lamp(lamp_path):
    import limn

    return limn.load_image(lamp_path)


@pytest.fixture(scope="session")
def cli():
    """The limn command line: $LIMN_CLI, else build/limn of the repository, else on PATH."""
    for candidate in (os.environ.get("LIMN_CLI"), ROOT / "build" / "limn", shutil.which("limn")):
        if candidate and os.access(candidate, os.X_OK):
            return str(candidate)
    pytest.skip("the limn command line is not built (set LIMN_CLI)")


def blocks(height, width, seed=1, levels=6, cell=2):
    """Deterministic RGB image of cell x cell blocks in levels^3 colours (many regions)."""
    rng = np.random.default_rng(seed)
    small = rng.integers(0, levels, (height // cell, width // cell, 3)) * (255 // (levels - 1))
    return np.ascontiguousarray(small.astype(np.uint8).repeat(cell, 0).repeat(cell, 1))


@pytest.fixture(scope="session")
def busy():
    return blocks(160, 200)


def assert_same(got, expected):
    """got == expected for long documents, reporting the first difference only (pytest's own
    diff of two large texts takes minutes)."""
    if got == expected:
        return
    n = min(len(got), len(expected))
    at = next((i for i in range(n) if got[i] != expected[i]), n)
    raise AssertionError(f"documents differ at {at} (lengths {len(got)}, {len(expected)}): "
                         f"{got[max(0, at - 60):at + 60]!r} != "
                         f"{expected[max(0, at - 60):at + 60]!r}")
