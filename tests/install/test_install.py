"""`make install` / `make uninstall` and an example job routine against the installed library,
from a fresh build of the tree (the tree's own build/ keeps its install record)."""

import gzip
import os
import pathlib
import re
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CMAKE = os.environ.get("CMAKE", "cmake")


def cmake(*args, env=None):
    return subprocess.run([CMAKE, *args], check=True, capture_output=True, text=True,
                          env=env, timeout=600)


@pytest.fixture(scope="module")
def build(tmp_path_factory):
    build = tmp_path_factory.mktemp("build")
    cmake("-S", str(ROOT), "-B", str(build), "-DEOFTRIM_TESTS=OFF", "-DCMAKE_BUILD_TYPE=Release")
    cmake("--build", str(build), "-j", str(os.cpu_count() or 2))
    return build


def install(build, prefix, destdir=None):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir is not None:
        env["DESTDIR"] = str(destdir)
    cmake("--install", str(build), "--prefix", str(prefix), env=env)


def uninstall(build):
    return cmake("--build", str(build), "--target", "uninstall")


def man_page(root):
    return gzip.decompress((root / "share/man/man1/eoftrim.1.gz").read_bytes()).decode()


@pytest.mark.parametrize("staged", [False, True], ids=["prefix", "destdir"])
def test_the_man_page_names_the_installed_readme(build, tmp_path, staged):
    prefix = pathlib.Path("/opt/eoftrim-test") if staged else tmp_path / "prefix"
    root = tmp_path / "stage" if staged else pathlib.Path("/")
    install(build, prefix, destdir=root if staged else None)
    installed = pathlib.Path(str(root) + str(prefix))
    page = man_page(installed)
    assert (installed / "share/doc/eoftrim/README.md").is_file()
    assert f"\n.I {prefix}/share/doc/eoftrim/README.md\n" in page
    assert "/usr/share/doc" not in page
    uninstall(build)


def test_the_installed_readme_links_only_files_installed_beside_it(build, tmp_path):
    prefix = tmp_path / "prefix"
    install(build, prefix)
    doc = prefix / "share/doc/eoftrim"
    targets = re.findall(r"\]\(([^)#:]+)\)", (doc / "README.md").read_text())
    assert "copyright" in targets
    assert [target for target in targets if not (doc / target).is_file()] == []
    uninstall(build)


def test_a_second_uninstall_has_nothing_to_remove_and_succeeds(build, tmp_path):
    prefix = tmp_path / "prefix"
    install(build, prefix)
    assert "Removing" in uninstall(build).stdout
    assert not (prefix / "bin/eoftrim").exists()
    again = uninstall(build)
    assert "nothing to remove" in again.stdout
    assert "Removing" not in again.stdout


def test_the_example_builds_without_googletest_and_greets_with_its_own_banner(build, tmp_path):
    prefix = tmp_path / "prefix"
    install(build, prefix)
    try:
        example = tmp_path / "example"
        cmake("-S", str(ROOT / "examples"), "-B", str(example), f"-DCMAKE_PREFIX_PATH={prefix}",
              "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON")
        cmake("--build", str(example))
        assert not (example / "greet_test").exists()
        done = subprocess.run(["setsid", "-w", str(example / "greet"), "Hi"], input=b"Ada\n",
                              capture_output=True, timeout=60)
        assert done.returncode == 0
        assert done.stdout.startswith(b"======= TOVAK Test Harness =======\r\n"
                                      b"Version 1.0   greet 1.0     Aug 90\r\n")
        assert b"Hi, Ada!" in done.stderr
    finally:
        uninstall(build)


def test_the_debian_copyright_carries_the_licence_of_license():
    copyright = (ROOT / "cmake/debian/copyright").read_text()
    licence = (ROOT / "LICENSE").read_text()
    assert licence.startswith("MIT License\n\nCopyright (c) 2026 the eoftrim developers\n")
    files, _, standalone = copyright.partition("\n\nLicense: Expat\n")
    assert "Files: *\nCopyright: 2026 the eoftrim developers\nLicense: Expat" in files
    text = "\n".join("" if line == " ." else line[1:] for line in standalone.splitlines())
    assert text.strip() == licence.split("\n\n", 2)[2].strip()
