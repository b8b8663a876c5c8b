"""Local time on the C library the program is linked with: the clock probe's date and time
against Python's, for zones given by TZ and, with TZ unset, by /etc/localtime."""

import os
import pathlib
import re
import shutil
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PROBE = os.environ.get("CLOCK_PROBE", str(ROOT / "build" / "tests" / "clock_probe"))
ZONES = pathlib.Path("/usr/share/zoneinfo")


def local_fields(seconds, zone):
    """year, month, day, weekday (0 = Sunday), hour, minute, second in `zone`, per Python."""
    saved = os.environ.get("TZ")
    os.environ["TZ"] = zone
    time.tzset()
    try:
        t = time.localtime(seconds)
    finally:
        if saved is None:
            del os.environ["TZ"]
        else:
            os.environ["TZ"] = saved
        time.tzset()
    return (t.tm_year, t.tm_mon, t.tm_mday, (t.tm_wday + 1) % 7, t.tm_hour, t.tm_min,
            min(t.tm_sec, 59))


def probe(env, prefix=()):
    """Runs the probe without a terminal; its fields and the seconds before and after."""
    before = int(time.time())
    done = subprocess.run([*prefix, PROBE], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, start_new_session=True, timeout=30)
    after = int(time.time())
    assert done.returncode == 0, done
    found = re.search(rb"now ((?:\d+ ){8})\r\n", done.stderr)
    assert found, done.stderr
    fields = tuple(int(v) for v in found.group(1).split())
    return fields, before, after


def assert_local_time(fields, before, after, zone):
    *clock, hundredths = fields
    assert 0 <= hundredths <= 99
    # The probe read the clock between the two readings here.
    seen = [local_fields(s, zone) for s in range(before, after + 1)]
    assert tuple(clock) in seen, (fields, seen)


def without_tz():
    return {k: v for k, v in os.environ.items() if k != "TZ"}


# Whole hours, half and three-quarter hours, both hemispheres' summer time, a rule given in
# TZ itself, and a name that is no zone (UTC on both C libraries).
@pytest.mark.parametrize("zone", [
    "UTC", "Asia/Kolkata", "Asia/Kathmandu", "America/New_York", "Australia/Lord_Howe",
    ":Europe/Berlin", "EST5EDT,M3.2.0,M11.1.0", "<-0330>3:30", "Nowhere/Else",
])
def test_local_time_from_tz(zone):
    if re.fullmatch(r":?[A-Z][a-z]+/[A-Za-z_]+", zone) and zone != "Nowhere/Else":
        assert (ZONES / zone.lstrip(":")).exists(), f"{zone} needs tzdata"
    env = dict(without_tz(), TZ=zone)
    assert_local_time(*probe(env), zone)


def test_local_time_from_etc_localtime_when_tz_is_unset(tmp_path):
    """/etc/localtime is replaced, in a mount namespace of the probe's own, by a zone that is
    neither UTC nor this machine's."""
    zone = "Asia/Kathmandu"
    assert (ZONES / zone).exists(), f"{zone} needs tzdata"
    unshare = shutil.which("unshare")
    assert unshare, "unshare is needed (util-linux)"
    namespace = [unshare, "--mount"] if os.geteuid() == 0 else [unshare, "-rm"]
    script = 'mount --bind "$1" /etc/localtime && exec "$2"'
    check = subprocess.run([*namespace, "true"], capture_output=True)
    if check.returncode != 0:
        pytest.skip(f"no mount namespace here: {check.stderr.decode().strip()}")
    prefix = [*namespace, "sh", "-c", script, "sh", str((ZONES / zone).resolve())]
    fields, before, after = probe(without_tz(), prefix)
    assert_local_time(fields, before, after, zone)
    assert local_fields(before, zone)[4:6] != local_fields(before, "UTC")[4:6]
