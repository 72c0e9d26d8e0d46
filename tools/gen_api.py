#!/usr/bin/env python3
"""Writes docs/api.md, the API reference of `_quorbane_core`, from the module
itself.

    make api-docs                                 # builds the module, then writes docs/api.md
    PYTHONPATH=build/dev python tools/gen_api.py docs/api.md
    PYTHONPATH=build/dev python tools/gen_api.py --check docs/api.md   # exit 1 when stale

Where each part comes from:

- the contents and their order: the module's own dictionaries (the order in
  which the module adds its functions and the Scene class its methods);
- the grouping: the binding source file that defines each function or method
  (src/python/bind_*.cpp), one group per kind of work, so a call moved to
  another file moves in the reference too;
- signatures: `__text_signature__`, with the values of the defaults written
  `...` read from the binding's default list in the same source file;
- parameter and result types: the type stubs (src/python/_quorbane_core.pyi);
- descriptions: the docstrings;
- the errors each call can raise: the table ERRORS below. Every entry with a
  trigger is run against the module and its exception type and text must match
  the template; every template's fixed text must occur in the C++ sources. So
  the table cannot claim a message the module does not produce;
- one example per group, run here, with what it prints.

It fails, naming the name, when the module has a function, class, method or
attribute that no group covers, or a group lists something the module lacks.
"""
from __future__ import annotations

import argparse
import ast
import contextlib
import io
import re
import sys
import textwrap
import warnings
from dataclasses import dataclass
from pathlib import Path

import _quorbane_core as qc

ROOT = Path(__file__).resolve().parent.parent
BINDINGS = ROOT / "src" / "python"
STUBS = BINDINGS / "_quorbane_core.pyi"
SOURCES = ROOT / "src"


@dataclass(frozen=True)
class Group:
    key: str
    title: str
    files: tuple[str, ...]  # binding sources whose functions and methods belong here
    classes: tuple[str, ...]
    intro: str
    example: str


GROUPS = [
    Group(
        "scene", "Scene building", ("bind_scene.cpp", "bind_series.cpp"), ("Scene",),
        "A `Scene` is one figure under construction: a page of `width` x `height` points "
        "(1/72 in, x to the right, y down, origin top-left) holding a retained tree of paths, "
        "series, markers, images, text and groups. Builders append one node to the innermost open "
        "group. The series builders take whole float arrays (NumPy arrays, `array.array`, lists) "
        "and map data to the page themselves, so no per-point work happens in Python.",
        '''
        import _quorbane_core as qc

        scene = qc.Scene(288, 216)                      # 4 x 3 in
        scene.add_path([(0, 0), (288, 0), (288, 216), (0, 216)], fill_color=(255, 255, 255, 255), close=True)
        scene.begin_group(1, 0, 0, 1, 0, 0, clip=(36, 18, 234, 162))   # the plot area
        xs = [i / 10 for i in range(101)]
        ys = [x * x for x in xs]
        # data x in 0..10 and y in 0..100 onto the plot area: device = b + a * data
        scene.add_line_xform(xs, ys, 23.4, 36, -1.62, 180, (31, 119, 180, 255), 1.5)
        scene.add_markers_xform(xs[::10], ys[::10], 23.4, 36, -1.62, 180, "o", 5, (255, 127, 14, 255))
        scene.end_group()
        png = scene.to_png(dpi=100)
        print("PNG", int.from_bytes(png[16:20], "big"), "x", int.from_bytes(png[20:24], "big"), "px")
        ''',
    ),
    Group(
        "output", "Output", ("bind_raster.cpp", "bind_svg.cpp", "bind_pdf.cpp"), ("RgbaPixels",),
        "A scene is written out as PNG bytes, an SVG document string or PDF bytes, or handed over "
        "as pixels (`to_rgba`, for windows, widgets and video writers: the pixels `to_png` would "
        "encode, without encoding them). The output methods release the interpreter lock while "
        "they render, so figures exported "
        "from a thread pool render in parallel (a scene may be read by several threads at once; "
        "changing it while it is being read raises RuntimeError). The output depends only on "
        "the scene: rendering the same scene twice gives the same bytes.",
        '''
        import _quorbane_core as qc
        from concurrent.futures import ThreadPoolExecutor

        def chart(i):
            scene = qc.Scene(144, 72)
            scene.add_path([(10, 62), (72, 10 + i), (134, 40)], stroke_color=(0, 0, 0, 255), stroke_width=2)
            return scene

        png = chart(0).to_png(dpi=144)                   # 2 px per point
        print("PNG", int.from_bytes(png[16:20], "big"), "x", int.from_bytes(png[20:24], "big"), "px")
        fast = chart(0).to_png(dpi=144, compress_level=1)  # larger, quicker, the same pixels
        pixels = chart(0).to_rgba(dpi=144)              # no file: the pixels themselves
        print(pixels, memoryview(pixels).shape)         # numpy.asarray(pixels) shares them
        svg = chart(0).to_svg(title="A line", alt="A line with a peak")
        print(svg[svg.index("<svg"):].split(">")[0].split(" width=")[1])
        pdf = chart(0).to_pdf(tagged=True, title="A line", alt="A line with a peak")
        print(pdf[:8])
        with ThreadPoolExecutor(2) as pool:              # renders run concurrently
            pngs = list(pool.map(lambda i: chart(i).to_png(dpi=144), range(8)))
        print(pngs[0] == png, len(set(pngs)))
        ''',
    ),
    Group(
        "text", "Text and math", ("bind_text.cpp", "bind_math.cpp"), (),
        "Text is shaped when it is added: the scene keeps glyphs and positions, so every output "
        "draws the same glyphs at the same places. The measuring methods give the sizes layout "
        "needs. Labels with spans between `$` signs are TeX math, typeset with an OpenType MATH "
        "font; glyphs stay real, selectable text in SVG and PDF.",
        r'''
        import _quorbane_core as qc

        scene = qc.Scene(300, 100)
        size = 12
        label = r"$\sigma^2 = \frac{1}{n}\sum_i (x_i - \bar{x})^2$"
        width, ascent, depth = scene.measure_math(label, size)
        scene.add_text(10, 30, "Variance", size)
        scene.add_math(10 + scene.measure_text("Variance ", size), 30, label, size)
        print(width > 0, ascent > 0, depth > 0)
        print(scene.math_unknown_commands(r"$\sfrac{1}{2} + \alpha$", size))
        ''',
    ),
    Group(
        "fonts", "Fonts", ("bind_fonts.cpp",), (),
        "Process-wide font settings. Body text uses the first preferred sans-serif family the "
        "host has, with the built-in Liberation Sans as the guaranteed fallback; math uses the "
        "body family or STIX Two Math. The host's fonts are looked up on first use, not at import.",
        '''
        import _quorbane_core as qc

        print(qc.get_mathtext_fontset())
        qc.set_mathtext_fontset("stix")                 # every math atom in STIX Two Math
        print(qc.get_mathtext_fontset())
        qc.set_mathtext_fontset("sans")
        qc.set_sans_serif(["Liberation Sans"])          # preferred body families, in order
        print(qc.get_sans_serif())
        name = qc.resolved_font_name()                  # the family the host really gives
        font = qc.body_font_bytes()                     # e.g. to embed as a web font
        print(font[:4] in (b"\\x00\\x01\\x00\\x00", b"OTTO", b"true", b"ttcf"))
        qc.set_sans_serif([])                           # back to the default list
        ''',
    ),
    Group(
        "colour", "Colour", ("bind_color.cpp",), (),
        "Colour-space conversions of sRGB byte triples, colour-vision-deficiency simulation, the "
        "built-in colormap and palette registries, colormaps from stops, and the mapping of "
        "values to colours through a 1024-byte RGBA lookup table.",
        '''
        import _quorbane_core as qc

        print([round(v, 3) for v in qc.srgb_to_oklch((31, 119, 180))])
        print(qc.simulate_cvd((255, 0, 0), "deuteranopia"))
        table = qc.colormap_table("viridis")            # 256 (r, g, b) entries
        lut = qc.colormap_rgba_lut(table, 1.0)          # 1024 bytes
        print(qc.map_colors([0.0, 0.5, 1.0, float("nan")], lut, 0.0, 1.0, "linear"))
        ramp = qc.colormap_table_from_stops([(0.0, (0, 0, 0)), (1.0, (255, 255, 255))], "oklab")
        print(ramp[0], ramp[255], round(qc.perceptual_uniformity(ramp), 3))
        ''',
    ),
    Group(
        "layout", "Ticks and layout", ("bind_plot.cpp",), ("Rect", "AxesLayout", "Layout"),
        "Tick positions and labels, the finite data ranges axes are scaled to, and the one-pass "
        "figure layout solver, which returns read-only `Layout`, `AxesLayout` and `Rect` values.",
        '''
        import _quorbane_core as qc

        print(qc.nice_ticks(0.0, 2.3))
        print(qc.data_range([3.0, float("nan"), -1.5]), qc.positive_range([-1.0, 0.5, 4.0]))
        bands = (12, 10, 14, 8, 20, 0, 0, 0, 0)         # title_h, xlabel_h, ylabel_w, x_tick_h, ...
        layout = qc.solve_layout(400, 300, 1, 2, [bands, bands], wspace=10)
        print(layout.axes[0].plot)
        print(layout.axes[1].cell.x1, layout.legend)
        ''',
    ),
    Group(
        "plotcalc", "Plot computations", ("bind_plotcalc.cpp",), (),
        "Contours, filled-contour images, histograms, 2D histograms, hexagonal binning, kernel "
        "density and 3D projection, on whole float arrays. The binning, density and contour "
        "functions release the interpreter lock while they work.",
        '''
        import _quorbane_core as qc

        edges, counts = qc.histogram([0.1, 0.4, 0.45, 0.9, float("nan")], 3, (0.0, 1.0))
        print(edges, counts)
        z = [0, 0, 0,
             0, 1, 0,
             0, 0, 0]                                   # 3 x 3 grid, row-major
        for level, closed, points in qc.contour_lines(z, 3, 3, [0.5]):
            print(level, closed, points)
        print(qc.hist2d([0.2, 0.7, 0.8], [0.1, 0.9, 0.6], 2, 2, 0, 1, 0, 1))
        ''',
    ),
    Group(
        "animation", "Animation", ("bind_animation.cpp",), (),
        "A sequence of equally sized scenes becomes an animated GIF or an animated PNG. The frames "
        "are rendered in parallel without the interpreter lock and encoded as they finish, so only "
        "the frames in flight (as many as 512 MB of pixels allows, at least one) are held as "
        "pixels; an animation whose frames in flight cannot get memory fails before anything is "
        "drawn.",
        '''
        import math
        import _quorbane_core as qc

        frames = []
        for i in range(12):
            scene = qc.Scene(72, 72)
            angle = 2 * math.pi * i / 12
            dot = [(36 + 24 * math.cos(angle) + 6 * math.cos(k / 8 * math.pi),
                    36 + 24 * math.sin(angle) + 6 * math.sin(k / 8 * math.pi)) for k in range(16)]
            scene.add_path(dot, fill_color=(214, 39, 40, 255), close=True)
            frames.append(scene)
        gif = qc.scenes_to_gif(frames, 1.0, 8)           # 1 px per point, 8/100 s a frame
        apng = qc.scenes_to_apng(frames, 144.0, 1, 12)  # 144 dpi, 1/12 s a frame
        print(gif[:6], apng[:8] == b"\\x89PNG\\r\\n\\x1a\\n")
        ''',
    ),
]


@dataclass(frozen=True)
class Raises:
    exception: str
    template: str  # the message, "{}" standing for a value
    trigger: str | None = None  # an expression that raises it, run against the module

    def pattern(self):
        return "^" + ".*?".join(map(re.escape, self.template.split("{}"))) + "$"


RASTER_TOO_LARGE = Raises(
    "ValueError", "raster would be {} x {} px ({} GB, limit {} GB); reduce the figure size or the dpi",
    "qc.Scene(1000, 1000).to_png(dpi=1e5)")
RASTER_NOT_ALLOCATED = Raises("ValueError", "cannot allocate a {} x {} px raster")
GUARD = "{} would allocate {} ({} GB, limit {} GB); reduce the resolution or the bin count"
INVARIANT = "InternalError"
# The invariant class's subclasses for invariants a call's own arguments break:
# also a ValueError (arguments that contradict each other) or a MemoryError
# (sizes whose arrays cannot exist), so `except Exception` catches them.
CALLER_VALUE = "InternalValueError"
CALLER_MEMORY = "InternalMemoryError"


def grid_errors(name, call):
    return [
        Raises("ValueError", name + ": grid is {}x{} = {} values but only {} were given; "
               "rows must all be the same length", call.format(values="[0.0] * 3", w=2, h=2)),
        Raises("ValueError", name + ": grid shape {}x{} overflows", call.format(values="[0.0]", w=2**20, h=2**20)),
    ]


# The errors of each call beyond those of argument conversion (listed once,
# under COMMON_ERRORS). Keep in step with the sources; the generator checks it.
ERRORS = {
    "Scene.begin_group": [Raises(
        "ValueError", "cannot nest groups more than {} deep",
        "[s.begin_group(1, 0, 0, 1, 0, 0) for s in [qc.Scene(10, 10)] for _ in range(1025)]")],
    "Scene.add_image": [Raises(
        "ValueError", "image data has {} bytes, but a {} x {} RGBA image needs {} x {} x 4 = {} bytes",
        "qc.Scene(10, 10).add_image(bytes(12), 2, 2, 0, 0, 10, 10)")],
    "Scene.add_colormapped_image": [
        Raises(CALLER_VALUE, "value index {} is out of range for {} values (a {} x {} field needs {})",
               "qc.Scene(10, 10).add_colormapped_image([0.0], 2, 2, 0, 1, bytes(1024), True, 0, 0, 10, 10)"),
        Raises(CALLER_VALUE, "lookup table entry {} needs bytes {}..{} but the table has {} bytes",
               "qc.Scene(10, 10).add_colormapped_image([1.0], 1, 1, 0, 1, bytes(8), True, 0, 0, 10, 10)"),
    ],
    "map_colors": [Raises(CALLER_VALUE, "lookup table entry {} needs bytes {}..{} but the table has {} bytes",
                          'qc.map_colors([1.0], bytes(8), 0.0, 1.0, "linear")')],
    "colormap_table_from_stops": [Raises(CALLER_VALUE, "table_from_stops needs at least one stop",
                                         'qc.colormap_table_from_stops([], "srgb")')],
    "Scene.add_text": [Raises("ValueError", "text too long to shape"), Raises(
        "ValueError", "unknown text direction {}; expected 'auto', 'ltr' or 'rtl'",
        "qc.Scene(1, 1).add_text(0, 9, 'a', 10, direction='up')")],
    "Scene.measure_text": [Raises("ValueError", "text too long to shape"), Raises(
        "ValueError", "unknown text direction {}; expected 'auto', 'ltr' or 'rtl'",
        "qc.Scene(1, 1).measure_text('a', 10, direction='up')")],
    "Scene.add_math": [Raises(
        "ValueError", "unknown text direction {}; expected 'auto', 'ltr' or 'rtl'",
        "qc.Scene(1, 1).add_math(0, 9, 'a', 10, direction='up')")],
    "Scene.to_png": [
        Raises("ValueError", "compress_level must be 0 to 9, got {}", "qc.Scene(10, 10).to_png(compress_level=10)"),
        RASTER_TOO_LARGE, RASTER_NOT_ALLOCATED,
    ],
    "Scene.to_rgba": [Raises(RASTER_TOO_LARGE.exception, RASTER_TOO_LARGE.template,
                             "qc.Scene(1000, 1000).to_rgba(dpi=1e5)"), RASTER_NOT_ALLOCATED],
    "Scene.to_pdf": [
        Raises("ValueError", "figure size must be positive, got {} x {} pt", "qc.Scene(0, 300).to_pdf()"),
        Raises("ValueError", "PDF serialization failed: {}"),
    ],
    "scenes_to_gif": [
        Raises("ValueError", "animation needs at least one frame", "qc.scenes_to_gif([], 1.0, 10)"),
        Raises("ValueError", "a GIF frame can be at most {} x {} px; this animation is {} x {}. Reduce the "
               "figure size or the dpi, or save an APNG (`.png`), which has no such limit.",
               "qc.scenes_to_gif([qc.Scene(70000, 1)], 1.0, 10)"),
        Raises("ValueError", "every animation frame must be {} x {} px, got {} x {}",
               "qc.scenes_to_gif([qc.Scene(10, 10), qc.Scene(10, 11)], 1.0, 10)"),
        Raises(RASTER_TOO_LARGE.exception, RASTER_TOO_LARGE.template,
               "qc.scenes_to_gif([qc.Scene(1000, 1000)], 1e3, 10)"),
        RASTER_NOT_ALLOCATED,
        Raises("ValueError", "GIF repeat write failed: {}"),
        Raises("ValueError", "GIF frame write failed: {}"),
    ],
    "scenes_to_apng": [
        Raises("ValueError", "animation needs at least one frame", "qc.scenes_to_apng([], 72.0, 1, 10)"),
        Raises("ValueError", "every animation frame must be {} x {} px, got {} x {} at frame {}",
               "qc.scenes_to_apng([qc.Scene(10, 10), qc.Scene(10, 11)], 72.0, 1, 10)"),
        Raises(RASTER_TOO_LARGE.exception, RASTER_TOO_LARGE.template,
               "qc.scenes_to_apng([qc.Scene(1000, 1000)], 1e5, 1, 10)"),
        RASTER_NOT_ALLOCATED,
    ],
    "set_mathtext_fontset": [Raises("ValueError", "unknown mathtext fontset {}; expected 'sans' or 'stix'",
                                    'qc.set_mathtext_fontset("STIX")')],
    "simulate_cvd": [Raises("ValueError", "unknown CVD kind {}", 'qc.simulate_cvd((1, 2, 3), "mono")')],
    "cvd_safety_ratio": [Raises("ValueError", "unknown CVD kind {}",
                                'qc.cvd_safety_ratio([(0, 0, 0), (9, 9, 9)], "mono")')],
    "colormap_rgba_lut": [Raises("ValueError", "colormap_rgba_lut needs exactly 256 entries",
                                 "qc.colormap_rgba_lut([(0, 0, 0)], 1.0)")],
    "nice_ticks": [Raises("MemoryError", "too many ticks: {}", "qc.nice_ticks(0, 1, 2**32 - 1)")],
    "solve_layout": [Raises("MemoryError", "a layout of {} x {} cells is too large",
                            "qc.solve_layout(100, 100, 100000, 100000, [])")],
    "histogram": [
        Raises(CALLER_MEMORY, "histogram: {} bins leave no room for the bin edges", "qc.histogram([0.0], 2**32 - 1)"),
        Raises("MemoryError", GUARD, "qc.histogram([0.0], 2**31)"),
        Raises("ValueError", "histogram cannot allocate {}"),
    ],
    "contour_lines": grid_errors("contour_lines", "qc.contour_lines({values}, {w}, {h}, [0.5])") + [
        Raises("ValueError", "contour_lines cannot allocate {}"),
    ],
    "contourf_image": grid_errors("contourf_image", "qc.contourf_image({values}, {w}, {h}, [0, 1], bytes(4), 1)") + [
        Raises(CALLER_VALUE, "contourf_image: band_lut holds {} bytes, too few for band {}",
               "qc.contourf_image([0, 1, 2, 3], 2, 2, [0, 1, 2, 3], bytes(8), 1)"),
        Raises("MemoryError", GUARD, "qc.contourf_image([0.0] * 4, 2, 2, [0, 1], bytes(4), 40000)"),
        Raises("ValueError", "contourf_image cannot allocate {}"),
    ],
    "hist2d": [
        Raises("ValueError", "hist2d needs at least one bin on each axis; got nx=0 or ny=0",
               "qc.hist2d([0.0], [0.0], 0, 1, 0, 1, 0, 1)"),
        Raises("MemoryError", GUARD, "qc.hist2d([0.0], [0.0], 100000, 100000, 0, 1, 0, 1)"),
        Raises("ValueError", "hist2d cannot allocate {}"),
    ],
    "hexbin": [
        Raises(CALLER_MEMORY, "hexbin: gridsize {} gives more hexagons than can be addressed",
               "qc.hexbin([0.0], [0.0], 2**32 - 1, 0, 1, 0, 1)"),
        Raises("MemoryError", GUARD, "qc.hexbin([0.0], [0.0], 100000, 0, 1, 0, 1)"),
        Raises("ValueError", "hexbin cannot allocate {}"),
    ],
}

# The errors of argument binding and conversion, and of the borrow every Scene
# method takes; every call can raise them.
COMMON_ERRORS = [
    ("A missing, unexpected or repeated argument", Raises(
        "TypeError", "{} missing {} required positional argument{}: {}", "qc.Scene(100)")),
    ("", Raises("TypeError", "{} got an unexpected keyword argument {}",
                "qc.Scene(10, 10).add_path([(0, 0)], colour=(0, 0, 0, 255))")),
    ("An argument of the wrong type: the argument's name, then the conversion's message (the conversion's "
     "error is the cause)", Raises("TypeError", "argument {}: {}", 'qc.Scene(10, 10).to_png(dpi="high")')),
    ("", Raises("TypeError", "argument {}: {} object is not an instance of {}",
                "qc.Scene(10, 10).add_path([(0, 0)], stroke_color=[0, 0, 0, 255])")),
    ("A `str` where a sequence is expected", Raises(
        "TypeError", "argument {}: a str cannot be taken as a sequence", 'qc.set_sans_serif("Arial")')),
    ("A colour, point or other fixed tuple of the wrong length", Raises(
        "ValueError", "expected tuple of length {}, but got tuple of length {}",
        "qc.Scene(10, 10).add_path([(0, 0)], stroke_color=(0, 0, 0))")),
    ("An integer out of range (a colour component above 255, a negative count)", Raises(
        "OverflowError", "out of range integral type conversion attempted",
        "qc.Scene(10, 10).add_path([(0, 0)], stroke_color=(0, 0, 0, 256))")),
    ("A builder called on a scene that another thread is reading (rendering)",
     Raises("RuntimeError", "Already borrowed")),
    ("A reading method called on a scene that another thread is changing",
     Raises("RuntimeError", "Already mutably borrowed")),
]


class StaleTable(Exception):
    """The error table no longer matches the module or its sources."""


def check_raises(where, entry, sources):
    # The sources build messages from several literals, and the guards of the
    # computations put the function's name in front: a piece of each fixed
    # part of the template, the name left out, must appear in a literal of
    # the C++ sources (`sources`, their text).
    template = re.sub(r"^(\w+)(?=[: ])", lambda m: "{}" if hasattr(qc, m[1]) else m[1], entry.template)
    fixed = [part for part in template.split("{}") if len(part.strip()) > 3]
    for part in fixed:
        pieces = [p for p in re.split(r"(?<=[.;:,])\s", part) if p.strip()]
        if not any(p.replace("\\", "\\\\").replace('"', '\\"') in sources for p in pieces):
            raise StaleTable(f"{where}: no source file holds {part!r} of {entry.template!r}")
    if entry.trigger is None:
        return None
    try:
        eval(entry.trigger, {"qc": qc})
    except BaseException as e:  # the broken-invariant class derives from BaseException
        name = type(e).__name__
        if name != entry.exception or not re.match(entry.pattern(), str(e), re.S):
            raise StaleTable(f"{where}: {entry.trigger} raised {name}: {e}, not {entry.exception}: "
                             f"{entry.template}") from e
        return str(e)
    raise StaleTable(f"{where}: {entry.trigger} raised nothing")


# ---- reading the sources -------------------------------------------------------------------

C_STRING = r'"(?:[^"\\]|\\.)*"'
C_STRINGS = rf"((?:{C_STRING}\s*)+)"
DEFINITION = re.compile(rf"QB_(FUNCTION|METHOD)\(\s*(\w+)\s*,\s*\d+\s*,\s*{C_STRINGS},\s*{C_STRINGS}?", re.S)


def c_string(literals):
    """The text of adjacent C string literals (an escape Python reads otherwise, or
    not at all, only blurs that literal, which serves the searches here)."""
    out = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in re.findall(C_STRING, literals):
            try:
                out.append(ast.literal_eval(s))
            except (SyntaxError, ValueError):
                out.append(s[1:-1])
    return "".join(out)


def read_bindings():
    """{qualified name: (binding file, {parameter: default})} of every binding."""
    out = {}
    for path in sorted(BINDINGS.glob("bind_*.cpp")):
        for kind, name, _signature, second in DEFINITION.findall(path.read_text()):
            overrides = {}
            if kind == "METHOD" and second:
                for item in re.split(r",\s*(?=\w+=)", c_string(second)):
                    if item:
                        key, value = item.split("=", 1)
                        overrides[key] = value
            out[("Scene." if kind == "METHOD" else "") + name] = (path.name, overrides)
    return out


def read_stubs():
    """{qualified name: ast node} of the stubs' functions, methods and properties,
    and the stubs' type aliases as (name, text)."""
    tree = ast.parse(STUBS.read_text())
    nodes, aliases = {}, []
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            nodes[node.name] = node
        elif isinstance(node, ast.ClassDef):
            nodes[node.name] = node
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    nodes[f"{node.name}.{item.name}"] = item
        elif isinstance(node, ast.Assign) and node.targets[0].id.startswith("_"):
            aliases.append((node.targets[0].id, ast.unparse(node.value)))
    return nodes, aliases


def typed_signature(node, overrides):
    """The stub's signature without `self`, with defaults written `...` replaced."""
    args = node.args
    params = args.args[1:] if args.args and args.args[0].arg in ("self", "cls") else args.args
    defaults = [None] * (len(params) - len(args.defaults)) + list(args.defaults)
    parts = []
    for p, d in zip(params, defaults):
        text = f"{p.arg}: {ast.unparse(p.annotation)}"
        if d is not None:
            value = ast.unparse(d)
            text += " = " + (overrides.get(p.arg, value) if value == "..." else value)
        parts.append(text)
    return f"({', '.join(parts)}) -> {ast.unparse(node.returns)}"


# ---- writing -------------------------------------------------------------------------------

def run_example(code):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(code, "<example>", "exec"), {"__name__": "__example__"})
    return out.getvalue()


def prose(text):
    """A docstring as Markdown: outside `code` spans, the characters Markdown
    would read as emphasis, HTML, math or links are escaped."""
    parts = re.split(r"(`[^`]*`)", text)
    for i in range(0, len(parts), 2):
        parts[i] = re.sub(r"([\\*<>$\[\]]|(?<!\w)_|_(?!\w))", r"\\\1", parts[i])
    return "".join(parts)


def anchor(text):
    return re.sub(r"[^a-z0-9_ -]", "", text.lower()).replace(" ", "-")


def display_signature(qualname, obj, overrides):
    sig = obj.__text_signature__.replace("$self, ", "").replace("$self", "")
    for key, value in overrides.items():
        sig = sig.replace(f"{key}=...", f"{key}={value}")
    return qualname + sig


def describe_errors(lines, qualname, sources):
    entries = ERRORS.get(qualname, [])
    if not entries:
        return
    lines.append("Raises, beyond the argument errors common to every call:")
    lines.append("")
    for entry in entries:
        seen = check_raises(qualname, entry, sources)
        line = f"- `{entry.exception}`: \"{entry.template}\""
        if seen is not None and seen != entry.template:
            line += f" (for example `{entry.trigger}` gives \"{seen}\")"
        lines.append(line)
    lines.append("")


def write_callable(lines, qualname, obj, bindings, stubs, sources):
    overrides = bindings[qualname][1] if qualname in bindings else {}
    lines.append(f"### `{display_signature(qualname, obj, overrides)}`")
    lines.append("")
    stub = stubs.get(qualname)
    if stub is None:
        raise StaleTable(f"the stubs lack {qualname}")
    lines.append(f"`{typed_signature(stub, overrides)}`")
    lines.append("")
    lines.append(prose(obj.__doc__.split("\n--\n\n", 1)[-1].strip()))
    lines.append("")
    describe_errors(lines, qualname, sources)


def write_class(lines, name, cls, stubs):
    if name == "Scene":
        lines.append(f"### class `Scene{cls.__text_signature__}`")
        lines.append("")
        lines.append(prose(cls.__doc__.split("\n--\n\n", 1)[-1].strip()))
        lines.append("")
        return
    lines.append(f"### class `{name}`")
    lines.append("")
    lines.append(prose(cls.__doc__.strip()) + " Read-only; made by the module, not by calling the class.")
    lines.append("")
    lines.append("| Attribute | Type | Meaning |")
    lines.append("|---|---|---|")
    for attr, value in cls.__dict__.items():
        if attr.startswith("_"):
            continue
        stub = stubs.get(f"{name}.{attr}")
        if stub is None or not value.__doc__:
            raise StaleTable(f"{name}.{attr} lacks a stub or a docstring")
        lines.append(f"| `{attr}` | `{ast.unparse(stub.returns)}` | {prose(value.__doc__)} |")
    lines.append("")
    if name == "Rect":
        lines.append(f"`repr()` gives {rect_repr_example()}.")
        lines.append("")
    if name == "RgbaPixels":
        lines.append(f"`repr()` gives `{qc.Scene(100, 50).to_rgba(dpi=72)!r}`. The buffer protocol lends the "
                     "pixels read-only as unsigned bytes of shape (height, width, 4), C-contiguous; a request "
                     "for a writable or Fortran-ordered buffer raises BufferError.")
        lines.append("")


def rect_repr_example():
    layout = qc.solve_layout(400, 300, 1, 1, [(12, 10, 14, 8, 20, 0, 0, 0, 0)])
    return f"`{layout.axes[0].plot!r}` (two decimals, never exponent notation)"


def public(mapping):
    return [k for k in mapping if not k.startswith("_")]


def assign_groups(bindings):
    """{group key: [qualified names in the module's order]}; fails on anything
    no group covers."""
    by_file = {f: g.key for g in GROUPS for f in g.files}
    members = {g.key: [] for g in GROUPS}
    names = [n for n in public(qc.__dict__) if not isinstance(qc.__dict__[n], type)]
    names += ["Scene." + n for n in public(qc.Scene.__dict__)]
    for name in names:
        if name not in bindings:
            raise StaleTable(f"{name} is not defined in any src/python/bind_*.cpp")
        source = bindings[name][0]
        if source not in by_file:
            raise StaleTable(f"{source} (defining {name}) belongs to no group in tools/gen_api.py")
        members[by_file[source]].append(name)
    classes = [n for n in public(qc.__dict__) if isinstance(qc.__dict__[n], type)]
    grouped = [c for g in GROUPS for c in g.classes]
    if sorted(classes) != sorted(grouped):
        raise StaleTable(f"the module's classes {classes} differ from the groups' {grouped}")
    for qualname in ERRORS:
        if qualname not in names:
            raise StaleTable(f"ERRORS names {qualname}, which the module lacks")
    return members


def generate():
    bindings = read_bindings()
    stubs, aliases = read_stubs()
    sources = "\n".join(p.read_text() for p in sorted(SOURCES.rglob("*.[ch]pp")))
    members = assign_groups(bindings)
    n_functions = sum(1 for n in public(qc.__dict__) if not isinstance(qc.__dict__[n], type))
    n_methods = len(public(qc.Scene.__dict__))
    classes = [n for n in public(qc.__dict__) if isinstance(qc.__dict__[n], type)]

    lines = [
        "# `_quorbane_core` API reference",
        "",
        "<!-- Generated by tools/gen_api.py from the built module; do not edit by hand.",
        "     Regenerate with `make api-docs`. -->",
        "",
        f"The module holds {len(classes)} classes ({', '.join(f'`{c}`' for c in classes)}), {n_functions} functions "
        f"and {n_methods} `Scene` methods, grouped below by the kind of work. Each entry gives the "
        "signature (every parameter may be passed by position or by keyword), the types from the "
        "stubs (`_quorbane_core.pyi`), the description and the errors the call raises itself. The "
        "examples are run when this file is generated, and print what is shown.",
        "",
    ]
    for g in GROUPS:
        lines.append(f"- [{g.title}](#{anchor(g.title)}): " +
                     ", ".join(f"`{n.split('.')[-1] if n.startswith('Scene.') else n}`"
                               for n in list(g.classes) + members[g.key]))
    lines += ["- [Types](#types)", "- [Errors common to every call](#errors-common-to-every-call)", ""]

    for g in GROUPS:
        lines += [f"## {g.title}", "", g.intro, "", "```python", textwrap.dedent(g.example).strip(), "```", ""]
        output = run_example(textwrap.dedent(g.example))
        if output:
            lines += ["prints", "", "```", output.rstrip(), "```", ""]
        for name in g.classes:
            write_class(lines, name, qc.__dict__[name], stubs)
        for qualname in members[g.key]:
            owner, _, attr = qualname.rpartition(".")
            obj = getattr(qc.Scene if owner else qc, attr)
            write_callable(lines, qualname, obj, bindings, stubs, sources)

    lines += ["## Types", "", "The aliases the typed signatures use, as the stubs define them:", ""]
    lines += ["| Alias | Type |", "|---|---|"]
    lines += [f"| `{name}` | `{value}` |" for name, value in aliases]
    lines += [
        "",
        "`_Floats` parameters take any one-dimensional buffer of float64 (a NumPy array, "
        "`array.array('d')`), copied in one block, or any sequence of numbers. Colours are "
        "(r, g, b, a) tuples of integers 0..255 with straight alpha. Option strings (caps, joins, "
        "scale names, marker codes, selectors) that are not recognised fall back to the default "
        "silently; non-finite coordinates and samples are skipped, not raised.",
        "",
        "## Errors common to every call",
        "",
        "Arguments are all converted before the call does anything, so a call that fails changes "
        "nothing. Nothing is printed or logged.",
        "",
        "| Case | Exception | Message |",
        "|---|---|---|",
    ]
    for case, entry in COMMON_ERRORS:
        seen = check_raises("common errors", entry, sources)
        message = f"\"{entry.template}\""
        if seen is not None and seen != entry.template:
            message += f", e.g. `{entry.trigger}`: \"{seen}\""
        lines.append(f"| {case} | `{entry.exception}` | {message} |")
    lines += [
        "",
        f"A broken internal invariant raises `{INVARIANT}`, a class derived from `BaseException` "
        "(so `except Exception` does not swallow it) that is not a module attribute. Where a call's "
        "own arguments break the invariant, the class raised is a subclass of it that is also the "
        "built-in exception of the mistake, so an application's `except Exception` (or `except "
        "ValueError`, `except MemoryError`) catches it while handlers of the invariant class still "
        "match; none of them is a module attribute:",
        "",
        "| Class | Bases | Raised for |",
        "|---|---|---|",
        f"| `{INVARIANT}` | `BaseException` | a genuinely broken invariant: a face that loaded when "
        "text was shaped failing to load when it is drawn, a compressor failing on memory it "
        "holds, an image whose pixels do not match its size when it is embedded |",
        f"| `{CALLER_VALUE}` | `{INVARIANT}`, `ValueError` | arguments that contradict each other: "
        "values shorter than width x height, a lookup table shorter than an index needs, no "
        "colour stops |",
        f"| `{CALLER_MEMORY}` | `{INVARIANT}`, `MemoryError` | bin counts whose arrays cannot exist "
        "(histogram edges or hexagons that cannot be numbered) |",
        "",
        "The calls that raise one list it above with its message.",
        "",
    ]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output", nargs="?", default=str(ROOT / "docs" / "api.md"))
    parser.add_argument("--check", action="store_true", help="exit 1 when the file differs from what it would be")
    args = parser.parse_args()
    try:
        text = generate()
    except StaleTable as e:
        sys.exit(f"gen_api: {e}")
    out = Path(args.output)
    if args.check:
        if not out.exists() or out.read_text() != text:
            sys.exit(f"{out} is stale: run `make api-docs` and commit the result")
        return
    out.write_text(text)


if __name__ == "__main__":
    main()
