#!/usr/bin/python3
"""The conformance job (CONFORM.COM) in DOSBox, compared with tests/conformance/expected.txt.

  conformance.py --dos-dir DIR [--keep DIR]

One boot: conform.py makes the table's fixtures in the mounted folder (the read-only file is
read-only for the unprivileged user DOSBox runs as when started as root), the job runs with
the table's words and standard output redirected, then SCRDUMP reads the text page back. The
return code, the output, the screen (its rows down to the last that is not blank, then
"cursor ROW COLUMN") and the host clock around the boot go to `conform.py compare`, whose
status is this script's. --keep copies what the run left into DIR, for a look at it.
"""

import argparse
import datetime
import pathlib
import shutil
import subprocess
import sys
import tempfile

import dosbox

HERE = pathlib.Path(__file__).resolve().parent
CONFORM = HERE.parent / "conformance" / "conform.py"


def grid(dump):
    lines, (row, column) = dosbox.screen(dump)
    while lines and not lines[-1]:
        lines.pop()
    return b"".join(line + b"\n" for line in lines) + b"cursor %d %d\n" % (row, column)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dos-dir", required=True, type=pathlib.Path)
    parser.add_argument("--keep", type=pathlib.Path)
    args = parser.parse_args(argv)

    with tempfile.TemporaryDirectory() as scratch:
        fixtures = pathlib.Path(scratch) / "c"
        made = subprocess.run([sys.executable, str(CONFORM), "fixtures", str(fixtures)],
                              capture_output=True, check=True, text=True)
        commands = ["CLS", f"CONFORM {made.stdout.strip()} >OUT", "CALL RC RC",
                    "SCRDUMP SCREEN"]
        programs = [args.dos_dir / f"{name}.COM" for name in ("CONFORM", "SCRDUMP")]
        before = datetime.datetime.now()
        drive = dosbox.boot(programs, {}, commands, read_only=("RO.TXT",),
                            prepare=lambda drive: shutil.copytree(fixtures, drive))
        after = datetime.datetime.now()
    try:
        screen = drive / "SCREEN.TXT"
        screen.write_bytes(grid((drive / "SCREEN").read_bytes()))
        compare = [sys.executable, str(CONFORM), "compare", "--platform", "dos",
                   "--stdout", str(drive / "OUT"), "--screen", str(screen),
                   "--exit-code", (drive / "RC").read_text().strip(),
                   "--clock-before", before.isoformat(), "--clock-after", after.isoformat()]
        status = subprocess.run(compare).returncode
        if args.keep:
            shutil.rmtree(args.keep, ignore_errors=True)
            shutil.copytree(drive, args.keep)
        return status
    finally:
        dosbox.remove(drive)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
