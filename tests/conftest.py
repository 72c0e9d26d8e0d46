"""Shared test set-up.

Fonts: the session uses a fontconfig configuration of its own, naming a
temporary folder filled with a fixed set of faces, so that font resolution and
the fallback chain give the same results on every machine. It is set up at
import time, before the module's font database is first loaded.
"""

import atexit
import base64
import importlib.util
import io
import os
import re
import shutil
import struct
import tempfile
import textwrap
from pathlib import Path

import pytest

_DEJAVU = Path("/usr/share/fonts/truetype/dejavu")
_NOTO = Path("/usr/share/fonts/truetype/noto")

# (source, name in the test folder). No Arial, Helvetica or Liberation Sans:
# the body face must come from the built-in last resort.
TEST_FONTS = [
    (_DEJAVU / "DejaVuSans.ttf", "DejaVuSans.ttf"),
    (_DEJAVU / "DejaVuSans-Bold.ttf", "DejaVuSans-Bold.ttf"),
    (_DEJAVU / "DejaVuSans-Oblique.ttf", "DejaVuSans-Oblique.ttf"),
    (_DEJAVU / "DejaVuSans-BoldOblique.ttf", "DejaVuSans-BoldOblique.ttf"),
    (_DEJAVU / "DejaVuSans-ExtraLight.ttf", "DejaVuSans-ExtraLight.ttf"),
    (_DEJAVU / "DejaVuSansCondensed.ttf", "DejaVuSansCondensed.ttf"),
    (_NOTO / "NotoSansSymbols2-Regular.ttf", "NotoSansSymbols2-Regular.ttf"),
    # A family with a regular face only.
    (_NOTO / "NotoSansMath-Regular.ttf", "NotoSansMath-Regular.ttf"),
]
# Faces of other scripts (Debian's fonts-noto-core), copied when installed;
# the tests that need them skip otherwise.
SCRIPT_FONTS = {
    script: _NOTO / f"NotoSans{script}-Regular.ttf"
    for script in ("Arabic", "Hebrew", "Devanagari", "Bengali", "Tamil", "Thai")
}
# Damaged files in the host configuration: a truncated face (the only face of
# its family) and a file of garbage with a font name.
TRUNCATED_SOURCE = _NOTO / "NotoSansSymbols-Regular.ttf"
TRUNCATED_NAME = "NotoSansSymbols-Regular.ttf"
GARBAGE_NAME = "Broken-Regular.ttf"


def _truncated(data):
    """The file cut in the middle of its largest table: the table directory
    and the naming tables survive, so the host configuration still lists the
    face under its own family name."""
    num_tables = struct.unpack(">H", data[4:6])[0]
    records = [struct.unpack(">4sIII", data[12 + 16 * i : 28 + 16 * i]) for i in range(num_tables)]
    _tag, _sum, offset, length = max(records, key=lambda r: r[3])
    return data[: offset + length // 2]


def _setup_fonts():
    root = Path(tempfile.mkdtemp(prefix="qb-fonts-"))
    atexit.register(shutil.rmtree, root, ignore_errors=True)
    fonts = root / "fonts"
    fonts.mkdir()
    for src, name in TEST_FONTS:
        shutil.copyfile(src, fonts / name)
    for src in SCRIPT_FONTS.values():
        if src.exists():
            shutil.copyfile(src, fonts / src.name)
    (fonts / TRUNCATED_NAME).write_bytes(_truncated(TRUNCATED_SOURCE.read_bytes()))
    (fonts / GARBAGE_NAME).write_bytes(b"\x00\x01\x00\x00" + bytes(range(256)) * 8)
    conf = root / "fonts.conf"
    conf.write_text(
        '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n'
        f"<fontconfig><dir>{fonts}</dir><cachedir>{root / 'cache'}</cachedir></fontconfig>\n"
    )
    os.environ["FONTCONFIG_FILE"] = str(conf)
    os.environ.pop("FONTCONFIG_PATH", None)
    return fonts


TEST_FONT_DIR = _setup_fonts()


@pytest.fixture
def default_font_settings():
    """The process-wide font settings at their defaults before and after a test."""
    import _quorbane_core as qb

    qb.set_sans_serif([])
    qb.set_mathtext_fontset("sans")
    yield
    qb.set_sans_serif([])
    qb.set_mathtext_fontset("sans")


# ---- threads and workers ----


def borrow_conflict(work, poke, tries=20):
    """Runs `work` on another thread and calls `poke` on this one while it
    runs; returns the text of the first RuntimeError `poke` raises (None if
    none did in `tries` runs of `work`)."""
    import threading

    for _ in range(tries):
        t = threading.Thread(target=work)
        t.start()
        seen = None
        while t.is_alive() and seen is None:
            try:
                poke()
            except RuntimeError as e:
                seen = str(e)
        t.join()
        if seen is not None:
            return seen
    return None


def output_on_one_processor(code):
    """What `code` prints when run by a fresh interpreter confined to one
    processor (so the worker pool has a single thread), with the module and
    the test files importable."""
    import subprocess
    import sys

    import _quorbane_core

    here = os.path.dirname(__file__)
    script = (f"import os, sys\nos.sched_setaffinity(0, {{0}})\n"
              f"sys.path[:0] = [{os.path.dirname(_quorbane_core.__file__)!r}, {here!r}]\n{code}")
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout


def decode_png(data, mode="RGBA"):
    """The pixels of PNG bytes as a uint8 array (height, width[, channels]) in
    the Pillow `mode` ("RGBA", "RGB", "L")."""
    import numpy as np
    from PIL import Image

    return np.asarray(Image.open(io.BytesIO(data)).convert(mode))


# Runs `code` in a child whose address space is capped at what it uses after
# warming up (the worker pool started, the module loaded) plus `extra` bytes,
# and prints what the code prints followed by "ok", or the exception's type
# and text.
_CAPPED_CHILD = textwrap.dedent("""
    import resource, sys
    import _quorbane_core as qb

    def address_space():
        for line in open("/proc/self/status"):
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

    warm = qb.Scene(200, 200)
    warm.add_path([(0, 0), (200, 200)], stroke_color=(0, 0, 0, 255))
    warm.to_png(dpi=300)
    qb.hist2d([0.5] * 100000, [0.5] * 100000, 4, 4, 0, 1, 0, 1)
    cap = address_space() + int(sys.argv[1])
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    try:
        exec(sys.argv[2])
    except BaseException as e:
        print(type(e).__name__, e)
    else:
        print("ok")
""")


def svg_fonts(svg):
    """{family name: font bytes} of an SVG document's @font-face rules, in order."""
    return {
        m.group(1): base64.b64decode(m.group(2))
        for m in re.finditer(r"font-family:'([^']+)';src:url\(data:font/ttf;base64,([^)]*)\)", svg)
    }


def caller_error(exc, kind):
    """True when `exc` is the internal-invariant exception's subclass for
    invariants a call's own arguments break: also a `kind` (ValueError or
    MemoryError), so `except Exception` catches it, while handlers of the
    invariant class (a BaseException that is not an Exception) still match."""
    invariant = [c for c in type(exc).__mro__ if c.__name__ == "InternalError"]
    return (isinstance(exc, kind) and len(invariant) == 1 and issubclass(invariant[0], BaseException)
            and not issubclass(invariant[0], Exception))


def svg_texts(svg):
    """(xs, ys, family, size, text) of every text element of an SVG document."""
    out = []
    for m in re.finditer(
        r'<text x="([^"]*)" y="([^"]*)" font-family="\'([^\']+)\', sans-serif" font-size="([^"]*)"[^>]*>(.*?)</text>',
        svg,
    ):
        xs = [float(v) for v in m.group(1).split()]
        ys = [float(v) for v in m.group(2).split()]
        out.append((xs, ys, m.group(3), m.group(4), m.group(5)))
    return out


def postscript_name(font_bytes):
    """The PostScript name of the first face of a font file."""
    from fontTools.ttLib import TTFont

    return TTFont(io.BytesIO(font_bytes), lazy=True)["name"].getDebugName(6)


def load_script(name, path):
    """The Python file at `path` imported as module `name` (registered in
    sys.modules, where dataclasses look their module up)."""
    import sys

    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    sys.modules[name] = module
    found.loader.exec_module(module)
    return module


def run_capped(code, extra_mb):
    """What `code` prints (dedented, with the module as `qb`) in a child whose
    address space is capped at its warmed-up size plus `extra_mb` megabytes:
    its own output then "ok", or the exception's type and text."""
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", _CAPPED_CHILD, str(extra_mb << 20), textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout.strip()


# ---- sanitizer runs ----

# True when the module runs under AddressSanitizer (make test-sanitize preloads it).
UNDER_ASAN = "libasan" in Path("/proc/self/maps").read_text()


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "not_under_asan(reason): the test cannot run under AddressSanitizer (skipped there, with the reason)"
    )


def pytest_collection_modifyitems(config, items):
    if not UNDER_ASAN:
        return
    for item in items:
        mark = item.get_closest_marker("not_under_asan")
        if mark:
            reason = mark.kwargs.get("reason") or (mark.args[0] if mark.args else "not run under AddressSanitizer")
            item.add_marker(pytest.mark.skip(reason=reason))
