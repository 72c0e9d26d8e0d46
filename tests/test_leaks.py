"""Memory: reference counts of arguments stay balanced over every function and
method (on success and on failure), results are not kept alive, and the
gallery rendered again and again keeps the process's memory flat."""

import os
import subprocess
import sys
import tracemalloc
from pathlib import Path

import numpy as np
import pytest

import _quorbane_core as qc

FIGURES = Path(__file__).resolve().parent.parent / "examples" / "figures"


def small_scene():
    s = qc.Scene(120, 80)
    s.add_path([(5, 5), (100, 60)], stroke_color=(0, 0, 0, 255))
    s.add_text(5, 70, "leak", 9)
    return s


def cases():
    """(name, callable, arguments): one valid call of every function and method."""
    xs = np.linspace(0.0, 1.0, 64)
    ys = [float(v) for v in np.cos(xs)]
    grid = np.arange(36, dtype=np.float64)
    lut = bytes(range(256)) * 4
    table = [(i, 255 - i, i // 2) for i in range(256)]
    s = small_scene()
    return [
        ("nice_ticks", qc.nice_ticks, (0.0, 1.0, 7)),
        ("cube_screen_bbox", qc.cube_screen_bbox, (30.0, -60.0)),
        ("project3d", qc.project3d, (xs, ys, xs, 30.0, -60.0, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0)),
        ("solve_layout", qc.solve_layout, (400.0, 300.0, 1, 2, [(0.0,) * 9, (1.0,) * 9], 5.0, 0.0, 0.0, 0.0, 0.0,
                                           [(0, 0, 1, 1), (0, 1, 1, 1)], [1.0, 2.0], [1.0])),
        ("data_range", qc.data_range, (ys,)),
        ("positive_range", qc.positive_range, (xs,)),
        ("paired_range", qc.paired_range, (xs, ys)),
        ("offset_range", qc.offset_range, (xs, ys, True)),
        ("histogram", qc.histogram, (ys, 10, (0.0, 1.0), True)),
        ("map_colors", qc.map_colors, (xs, lut, 0.0, 1.0, "linear")),
        ("scenes_to_gif", qc.scenes_to_gif, ([s, s], 0.2, 5, True)),
        ("scenes_to_apng", qc.scenes_to_apng, ([s, s], 10.0, 1, 10, True)),
        ("set_sans_serif", qc.set_sans_serif, (["DejaVu Sans", "Nothing"],)),
        ("get_sans_serif", qc.get_sans_serif, ()),
        ("set_mathtext_fontset", qc.set_mathtext_fontset, ("sans",)),
        ("get_mathtext_fontset", qc.get_mathtext_fontset, ()),
        ("resolved_font_name", qc.resolved_font_name, ()),
        ("resolved_font_variants", qc.resolved_font_variants, ()),
        ("body_font_bytes", qc.body_font_bytes, ()),
        ("contour_lines", qc.contour_lines, (grid, 6, 6, [5.0, 20.0])),
        ("contourf_image", qc.contourf_image, (grid, 6, 6, [0.0, 10.0, 40.0], bytes(range(8)), 2)),
        ("hist2d", qc.hist2d, (xs, ys, 8, 8, 0.0, 1.0, 0.0, 1.0)),
        ("gaussian_kde", qc.gaussian_kde, (ys, [0.0, 0.5, 1.0], 0.2)),
        ("hexbin", qc.hexbin, (xs, ys, 5, 0.0, 1.0, 0.0, 1.0)),
        ("colormap_table", qc.colormap_table, ("viridis",)),
        ("colormap_table_from_stops", qc.colormap_table_from_stops, ([(0.0, (0, 0, 0)), (1.0, (255, 9, 9))], "lab")),
        ("categorical_palette", qc.categorical_palette, ("tab10",)),
        ("list_colormaps", qc.list_colormaps, ("sequential",)),
        ("list_palettes", qc.list_palettes, ()),
        ("colormap_rgba_lut", qc.colormap_rgba_lut, (table, 0.5)),
        ("srgb_to_oklab", qc.srgb_to_oklab, ((10, 20, 30),)),
        ("oklab_to_srgb", qc.oklab_to_srgb, ((0.5, 0.1, 0.1),)),
        ("srgb_to_oklch", qc.srgb_to_oklch, ((10, 20, 30),)),
        ("oklch_to_srgb", qc.oklch_to_srgb, ((0.5, 0.1, 30.0),)),
        ("srgb_to_lab", qc.srgb_to_lab, ((10, 20, 30),)),
        ("lab_to_srgb", qc.lab_to_srgb, ((50.0, 10.0, 10.0),)),
        ("srgb_to_xyz", qc.srgb_to_xyz, ((10, 20, 30),)),
        ("xyz_to_srgb", qc.xyz_to_srgb, ((0.2, 0.2, 0.2),)),
        ("srgb_to_linear", qc.srgb_to_linear, ((10, 20, 30),)),
        ("linear_to_srgb", qc.linear_to_srgb, ((0.2, 0.3, 0.4),)),
        ("srgb_to_cam16ucs", qc.srgb_to_cam16ucs, ((10, 20, 30),)),
        ("cam16ucs_to_srgb", qc.cam16ucs_to_srgb, ((50.0, 1.0, 1.0),)),
        ("cam16ucs_distance", qc.cam16ucs_distance, ((10, 20, 30), (30, 20, 10))),
        ("simulate_cvd", qc.simulate_cvd, ((10, 200, 30), "deuteranopia")),
        ("cvd_safety_ratio", qc.cvd_safety_ratio, (table, "protanopia")),
        ("perceptual_uniformity", qc.perceptual_uniformity, (table,)),
        ("Scene", qc.Scene, (100.0, 50.0)),
        ("add_path", small_scene().add_path, ([(0.0, 0.0), (5.0, 5.0)], (1, 2, 3, 255), 1.0, (4, 5, 6, 255), True,
                                              [2.0, 1.0], "round", "miter", "evenodd", 1.5, "x", (0, 0, 0, 255), 0.5,
                                              ("radial", (1.0, 2.0, 0.0, 3.0, 4.0, 5.0),
                                               [(0.0, (1, 2, 3, 255)), (1.0, (4, 5, 6, 128))]))),
        ("add_band_xform", small_scene().add_band_xform, (xs, xs, ys, 1.0, 0.0, 1.0, 0.0, (1, 2, 3, 255), False,
                                                          "linear", "log")),
        ("add_line_xform", small_scene().add_line_xform, (xs, ys, 1.0, 0.0, 1.0, 0.0, (1, 2, 3, 255), 1.0, [1.0, 1.0],
                                                          "round", "round", True, 0.1, "linear", "symlog", 2.0)),
        ("add_markers_xform", small_scene().add_markers_xform, (xs, ys, 9.0, 0.0, 9.0, 0.0, "o", 4.0, (1, 2, 3, 255),
                                                                (0, 0, 0, 255), 1.0, "linear", "linear")),
        ("add_markers_xform_colored", small_scene().add_markers_xform_colored,
         (xs[:3], ys[:3], 9.0, 0.0, 9.0, 0.0, "s", 4.0, [(1, 2, 3, 255)] * 3, None, 1.0, "linear", "linear")),
        ("add_colormapped_image", small_scene().add_colormapped_image, (grid, 6, 6, 0.0, 35.0, lut, True, 0.0, 0.0,
                                                                        10.0, 10.0, "linear", True)),
        ("add_text", small_scene().add_text, (1.0, 9.0, "text \u03b1", 9.0, (1, 2, 3, 255), "body-bold")),
        ("add_math", small_scene().add_math, (1.0, 9.0, r"$x^2_i$", 9.0, (1, 2, 3, 255), "body")),
        ("measure_math", s.measure_math, (r"$\frac{1}{2}$", 10.0, "body")),
        ("missing_glyphs", s.missing_glyphs, ("a\U000f0000", "body")),
        ("math_unknown_commands", s.math_unknown_commands, (r"$\nope x$", 10.0, "body")),
        ("add_image", small_scene().add_image, (bytes(16), 2, 2, 0.0, 0.0, 4.0, 4.0, True, False)),
        ("begin_group", small_scene().begin_group, (1.0, 0.0, 0.0, 1.0, 0.0, 0.0, (0.0, 0.0, 9.0, 9.0), 0.5,
                                                    (4.0, 4.0, 3.0), "multiply")),
        ("measure_text", s.measure_text, ("width", 10.0, "body")),
        ("font_vmetrics", s.font_vmetrics, (10.0, "body")),
        ("text_decorations", s.text_decorations, (10.0, "body")),
        ("to_pdf", s.to_pdf, (True, "title", "alt", 72.0)),
        ("to_svg", s.to_svg, (72.0, "title", "alt")),
        ("to_png", s.to_png, (20.0, True, 1)),
        ("to_rgba", s.to_rgba, (20.0, True)),
        ("add_gouraud_triangles", small_scene().add_gouraud_triangles,
         (np.array([[0.0, 0.0], [9.0, 0.0], [0.0, 9.0]]), [(1, 2, 3, 255), (4, 5, 6, 255), (7, 8, 9, 128)])),
    ]


CASES = cases()
BAD = object()  # refused by every parameter kind


def held(args):
    """The argument objects whose reference counts are watched: each argument
    and, for sequences, its first element; not shared singletons (None, small
    numbers, constants) whose counts other code moves too."""
    out = list(args)
    for a in args:
        if isinstance(a, (list, tuple)) and a:
            out.append(a[0])
    return [o for o in out if sys.getrefcount(o) < 1000]


def counts(objs):
    return [sys.getrefcount(o) for o in objs]


def test_every_function_and_method_is_checked():
    names = {n for n, _, _ in CASES}
    functions = {n for n in dir(qc) if not n.startswith("_") and callable(getattr(qc, n)) and n[0].islower()}
    methods = {n for n in dir(qc.Scene) if not n.startswith("_")} - {"end_group"}
    assert functions | methods <= names


@pytest.mark.parametrize("name, fn, args", CASES, ids=[c[0] for c in CASES])
def test_argument_references_balance(name, fn, args):
    calls = 5 if name.startswith(("to_", "scenes_to")) else 50
    watched = held(args)
    fn(*args)
    before = counts(watched)
    for _ in range(calls):
        fn(*args)
    assert counts(watched) == before
    # A call that fails on its last argument has converted (and must release) the others.
    if args:
        bad = args[:-1] + ([args[-1][0], BAD] if isinstance(args[-1], list) and args[-1] else BAD,)
        before = counts(watched)
        for _ in range(calls):
            with pytest.raises((TypeError, ValueError)):
                fn(*bad)
        assert counts(watched) == before


@pytest.mark.parametrize("name, fn, args", CASES, ids=[c[0] for c in CASES])
def test_results_are_not_kept_alive(name, fn, args):
    calls = 10 if name.startswith(("to_", "scenes_to")) else 200
    for _ in range(3):
        fn(*args)
    tracemalloc.start()
    try:
        start = tracemalloc.get_traced_memory()[0]
        for _ in range(calls):
            fn(*args)
        grown = tracemalloc.get_traced_memory()[0] - start
    finally:
        tracemalloc.stop()
    assert grown < 4096, f"{grown} bytes still held after {calls} calls"


GALLERY_LOOP = """
import ctypes, importlib, os, sys, tempfile
from pathlib import Path
sys.path.insert(0, {figures!r})
common = importlib.import_module("_common")
common.save.__defaults__ = (24.0,)  # the scenes in full, the rasters small
figures = [importlib.import_module(p.stem) for p in sorted(Path({figures!r}).glob("*.py")) if not p.stem.startswith("_")]
out = tempfile.mkdtemp()
for _ in range({passes}):
    for fig in figures:
        fig.render(out)
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    with open("/proc/self/statm") as f:
        print(int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE"), flush=True)
"""


@pytest.mark.not_under_asan(reason="the sanitizer's allocator keeps freed memory in quarantine, so RSS grows")
def test_gallery_in_a_loop_keeps_memory_flat():
    # A fresh interpreter, with the allocator's adaptive mmap threshold fixed,
    # so that what stays resident depends on what is still allocated, not on
    # the history of the test process.
    env = dict(os.environ, PYTHONPATH=str(Path(qc.__file__).parent), MALLOC_MMAP_THRESHOLD_="131072")
    script = GALLERY_LOOP.format(figures=str(FIGURES), passes=4)
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
    rss = [int(v) for v in out.stdout.split()]
    grown = rss[-1] - rss[1]  # after the first pass has filled the caches
    assert grown < 2 * 2**20, f"RSS grew by {grown / 2**20:.1f} MiB over two gallery passes: {rss}"
