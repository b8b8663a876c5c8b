"""Writes the release's archives byte for byte the same wherever and whenever they are made:
entries in name order, each with the time SOURCE_DATE_EPOCH, owner root, mode 0755 (programs
and folders) or 0644, no extra fields; gzip with no name and time 0.

  archive.py source OUT.tar.gz PREFIX EPOCH < git-archive.tar
      the tar that `git archive` wrote, rewritten so, under PREFIX/, with the file
      SOURCE_DATE_EPOCH added (a build outside git reads its dates from it)
  archive.py tar OUT.tar.gz PREFIX EPOCH ENTRY...
  archive.py zip OUT.zip EPOCH ENTRY...
      ENTRY is NAME=PATH (a program when PATH is executable) or NAME=dos:PATH, a text file
      that must be ASCII and is written with CR LF line ends
"""

import gzip
import io
import os
import sys
import tarfile
import time
import zipfile


def fail(message):
    sys.exit(f"archive.py: {message}")


def dos_text(path):
    data = open(path, "rb").read()
    if b"\r" in data or any(byte > 0x7E or (byte < 0x20 and byte != 0x0A) for byte in data):
        fail(f"{path}: not plain ASCII text with LF line ends")
    return data.replace(b"\n", b"\r\n")


def read_entries(arguments):
    """{name: (bytes, executable)} of NAME=PATH and NAME=dos:PATH."""
    entries = {}
    for argument in arguments:
        name, _, path = argument.partition("=")
        if not name or not path or name in entries:
            fail(f"bad or repeated entry {argument!r}")
        if path.startswith("dos:"):
            entries[name] = (dos_text(path[4:]), False)
        else:
            entries[name] = (open(path, "rb").read(), bool(os.stat(path).st_mode & 0o100))
    return entries


def folders_of(names):
    """Every folder above the names, each once."""
    folders = set()
    for name in names:
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            folders.add("/".join(parts[:depth]))
    return folders


def gzipped(data):
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, compresslevel=9, mtime=0) as f:
        f.write(data)
    return out.getvalue()


def write_tar(out_path, prefix, epoch, entries, links=None):
    """entries: {name: (bytes, executable)}; links: {name: target} symbolic links."""
    links = links or {}
    names = set(entries) | set(links)
    items = [(folder, "dir") for folder in folders_of(names)]
    items += [(name, "link" if name in links else "file") for name in names]
    items = [(f"{prefix}/{name}", name, kind) for name, kind in items] + [(prefix, None, "dir")]
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for path, name, kind in sorted(items):
            info = tarfile.TarInfo(path)
            info.mtime = epoch
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            if kind == "dir":
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                tar.addfile(info)
            elif kind == "link":
                info.type, info.mode, info.linkname = tarfile.SYMTYPE, 0o777, links[name]
                tar.addfile(info)
            else:
                data, executable = entries[name]
                info.size = len(data)
                info.mode = 0o755 if executable else 0o644
                tar.addfile(info, io.BytesIO(data))
    with open(out_path, "wb") as f:
        f.write(gzipped(raw.getvalue()))


def write_zip(out_path, epoch, entries):
    stamp = time.gmtime(epoch)[:6]
    items = [(folder + "/", None) for folder in folders_of(entries)]
    items += [(name, entries[name]) for name in entries]
    with zipfile.ZipFile(out_path, "w") as archive:
        for name, entry in sorted(items):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 0  # MS-DOS: attributes, not Unix modes
            if entry is None:
                info.external_attr = 0x10  # folder
                archive.writestr(info, b"")
            else:
                info.external_attr = 0x20  # archive bit, as DOS sets it
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, entry[0], compresslevel=9)


def source(out_path, prefix, epoch):
    entries, links = {}, {}
    with tarfile.open(fileobj=sys.stdin.buffer, mode="r|") as tar:
        for member in tar:
            if member.isdir():
                continue
            if member.issym():
                links[member.name] = member.linkname
            elif member.isfile():
                entries[member.name] = (tar.extractfile(member).read(), bool(member.mode & 0o100))
            else:
                fail(f"{member.name}: neither a file, a folder nor a symbolic link")
    if not entries:
        fail("git archive gave no files")
    if "SOURCE_DATE_EPOCH" in entries:
        fail("the sources hold a file SOURCE_DATE_EPOCH already")
    entries["SOURCE_DATE_EPOCH"] = (b"%d\n" % epoch, False)
    write_tar(out_path, prefix, epoch, entries, links)


def main(argv):
    if len(argv) == 4 and argv[0] == "source":
        source(argv[1], argv[2], int(argv[3]))
    elif len(argv) >= 5 and argv[0] == "tar":
        write_tar(argv[1], argv[2], int(argv[3]), read_entries(argv[4:]))
    elif len(argv) >= 4 and argv[0] == "zip":
        write_zip(argv[1], int(argv[2]), read_entries(argv[3:]))
    else:
        sys.exit(__doc__)
    os.chmod(argv[1], 0o644)


if __name__ == "__main__":
    main(sys.argv[1:])
