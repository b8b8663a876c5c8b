"""The shell recipes of the README, run as written, and the same recipes in the man page."""

import os
import re
import subprocess

import pytest

from conftest import PROGRAM, ROOT, read_until_closed, take_standard_input_as_terminal

Z = b"\x1a"
RECIPES = dict(re.findall(r"<!-- recipe: ([\w-]+) -->\n```sh\n(.*?)```",
                          (ROOT / "README.md").read_text(), re.S))


def man_examples():
    page = (ROOT / "eoftrim.1").read_text()
    blocks = re.findall(r"^\.EX\n(.*?)^\.EE\n", page, re.S | re.M)
    return [block.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\")
            for block in blocks]


@pytest.mark.parametrize("name", ["outcome", "message", "every-marker", "many-files"])
def test_the_man_page_shows_the_readme_recipe(name):
    assert name in RECIPES, f"the README has no recipe {name}"
    assert RECIPES[name] in man_examples()


def run_recipe(name, cwd, file=None):
    """Runs recipe `name` with $f set, under a pseudo-terminal that is the controlling
    terminal. Returns the exit status, standard output, standard error and the terminal."""
    assert os.path.basename(PROGRAM) == "eoftrim"
    env = dict(os.environ, PATH=os.path.dirname(PROGRAM) + os.pathsep + os.environ["PATH"])
    master, slave = os.openpty()
    process = subprocess.Popen(["/bin/sh", "-c", 'f=$1\n' + RECIPES[name], "sh", file or ""],
                               cwd=cwd, env=env, stdin=slave, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE,
                               preexec_fn=take_standard_input_as_terminal)
    os.close(slave)
    terminal = read_until_closed(master)
    stdout, stderr = process.communicate(timeout=60)
    os.close(master)
    return process.returncode, stdout.decode(), stderr.decode(), terminal


@pytest.mark.parametrize(
    "before, after, stdout, stderr",
    [
        (b"text" + Z, b"text", "f.txt: marker removed\n", ""),
        (b"text", b"text", "f.txt: no marker\n", ""),
        (None, None, "", "f.txt: failed, DOS error code 2\n"),
    ],
    ids=["marker", "no-marker", "missing"],
)
def test_the_outcome_recipe_tells_removed_from_no_marker(tmp_path, before, after, stdout,
                                                         stderr):
    if before is not None:
        (tmp_path / "f.txt").write_bytes(before)
    code, out, err, terminal = run_recipe("outcome", tmp_path, "f.txt")
    assert (out, err) == (stdout, stderr)
    assert terminal == b"", "nothing of the run reaches the terminal"
    if after is not None:
        assert (tmp_path / "f.txt").read_bytes() == after


@pytest.mark.parametrize("before, message", [(b"x" + Z, "EOF removed sucessfully"),
                                             (b"x", "No EOF marker found")])
def test_the_message_recipe_captures_the_message(tmp_path, before, message):
    (tmp_path / "f.txt").write_bytes(before)
    code, out, err, terminal = run_recipe("message", tmp_path, "f.txt")
    assert (code, out, terminal) == (0, f"f.txt: {message}\n", b"")


@pytest.mark.parametrize("markers", [0, 1, 3])
def test_the_every_marker_recipe_removes_every_trailing_marker(tmp_path, markers):
    data = b"a" + Z + b"b\r\n"
    (tmp_path / "f.txt").write_bytes(data + Z * markers)
    code, out, err, terminal = run_recipe("every-marker", tmp_path, "f.txt")
    assert (code, terminal) == (0, b"")
    assert (tmp_path / "f.txt").read_bytes() == data


def test_the_many_files_recipes_treat_every_file(tmp_path):
    # Each of the two lines removes one marker from every file it finds.
    names = ["a.txt", "b.txt", "sub/c.txt", "sub/deeper/d.txt"]
    for name in names:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(name.encode() + Z * 3)
    (tmp_path / "none.txt").write_bytes(b"no marker")
    (tmp_path / "other.bin").write_bytes(b"bin" + Z)
    code, out, err, terminal = run_recipe("many-files", tmp_path)
    assert code == 0
    for name in names:
        assert (tmp_path / name).read_bytes() == name.encode() + Z
    assert (tmp_path / "none.txt").read_bytes() == b"no marker"
    assert (tmp_path / "other.bin").read_bytes() == b"bin" + Z
