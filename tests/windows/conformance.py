#!/usr/bin/python3
"""The conformance job on the Win32 backend: conformance.exe under wine, in a private prefix
of its own, on the fixtures of tests/conformance/expected.txt, compared with that table by
conform.py. Run without a console, so the screen is standard error. As root, wine runs as
"nobody", for whom the read-only fixture is read-only."""

import datetime
import pathlib
import shutil
import subprocess
import sys
import tempfile

from conftest import Wine

CONFORM = pathlib.Path(__file__).resolve().parents[1] / "conformance" / "conform.py"


def main():
    home = pathlib.Path(tempfile.mkdtemp(prefix="eoftrim-wine-conformance-", dir="/tmp"))
    try:
        home.chmod(0o755)
        wine = Wine(home, ["conformance.exe"])
        work = home / "work"
        words = subprocess.run([sys.executable, str(CONFORM), "fixtures", str(work)],
                               check=True, capture_output=True, text=True).stdout.split()
        wine.boot()
        try:
            before = datetime.datetime.now()
            result = wine.run(words, work, "conformance.exe")
            after = datetime.datetime.now()
        finally:
            wine.stop()
        (home / "stdout").write_bytes(result.stdout)
        (home / "screen").write_bytes(result.screen)
        return subprocess.run([sys.executable, str(CONFORM), "compare", "--platform", "windows",
                               "--stdout", str(home / "stdout"), "--screen", str(home / "screen"),
                               "--exit-code", str(result.code),
                               "--clock-before", before.isoformat(),
                               "--clock-after", after.isoformat()]).returncode
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
