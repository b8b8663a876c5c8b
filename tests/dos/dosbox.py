"""Runs DOS programs in DOSBox: one boot for a whole batch of commands.

`boot(programs, files, commands)` copies the programs and the files into a fresh folder,
mounts it as C:, runs the commands from a batch file and returns the folder afterwards.
`RC name` (a batch file of ours) records the return code of the command before it in the
file `name`, and `SCRDUMP name` the text page and the cursor.
"""

import os
import pathlib
import shutil
import subprocess
import tempfile

DOSBOX = shutil.which("dosbox") or "/usr/bin/dosbox"
UNPRIVILEGED = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def _return_code_batch():
    """IF ERRORLEVEL n is true for codes of n and above: a binary search over 0..255."""
    lines = ["@ECHO OFF"]

    def node(low, high):
        label = f"N{low}_{high}"
        if low == high:
            lines.extend([f":{label}", f"ECHO {low}>%1", "GOTO END"])
            return label
        middle = (low + high + 1) // 2
        upper, lower = f"N{middle}_{high}", f"N{low}_{middle - 1}"
        lines.extend([f":{label}", f"IF ERRORLEVEL {middle} GOTO {upper}", f"GOTO {lower}"])
        node(middle, high)
        node(low, middle - 1)
        return label

    node(0, 255)
    lines.append(":END")
    return "\r\n".join(lines) + "\r\n"


def boot(programs, files, commands, read_only=(), timeout=30, prepare=None):
    """programs: host paths of .COM files; files: {DOS name: bytes}; commands: batch lines.
    read_only: names made read-only on the host side (DOSBox then refuses to write them).
    prepare: called with the drive's folder, not yet created, to make it and its files."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="dosbox-"))
    drive = folder / "c"
    if prepare:
        prepare(drive)
    else:
        drive.mkdir()
    for program in programs:
        shutil.copy(program, drive / pathlib.Path(program).name)
    for name, data in files.items():
        path = drive / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    (drive / "RC.BAT").write_bytes(_return_code_batch().encode())
    batch = ["@ECHO OFF", *commands]
    (drive / "RUN.BAT").write_bytes(("\r\n".join(batch) + "\r\n").encode())
    for name in read_only:
        (drive / name).chmod(0o444)
    conf = folder / "dosbox.conf"
    conf.write_text(
        "[sdl]\nusescancodes=false\n"
        "[dosbox]\nmemsize=4\n"
        "[cpu]\ncore=normal\ncycles=max\n"
        "[mixer]\nnosound=true\n"
        "[speaker]\npcspeaker=false\n"
        "[autoexec]\n"
        f"mount c {drive}\nc:\ncall RUN.BAT\nexit\n"
    )
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=str(folder))
    prefix = []
    if os.geteuid() == 0:
        # As root the host ignores the read-only mode, so DOSBox runs as nobody.
        subprocess.run(["chown", "-R", "nobody:nogroup", str(folder)], check=True)
        for name in read_only:
            (drive / name).chmod(0o444)
        prefix = UNPRIVILEGED
    subprocess.run(
        [*prefix, DOSBOX, "-conf", str(conf), "-exit"],
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        timeout=timeout,
        check=True,
    )
    return drive


def remove(drive):
    """Removes what boot left behind: the drive's folder and DOSBox's configuration."""
    shutil.rmtree(drive.parent, ignore_errors=True)


def screen(dump):
    """The 25 lines of a SCRDUMP file (characters only, trailing blanks cut) and the
    cursor as (row, column)."""
    page = dump[: 80 * 25 * 2]
    chars = page[0::2]
    lines = [chars[row * 80 : (row + 1) * 80].rstrip(b" \0") for row in range(25)]
    return lines, (dump[4001], dump[4000])
