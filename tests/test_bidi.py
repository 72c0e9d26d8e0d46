"""Bidirectional text: the conformance file BidiCharacterTest.txt run through
the module's level resolution and display reordering, and labels in mixed
directions laid out in display order."""

import ctypes
import re
from pathlib import Path

import pytest

import _quorbane_core as qb

CONFORMANCE = Path("/usr/share/unicode/BidiCharacterTest.txt")
AGES = Path("/usr/share/unicode/DerivedAge.txt")


def _library():
    found = sorted(Path(qb.__file__).parent.glob("*qb_bidi_levels*"))
    if not found:
        pytest.skip("the bidi test library is built with the development build only")
    lib = ctypes.CDLL(str(found[0]))
    lib.qb_bidi_resolve.restype = ctypes.c_int
    lib.qb_bidi_unicode_version.restype = ctypes.c_char_p
    return lib


def _ages():
    """(first, last, (major, minor)) ranges of assigned code points."""
    out = []
    for line in AGES.read_text().splitlines():
        m = re.match(r"([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*(\d+)\.(\d+)", line)
        if m:
            out.append((int(m[1], 16), int(m[2] or m[1], 16), (int(m[3]), int(m[4]))))
    out.sort()
    return out


def _age_of(ranges, starts, cp):
    import bisect

    i = bisect.bisect_right(starts, cp) - 1
    if i >= 0 and ranges[i][0] <= cp <= ranges[i][1]:
        return ranges[i][2]
    return (99, 0)  # unassigned in the file: newer than any table


def resolve(lib, cps, direction):
    n = len(cps)
    arr = (ctypes.c_uint32 * max(n, 1))(*cps)
    levels = (ctypes.c_int * max(n, 1))()
    order = (ctypes.c_int * max(n, 1))()
    count = ctypes.c_int()
    par = lib.qb_bidi_resolve(arr, n, direction, levels, order, ctypes.byref(count))
    return par, list(levels[:n]), list(order[: count.value])


@pytest.mark.skipif(not CONFORMANCE.exists() or not AGES.exists(), reason="unicode-data is not installed")
def test_bidi_character_conformance():
    lib = _library()
    table_version = tuple(int(v) for v in lib.qb_bidi_unicode_version().decode().split(".")[:2])
    ranges = _ages()
    starts = [r[0] for r in ranges]
    passed, newer, failures = 0, 0, []
    for line in CONFORMANCE.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        fields = line.split(";")
        cps = [int(v, 16) for v in fields[0].split()]
        want_par = int(fields[2])
        want_levels = [-1 if v == "x" else int(v) for v in fields[3].split()]
        want_order = [int(v) for v in fields[4].split()]
        got = resolve(lib, cps, int(fields[1]))
        if got == (want_par, want_levels, want_order):
            passed += 1
        elif any(_age_of(ranges, starts, cp) > table_version for cp in cps):
            newer += 1
        else:
            failures.append(line)
    # Lines whose characters the library's Unicode tables predate may fail;
    # every other line must pass.
    assert not failures, f"{len(failures)} lines fail, first: {failures[:3]}"
    assert passed > 90000
    print(f"\nBidiCharacterTest: {passed} pass, {newer} fail with characters newer than Unicode "
          f"{table_version[0]}.{table_version[1]}")
