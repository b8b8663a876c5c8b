"""Unpacks each archive of a release and runs what it holds (dist-check's second half).

  check.py DIST REPO
      DIST: the release folder; REPO: the git checkout it was made from (its HEAD)

The Linux programs on a sample, EOFTRIM.COM in DOSBox (tests/dos/dosbox.py), eoftrim.exe
under wine in a private prefix (tests/windows/conftest.py); the source archive against the
commit, the Debian package's members. Any difference fails, with what was found.
"""

import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = (ROOT / "samples" / "letter.txt").read_bytes()
Z = b"\x1a"
SUCCESS = b"EOF removed sucessfully"


class Release:
    def __init__(self, dist):
        self.dist = pathlib.Path(dist)
        self.version = (ROOT / "VERSION").read_text().strip()
        self.name = f"eoftrim-{self.version}"
        self.epoch = None
        self.banner = (b"======= TOVAK Test Harness =======\r\nVersion 1.0   eoftrim "
                       + self.version.encode() + b"   Aug 90\r\n" + b"-" * 34 + b"\r\n")


failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)
    return condition


def is_dos_text(data):
    return (all(0x20 <= b <= 0x7E or b in (0x0D, 0x0A) for b in data)
            and data.count(b"\r\n") == data.count(b"\n") == data.count(b"\r") and data.endswith(b"\r\n"))


def check_tar_members(path, members, epoch):
    """Owners, times and modes as the release promises them."""
    for member in members:
        mode_ok = member.mode == (0o755 if member.isdir() or member.mode & 0o100 else 0o644)
        if not (member.uid == member.gid == 0 and member.mtime == epoch and mode_ok):
            return check(False, f"{path.name}: {member.name} is {member.uid}:{member.gid} "
                                f"{oct(member.mode)} at {member.mtime}")
    return check(True, f"{path.name}: every entry root's, {epoch}, 0755 or 0644")


def check_source(release, repo):
    path = release.dist / f"{release.name}.tar.gz"
    epoch = int(subprocess.run(["git", "-C", repo, "log", "-1", "--format=%ct"], check=True,
                               capture_output=True, text=True).stdout)
    release.epoch = epoch
    with tarfile.open(path) as tar:
        members = tar.getmembers()
        files = {m.name: (tar.extractfile(m).read(), m.mode) for m in members if m.isfile()}
    check_tar_members(path, members, epoch)
    prefix = release.name + "/"
    check(all(m.name == release.name or m.name.startswith(prefix) for m in members),
          f"{path.name}: everything under {prefix}")
    check(files.pop(prefix + "SOURCE_DATE_EPOCH", (b"", 0))[0] == b"%d\n" % epoch,
          f"{path.name}: SOURCE_DATE_EPOCH holds the commit's time, {epoch}")
    listing = subprocess.run(["git", "-C", repo, "ls-tree", "-r", "-z", "HEAD"], check=True,
                             capture_output=True).stdout.split(b"\0")
    blobs = {}
    for line in filter(None, listing):
        meta, name = line.split(b"\t", 1)
        mode, _, sha = meta.split()
        blobs[prefix + name.decode()] = (mode, sha)
    check(sorted(files) == sorted(n for n, (m, _) in blobs.items() if m != b"120000"),
          f"{path.name}: the files of HEAD, no more, no fewer")
    batch = subprocess.run(["git", "-C", repo, "cat-file", "--batch"], check=True,
                           capture_output=True,
                           input=b"".join(blobs[n][1] + b"\n" for n in sorted(files) if n in blobs))
    stream, differ = io.BytesIO(batch.stdout), []
    for name in sorted(files):
        if name not in blobs:
            continue
        size = int(stream.readline().split()[2])
        blob = stream.read(size)
        stream.read(1)
        executable = blobs[name][0] == b"100755"
        if files[name][0] != blob or bool(files[name][1] & 0o100) != executable:
            differ.append(name)
    check(not differ, f"{path.name}: every file's bytes and executable bit as committed "
                      f"(differ: {differ[:5]})")


def run_detached(command, cwd):
    return subprocess.run(["setsid", "-w", *command], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)


def check_linux(release, work):
    path = release.dist / f"{release.name}-linux-x86_64.tar.gz"
    top = f"{release.name}-linux-x86_64"
    with tarfile.open(path) as tar:
        members = tar.getmembers()
        check_tar_members(path, members, release.epoch)
        expected = [top] + [f"{top}/{n}" for n in ("LICENSE", "README.md", "eoftrim",
                                                   "eoftrim-each", "eoftrim-each.1", "eoftrim.1")]
        check([m.name for m in members] == expected, f"{path.name}: holds {expected[1:]}")
        tar.extractall(work)
    folder = work / top
    for program in ("eoftrim", "eoftrim-each"):
        kind = subprocess.run(["file", "-b", str(folder / program)], capture_output=True,
                              text=True).stdout
        check("statically linked" in kind and "x86-64" in kind, f"{program}: {kind.strip()}")
    (work / "letter.txt").write_bytes(SAMPLE)
    done = run_detached([str(folder / "eoftrim"), "letter.txt"], work)
    check(done.returncode == 0 and done.stdout.startswith(release.banner)
          and done.stderr.startswith(SUCCESS) and (work / "letter.txt").read_bytes() == SAMPLE[:-1],
          f"eoftrim letter.txt: code {done.returncode}, {done.stdout[:72]!r}, {done.stderr!r}")
    (work / "one.txt").write_bytes(b"one" + Z)
    (work / "two.txt").write_bytes(b"two")
    done = run_detached([str(folder / "eoftrim-each"), "one.txt", "two.txt"], work)
    check(done.returncode == 0
          and done.stdout == b"one.txt: EOF removed sucessfully\ntwo.txt: No EOF marker found\n"
          and (work / "one.txt").read_bytes() == b"one",
          f"eoftrim-each one.txt two.txt: code {done.returncode}, {done.stdout!r}")


def zip_entries(path, expected):
    with zipfile.ZipFile(path) as archive:
        check(archive.testzip() is None, f"{path.name}: every entry's CRC")
        infos = archive.infolist()
        check([i.filename for i in infos] == expected, f"{path.name}: holds {expected}")
        check(all(not i.extra and i.date_time == infos[0].date_time for i in infos),
              f"{path.name}: one time for all, {infos[0].date_time}, no extra fields")
        return {i.filename: archive.read(i) for i in infos}


def check_windows(release, work):
    path = release.dist / f"{release.name}-windows-x64.zip"
    entries = zip_entries(path, ["LICENSE.TXT", "README.TXT", "eoftrim-each.exe", "eoftrim.exe"])
    for name in ("LICENSE.TXT", "README.TXT"):
        check(is_dos_text(entries.get(name, b"")), f"{path.name}: {name} is ASCII with CR LF")
    programs = work / "windows"
    programs.mkdir()
    for program in ("eoftrim.exe", "eoftrim-each.exe"):
        exe = entries.get(program, b"")
        pe = int.from_bytes(exe[0x3C:0x40], "little")
        check(exe[pe:pe + 4] == b"PE\0\0" and exe[pe + 8:pe + 12] == b"\0" * 4,
              f"{program}: a PE image with no link time in its header")
        (programs / program).write_bytes(exe)
    os.environ["EOFTRIM_WINDOWS_DIR"] = str(programs)
    sys.path.insert(0, str(ROOT / "tests" / "windows"))
    from conftest import Wine  # noqa: E402  (reads EOFTRIM_WINDOWS_DIR)
    home = pathlib.Path(tempfile.mkdtemp(prefix="eoftrim-dist-wine-", dir="/tmp"))
    try:
        home.chmod(0o755)
        wine = Wine(home, programs=("eoftrim.exe", "eoftrim-each.exe"))
        wine.boot()
        try:
            folder = home / "work"
            folder.mkdir()
            (folder / "letter.txt").write_bytes(SAMPLE)
            result = wine.run(["letter.txt"], folder)
            (folder / "LETTER2.TXT").write_bytes(SAMPLE)
            each = wine.run(["*.TXT"], folder, "eoftrim-each.exe")
        finally:
            wine.stop()
        check(result.code == 0 and result.stdout.startswith(release.banner)
              and result.screen.startswith(SUCCESS)
              and (folder / "letter.txt").read_bytes() == SAMPLE[:-1],
              f"wine eoftrim.exe letter.txt: code {result.code}, {result.stdout[:72]!r}, "
              f"{result.screen!r}")
        check(each.code == 0 and each.stdout == b"letter.txt: No EOF marker found\r\n"
              b"LETTER2.TXT: EOF removed sucessfully\r\n"
              and (folder / "LETTER2.TXT").read_bytes() == SAMPLE[:-1],
              f"wine eoftrim-each.exe *.TXT: code {each.code}, {each.stdout!r}")
    finally:
        shutil.rmtree(home, ignore_errors=True)


def check_dos(release, work):
    path = release.dist / ("EOFTR" + release.version.replace(".", "") + ".ZIP")
    check(re.fullmatch(r"[A-Z0-9]{1,8}\.ZIP", path.name) is not None, f"{path.name}: an 8.3 name")
    entries = zip_entries(path, ["APPINFO/", "APPINFO/EOFTRIM.LSM", "EOFEACH.COM", "EOFTRIM.COM",
                                 "EOFTRIM.TXT", "LICENSE.TXT"])
    check(all(re.fullmatch(r"([A-Z0-9]{1,8}(\.[A-Z0-9]{1,3})?/)*[A-Z0-9]{1,8}(\.[A-Z0-9]{1,3})?/?",
                           name) for name in entries), f"{path.name}: 8.3 names in capitals")
    for name in ("APPINFO/EOFTRIM.LSM", "EOFTRIM.TXT", "LICENSE.TXT"):
        check(is_dos_text(entries.get(name, b"")), f"{path.name}: {name} is ASCII with CR LF")
    lsm = entries.get("APPINFO/EOFTRIM.LSM", b"").decode("ascii", "replace").split("\r\n")
    check(lsm[0] == "Begin3" and f"Version:        {release.version}" in lsm and "End" in lsm,
          f"{path.name}: the LSM is a Begin3 record of version {release.version}")
    sys.path.insert(0, str(ROOT / "tests" / "dos"))
    import dosbox  # noqa: E402
    com = work / "EOFTRIM.COM"
    com.write_bytes(entries.get("EOFTRIM.COM", b""))
    drive = dosbox.boot([com], {"LETTER.TXT": SAMPLE},
                        ["EOFTRIM LETTER.TXT >OUT.TXT", "CALL RC.BAT RC.TXT"])
    try:
        code = (drive / "RC.TXT").read_text().strip()
        stdout = (drive / "OUT.TXT").read_bytes()
        letter = (drive / "LETTER.TXT").read_bytes()
    finally:
        dosbox.remove(drive)
    check(code == "0" and stdout.startswith(release.banner) and letter == SAMPLE[:-1],
          f"EOFTRIM.COM LETTER.TXT in DOSBox: code {code}, {stdout[:72]!r}")


def check_deb(release, work):
    path = release.dist / f"eoftrim_{release.version}_amd64.deb"
    field = subprocess.run(["dpkg-deb", "-f", str(path), "Version"], capture_output=True,
                           text=True).stdout.strip()
    check(field == release.version, f"{path.name}: Version {field}")
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(path)], check=True,
                          capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        members = tar.getmembers()
    wrong = [f"{m.name} {oct(m.mode)}" for m in members
             if m.uid or m.gid or (m.isdir() and m.mode != 0o755)]
    check(not wrong, f"{path.name}: folders 0755 and everything root's (else: {wrong[:5]})")


def main(dist, repo):
    release = Release(dist)
    with tempfile.TemporaryDirectory(prefix="eoftrim-dist-") as scratch:
        scratch = pathlib.Path(scratch)
        for name, step in (("source", check_source), ("linux", check_linux), ("dos", check_dos),
                           ("windows", check_windows), ("deb", check_deb)):
            work = scratch / name
            work.mkdir()
            if step is check_source:
                step(release, repo)
            else:
                step(release, work)
    if failures:
        sys.exit(f"dist-check: {len(failures)} failed:\n  " + "\n  ".join(failures))


if __name__ == "__main__":
    main(*sys.argv[1:])
