"""One fuzz batch, run in a child process by run.py.

Makes `--calls` random calls (mode "api": every function and method; "math":
math labels; "font": text calls with mutated font files in the host font
folder; "threads": the api calls from three threads at once on shared scenes), judges each exception and output, and writes what it finds as JSON
lines to `--findings`. Before each call its source line is appended to
`--journal`, so that a crash or hang can be replayed from that file.
"""

import argparse
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import warnings
import xml.etree.ElementTree as ET
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import fontmut  # noqa: E402
import gen  # noqa: E402

PRELUDE = """import array, sys
import numpy as np
sys.path.insert(0, {here!r})
from hostile import *
import _quorbane_core as qc
"""

# Documented failure kinds of the module.
ALLOWED = (TypeError, ValueError, OverflowError)
BORROW = {"Already borrowed", "Already mutably borrowed"}
# Failures documented as broken-invariant errors: (call, message pattern).
DOCUMENTED_INVARIANTS = [
    ("colormap_table_from_stops", "table_from_stops needs at least one stop"),
    ("map_colors", "lookup table entry"),
    ("add_colormapped_image", "value index|lookup table entry"),
    ("contourf_image", "contourf_image: band_lut holds"),
    ("histogram", "histogram: .* bins leave no room"),
    ("hexbin", "hexbin: gridsize .* gives more hexagons"),
]
PRODUCT = re.compile(r"(\d+) x (\d+) x (\d+) = (\d+)")

# The value classes cannot be made or changed from Python; a Scene's methods cannot be replaced.
CLASS_ABUSE = [
    "qc.Rect()", "qc.AxesLayout()", "qc.Layout()", "qc.Rect.__new__(qc.Rect)", "type(S)(1, 2, 3)",
    "setattr(qc.solve_layout(100, 100, 1, 1, []).suptitle, 'x', 1.0)",
    "setattr(qc.solve_layout(100, 100, 2, 2, []), 'axes', [])",
    "delattr(qc.solve_layout(100, 100, 1, 1, []).legend, 'w')",
    "setattr(S, 'to_png', None)", "qc.Scene.__new__(qc.Scene)", "qc.Scene.__init__(S, 1, 2)",
    "repr(qc.solve_layout(float('nan'), -1e308, 1, 1, []).axes[0].plot)",
    "[repr(getattr(a, n)) for a in qc.solve_layout(1e300, 5, 3, 3, []).axes for n in ('cell', 'plot', 'cbar')]",
    "qc.Scene.add_path(None, [])", "qc.Scene.to_png(qc.Rect)", "S.__class__.__subclasses__()",
    "__import__('pickle').dumps(S)", "__import__('copy').deepcopy(S)",
    "__import__('copy').copy(qc.solve_layout(9, 9, 1, 1, []))",
    "__import__('pickle').dumps(qc.solve_layout(9, 9, 1, 1, []).legend)",
]

# Calls picked in each mode, with weights.
MODE_TARGETS = {
    "math": {"S.add_math": 30, "S.measure_math": 25, "S.math_unknown_commands": 15, "S.to_svg": 3,
             "S.to_png": 3, "S.to_pdf": 2, "qc.set_mathtext_fontset": 2, "S.begin_group": 2, "S.end_group": 2},
    "font": {"S.add_text": 20, "S.measure_text": 12, "S.missing_glyphs": 8, "S.font_vmetrics": 5,
             "S.text_decorations": 5, "S.add_math": 10, "S.measure_math": 6, "qc.resolved_font_name": 2,
             "qc.resolved_font_variants": 2, "qc.body_font_bytes": 2, "S.to_svg": 4, "S.to_png": 4,
             "S.to_pdf": 4, "qc.set_sans_serif": 3, "qc.set_mathtext_fontset": 1},
}
OUTPUT_WEIGHT = {"S.to_png": 4, "S.to_svg": 4, "S.to_pdf": 3, "qc.scenes_to_gif": 1, "qc.scenes_to_apng": 1}


def api_targets(outputs=1):
    return {t: OUTPUT_WEIGHT[t] * outputs if t in OUTPUT_WEIGHT else 6 if t.startswith("S.") else 2
            for t in gen.TABLE}


class Batch:
    def __init__(self, args):
        self.args = args
        self.local = threading.local()
        self.local.g = gen.Gen(args.seed, known=args.known)
        self.lock = threading.Lock()
        self.threaded = args.mode == "threads"
        self.journal = open(args.journal, "a", buffering=1)
        self.findings = []
        self.calls = 0
        self.lines = []  # source of this batch so far (the reproducer)
        self.depth = {}  # groups opened by the fuzzer per scene
        self.targets = MODE_TARGETS.get(args.mode) or api_targets(3 if self.threaded else 1)

    @property
    def g(self):
        """This thread's generator."""
        return self.local.g

    # -- running source --
    def record(self, line):
        """Journals a line before it runs (one JSON string per line)."""
        with self.lock:
            self.journal.write(json.dumps(line) + "\n")
            self.lines.append(line)

    def run_line(self, line):
        self.record(line)
        exec(line, self.ns)

    def setup(self):
        self.ns = {}
        prelude = PRELUDE.format(here=str(HERE))
        if self.args.mode == "font":
            prelude = fontmut.prelude(self.args.fontdir) + prelude
        self.record(prelude)
        exec(prelude, self.ns)
        self.qc = self.ns["qc"]
        pre = []
        if self.args.mode == "font":
            pre.append(f"qc.set_sans_serif({self.families!r})")
        size = self.g.pick(["(200, 150)", "(100, 100)", "(432, 288)", "(31.5, 17.25)"])
        pre += [f"s0 = qc.Scene{size}", f"s1 = qc.Scene{size}", self.new_scene_line("s2"), "s3 = qc.Scene(300, 200)"]
        for line in pre:
            self.run_line(line)

    def new_scene_line(self, name):
        w, h = self.g.pick([("50", "50"), ("300", "200"), ("0", "10"), ("1e-9", "1e-9"), ("float('nan')", "5"),
                            ("-10", "20"), ("1e6", "0.01"), ("2000", "2000"), ("float('inf')", "1"), ("1", "1")])
        self.depth[name] = 0
        return f"{name} = qc.Scene({w}, {h})"

    # -- judging --
    def find(self, kind, line, detail, known=None):
        self.findings.append({"kind": kind, "call": line, "detail": detail[:500], "known": known,
                              "repro": list(self.lines)})

    def judge_exception(self, target, line, e):
        name = type(e).__name__
        msg = str(e)
        if isinstance(e, hostile_error(self.ns)):
            return
        if name == "InternalError" and any(t in target and re.match(m, msg) for t, m in DOCUMENTED_INVARIANTS):
            return
        if isinstance(e, ALLOWED):
            m = PRODUCT.search(msg)
            if m:
                a, b, c, d = map(int, m.groups())
                if a * b * c != d:
                    self.find("wrong product in message", line, f"{name}: {msg}", known="add_image message")
            return
        if target == "classes" and isinstance(e, (AttributeError, TypeError)):
            return
        if isinstance(e, RuntimeError) and msg in BORROW:
            return
        if isinstance(e, MemoryError):
            if msg:  # a size guard's message
                return
            if "LyingLen(2**" in line:
                return self.find("bare MemoryError", line, f"{name}: {msg}", known="lying length")
            if any(c in target for c in gen.RASTER_CALLS):
                return self.find("bare MemoryError", line, f"{name}: {msg}", known="huge allocation")
            return self.find("bare MemoryError", line, f"{name}: {msg}")
        if name == "InternalError" and "LyingLen(2**" in line:
            return self.find("internal error", line, f"{name}: {msg}", known="lying length")
        if isinstance(e, NotImplementedError) and "memoryview(" in line:
            return self.find("NotImplementedError", line, f"{name}: {msg}", known="2-D memoryview")
        self.find("undocumented exception", line, f"{name}: {msg}")

    def check_output(self, target, line, value):
        kind = None
        try:
            if target == "S.to_png":
                kind = "PNG"
                from PIL import Image

                with Image.open(io.BytesIO(value)) as im:
                    im.load()
            elif target == "S.to_svg":
                kind = "SVG"
                ET.fromstring(value.encode("utf-8"))
            elif target == "S.to_pdf":
                kind = "PDF"
                if not (value.startswith(b"%PDF-") and value.rstrip().endswith(b"%%EOF")):
                    raise ValueError("no PDF header or trailer")
                if self.g.p(0.1):
                    r = qpdf_check(value)
                    if r:
                        raise ValueError(r)
            elif target in RESULT_SHAPES:
                kind = "result"
                check_shape(target, value)
            elif target == "qc.solve_layout":
                kind = "layout"
                read_layout(value)
            elif target.startswith("qc.scenes_to_"):
                kind = "animation"
                from PIL import Image

                with Image.open(io.BytesIO(value)) as im:
                    for i in range(getattr(im, "n_frames", 1)):
                        im.seek(i)
                        im.load()
        except Exception as e:  # noqa: BLE001
            known = None
            if kind == "SVG" and gen.XML_BAD.search("".join(self.lines).encode().decode("unicode_escape", "replace")):
                known = "XML-forbidden characters"
            self.find(f"bad {kind} output", line, f"{type(e).__name__}: {e}", known=known)
            return
        if kind not in (None, "layout") and "Reenter" not in line and "Shrinking" not in line and \
                not self.threaded and self.g.p(0.3):
            again = eval(line, self.ns)
            if repr(again) != repr(value):
                self.find(f"{kind} output differs between identical renders", line, f"{len(value)} vs {len(again)} bytes")

    # -- one call --
    def one(self):
        target = self.g.pick_weighted(self.targets)
        scene = self.g.pick(["s0", "s0", "s1", "s2", "s3"])
        if target == "S.begin_group" and self.depth.get(scene, 0) >= 12 and not self.args.known:
            target = "S.end_group"
        if getattr(self.local, "export", None):
            scene, self.local.export = self.local.export, None
            target = self.g.pick_weighted(OUTPUT_WEIGHT)
            line = self.g.call(target, scene)
        elif self.g.p(self.args.deep):
            line, target = self.deep_groups(scene), "deep groups"
        elif self.g.p(0.01):
            line, target = self.new_scene_line(scene), "new scene"
        elif self.g.p(0.01):
            line, target = re.sub(r"\bS\b", scene, self.g.pick(CLASS_ABUSE)), "classes"
        else:
            line = self.g.call(target, scene)
        before = None
        builder = target.startswith("S.add_") or target in ("S.begin_group", "S.end_group")
        if builder and "Reenter" not in line and not self.threaded and self.g.p(0.1):
            before = self.safe_svg(scene)
        elif target.startswith("qc.set_") and "Reenter" not in line and not self.threaded:
            before = self.settings()
        with self.lock:
            self.calls += 1
        self.record(line)
        try:
            value = eval(line, self.ns) if "=" not in line.split("(")[0] else exec(line, self.ns)
        except BaseException as e:  # noqa: BLE001
            if isinstance(e, (KeyboardInterrupt, SystemExit)):
                raise
            self.judge_exception(target, line, e)
            after = None if before is None else self.settings() if target.startswith("qc.set_") else \
                self.safe_svg(scene)
            if before != after:
                self.find("failed call changed the state", line, f"{type(e).__name__}: {e}")
            return
        if target == "S.begin_group" and line.startswith(scene + ".begin_group"):
            self.depth[scene] = self.depth.get(scene, 0) + 1
        elif target == "S.end_group":
            self.depth[scene] = max(0, self.depth.get(scene, 0) - 1)
        self.check_output(target, line, value)

    def deep_groups(self, scene):
        """A nest of groups up to the deepest a scene accepts, each level with
        its own mix of rotation, rectangle or circle clip and opacity, around
        content of every kind; the next call exports the scene."""
        g = self.g
        fresh = g.p(0.5)  # a scene of its own, so nests do not pile up
        n = g.pick([50, 200, 1000, 1024])
        n = max(1, min(n, 1024 - (0 if fresh else self.depth.get(scene, 0))))
        opacity = "0.5" if self.args.known else "1.0"
        turn = g.pick(["0", "0.01", "0.3", "3.14159", "math.nan", "1e300"])
        levels = repr([g.pick([
            f"dict(clip=(1, 1, 50, 50), opacity={opacity})",
            "dict(clip=(0.3, 0.7, 40.2, 45.9), opacity=0.999)",
            "dict(clip_circle=(20, 20, 15), opacity=0.9)",
            "dict(clip_circle=(25.5, 24.5, 30))",
            "dict(opacity=0.75)",
            "dict(opacity=0.0)",
            "dict()",
        ]) for _ in range(g.pick([1, 2, 3, 4]))]).replace("'", "")
        content = g.pick([
            f"{scene}.add_path([(0, 0), (9, 9)], stroke_color=(0, 0, 0, 255))",
            f"{scene}.add_path([(k % 40, (k * 7) % 45) for k in range(2000)], stroke_color=(0, 0, 200, 255), "
            "fill_color=(200, 0, 0, 128), dash=[3, 2])",
            f"{scene}.add_markers_xform([k % 10 * 5 for k in range(100)], [k // 10 * 5 for k in range(100)], "
            "1, 0, 1, 0, \"o\", 4.0, (0, 150, 0, 200), edge_color=(0, 0, 0, 255))",
            f"{scene}.add_text(2, 20, \"deep\", 9)",
            f"{scene}.add_image(bytes(range(64)), 4, 4, 5, 5, 30, 20)",
        ])
        new = f"{scene} = qc.Scene({g.pick(['60', '302.43', '1000'])}, {g.pick(['60', '702.35', '5'])})\\n" \
            if fresh else ""
        if fresh:
            self.depth[scene] = 0
        self.local.export = scene
        return (f"exec('{new}import math\\nL = {levels}\\nfor i in range({n}):\\n"
                f"    t = {turn} * (i % 3 - 1)\\n"
                f"    {scene}.begin_group(math.cos(t), math.sin(t), -math.sin(t), math.cos(t), 0.5, 0.5, "
                f"**L[i % len(L)])\\n{content}\\nfor _ in range({n}): {scene}.end_group()')")

    def settings(self):
        qc = self.ns["qc"]
        return qc.get_sans_serif(), qc.get_mathtext_fontset(), qc.resolved_font_name()

    def safe_svg(self, scene):
        try:
            return self.ns[scene].to_svg(dpi=72)
        except Exception as e:  # noqa: BLE001
            return repr(e)

    def run(self):
        self.setup()
        if not self.threaded:
            for _ in range(self.args.calls):
                self.one()
            return
        # Several threads calling at once on the shared scenes: only the
        # documented borrow conflicts may be added to the usual failures.
        def loop(k):
            self.local.g = gen.Gen(self.args.seed * 31 + k, known=self.args.known)
            for _ in range(self.args.calls // 3):
                self.one()

        threads = [threading.Thread(target=loop, args=(k,)) for k in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()


# Result shapes of the measuring calls: (type of the result, length, type of each item).
RESULT_SHAPES = {
    "S.measure_text": (float, None, None),
    "S.measure_math": (tuple, 3, float),
    "S.font_vmetrics": (tuple, 3, float),
    "S.text_decorations": (tuple, 4, float),
    "S.missing_glyphs": (list, None, str),
    "S.math_unknown_commands": (list, None, str),
    "qc.get_sans_serif": (list, None, str),
    "qc.resolved_font_variants": (list, None, tuple),
    "qc.resolved_font_name": (str, None, None),
    "qc.body_font_bytes": (bytes, None, None),
}


def check_shape(target, value):
    kind, length, item = RESULT_SHAPES[target]
    if type(value) is not kind or (length is not None and len(value) != length) or \
            (item is not None and not all(type(v) is item for v in value)):
        raise TypeError(f"unexpected result {value!r:.200}")


RECT_FIELDS = ("x", "y", "w", "h", "x1", "y1")
AXES_FIELDS = ("cell", "plot", "title", "xlabel", "ylabel", "x_tick", "y_tick", "cbar")


def read_layout(layout):
    """Reads every attribute of a solved layout and writes every rectangle (of
    the first 10,000 axes and the last: a grid of millions of cells would
    otherwise exhaust the batch's memory cap in this reader, not in the module)."""
    rects = [layout.suptitle, layout.legend]
    axes_list = layout.axes
    for axes in axes_list[:10000] + axes_list[-1:]:
        rects += [getattr(axes, name) for name in AXES_FIELDS]
    for r in rects:
        repr(r)
        for name in RECT_FIELDS:
            if not isinstance(getattr(r, name), float):
                raise TypeError(f"Rect.{name} is not a float")


def hostile_error(ns):
    return ns["FuzzError"]


def qpdf_check(data):
    """qpdf's complaint about a PDF, or '' when it is sound (warnings pass)."""
    if not shutil.which("qpdf"):
        return ""
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(data)
        f.flush()
        r = subprocess.run(["qpdf", "--check", f.name], capture_output=True, text=True)
    return (r.stdout + r.stderr)[-300:] if r.returncode == 2 else ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", default="api", choices=["api", "math", "font", "threads"])
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--calls", type=int, default=200)
    ap.add_argument("--known", action="store_true")
    ap.add_argument("--deep", type=float, default=0.01, help="chance per call of a deep nest of groups")
    ap.add_argument("--journal", required=True)
    ap.add_argument("--findings", required=True)
    ap.add_argument("--fontdir", help="font mode: folder to fill with mutated fonts")
    args = ap.parse_args()
    warnings.simplefilter("ignore")  # NumPy's conversion warnings are not the module's output
    batch = Batch(args)
    batch.families = []
    if args.mode == "font":
        batch.families = fontmut.setup(Path(args.fontdir), args.seed)
    try:
        batch.run()
    finally:
        with open(args.findings, "w") as f:
            for item in batch.findings:
                f.write(json.dumps(item) + "\n")
            f.write(json.dumps({"calls": batch.calls}) + "\n")


if __name__ == "__main__":
    main()
