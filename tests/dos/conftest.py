"""The DOS programs under test, from $EOFTRIM_DOS_DIR (else build/dos)."""

import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.append(str(pathlib.Path(__file__).resolve().parent.parent))

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOS_DIR = pathlib.Path(os.environ.get("EOFTRIM_DOS_DIR", str(ROOT / "build" / "dos")))


def program(name):
    return DOS_DIR / f"{name}.COM"


def image(name):
    """The linked program before it was packed."""
    return DOS_DIR / "unpacked" / f"{name}.COM"
