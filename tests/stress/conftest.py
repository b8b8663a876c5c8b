import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def program():
    path = os.environ.get("EOFTRIM") or str(ROOT / "build" / "eoftrim")
    assert os.access(path, os.X_OK), f"no program at {path}: build it, or set EOFTRIM"
    return path
