"""The module boundary: contents, signatures, binding, argument kinds, value
classes and the Scene borrow."""
import array
import importlib
import importlib.util
import inspect
import threading

import numpy as np
import pytest

import _quorbane_core as qc
from conftest import borrow_conflict, caller_error

CLASSES = ["Scene", "Rect", "AxesLayout", "Layout", "RgbaPixels"]

FUNCTIONS = [
    "nice_ticks(vmin, vmax, max_ticks=7)",
    "cube_screen_bbox(elev, azim)",
    "project3d(xs, ys, zs, elev, azim, xmin, xspan, ymin, yspan, zmin, zspan, ccx, ccy, scx, scy, scale)",
    "solve_layout(width, height, nrows, ncols, cells, outer_margin=5.0, hspace=0.0, wspace=0.0, "
    "suptitle_h=0.0, legend_w=0.0, spans=None, width_ratios=None, height_ratios=None)",
    "data_range(values)",
    "positive_range(values)",
    "paired_range(xs, ys)",
    "offset_range(values, offsets, two_sided=True)",
    "histogram(values, bins, range=None, density=False)",
    "map_colors(values, lut, vmin, vmax, norm)",
    "scenes_to_gif(scenes, scale, delay_cs, infinite=True)",
    "scenes_to_apng(scenes, dpi, delay_num, delay_den, infinite=True)",
    "set_sans_serif(families)",
    "get_sans_serif()",
    "set_mathtext_fontset(name)",
    "get_mathtext_fontset()",
    "resolved_font_name()",
    "resolved_font_variants()",
    "body_font_bytes()",
    "contour_lines(values, w, h, levels)",
    "contourf_image(values, w, h, edges, band_lut, upsample)",
    "hist2d(xs, ys, nx, ny, xlo, xhi, ylo, yhi)",
    "gaussian_kde(samples, grid, bandwidth)",
    "hexbin(xs, ys, gridsize, xlo, xhi, ylo, yhi)",
    "colormap_table(name)",
    "colormap_table_from_stops(stops, space)",
    "categorical_palette(name)",
    "list_colormaps(category=None)",
    "list_palettes()",
    "colormap_rgba_lut(table, alpha)",
    "srgb_to_oklab(rgb)",
    "oklab_to_srgb(lab)",
    "srgb_to_oklch(rgb)",
    "oklch_to_srgb(lch)",
    "srgb_to_lab(rgb)",
    "lab_to_srgb(lab)",
    "srgb_to_xyz(rgb)",
    "xyz_to_srgb(xyz)",
    "srgb_to_linear(rgb)",
    "linear_to_srgb(rgb)",
    "srgb_to_cam16ucs(rgb)",
    "cam16ucs_to_srgb(ucs)",
    "cam16ucs_distance(a, b)",
    "simulate_cvd(rgb, kind)",
    "cvd_safety_ratio(table, kind)",
    "perceptual_uniformity(table)",
]

METHODS = [
    'add_path($self, points, stroke_color=None, stroke_width=1.0, fill_color=None, close=False, '
    'dash=None, cap="butt", join="round", fill_rule="nonzero", dash_offset=0.0, hatch=None, '
    'hatch_color=..., hatch_width=1.0, fill_gradient=None)',
    'add_band_xform($self, seq, lo, hi, ax, bx, ay, by, fill_color, swap_axes=False, x_scale="linear", '
    'y_scale="linear")',
    'add_line_xform($self, xs, ys, ax, bx, ay, by, stroke_color, stroke_width=1.0, dash=None, cap="round", '
    'join="round", simplify=True, simplify_threshold=0.1, x_scale="linear", y_scale="linear", dash_offset=0.0)',
    'add_markers_xform($self, xs, ys, ax, bx, ay, by, marker, diameter, fill_color, edge_color=None, '
    'edge_width=1.0, x_scale="linear", y_scale="linear")',
    'add_markers_xform_colored($self, xs, ys, ax, bx, ay, by, marker, diameter, colors, edge_color=None, '
    'edge_width=1.0, x_scale="linear", y_scale="linear")',
    'add_colormapped_image($self, values, width, height, vmin, vmax, lut, origin_upper, x, y, w, h, '
    'norm="linear", flip_x=False)',
    'add_text($self, x, y, text, size, color=..., font="body", direction="auto")',
    'add_math($self, x, y, text, size, color=..., font="body", direction="auto")',
    'measure_math($self, text, size, font="body")',
    'missing_glyphs($self, text, font="body")',
    'math_unknown_commands($self, text, size, font="body")',
    "add_image($self, rgba, width, height, x, y, w, h, flip_x=False, flip_y=False)",
    'begin_group($self, a, b, c, d, e, f, clip=None, opacity=1.0, clip_circle=None, blend="normal")',
    "end_group($self)",
    'measure_text($self, text, size, font="body", direction="auto")',
    'font_vmetrics($self, size, font="body")',
    'text_decorations($self, size, font="body")',
    "to_pdf($self, tagged=False, title=None, alt=None, dpi=...)",
    "to_svg($self, dpi=..., title=None, alt=None)",
    "to_png($self, dpi=200.0, transparent=False, compress_level=6)",
    "to_rgba($self, dpi=200.0, transparent=False)",
    "add_gouraud_triangles($self, points, colors)",
]


def _name(sig):
    return sig.split("(", 1)[0]


def test_module_holds_only_documented_names_in_table_order():
    assert qc.__doc__ == ""
    public = [k for k in vars(qc) if not k.startswith("__")]
    assert public[:len(CLASSES)] == CLASSES
    assert public[len(CLASSES):] == [_name(s) for s in FUNCTIONS]
    assert [k for k in dir(qc) if not k.startswith("__")] == sorted(CLASSES + [_name(s) for s in FUNCTIONS])



def test_module_with_a_function_row_defined_twice_fails_to_import():
    # The development build's second copy of the module adds a function on row 5.
    if importlib.util.find_spec("_qb_duplicate_row") is None:
        pytest.skip("the copy with a duplicate row is not built in wheels")
    with pytest.raises(ImportError, match=r"^function table row 5 is defined twice \(data_range, duplicate_row\)$"):
        importlib.import_module("_qb_duplicate_row")

@pytest.mark.parametrize("sig", FUNCTIONS, ids=_name)
def test_function_docstring_heads_with_signature(sig):
    fn = getattr(qc, _name(sig), None)
    if fn is None:
        pytest.skip("not built yet")
    assert fn.__text_signature__ == sig[len(_name(sig)):]
    assert fn.__doc__.strip()
    inspect.signature(fn)


def test_method_table_order_and_signatures():
    present = [n for n in vars(qc.Scene) if not n.startswith("__")]
    table = [_name(s) for s in METHODS]
    assert present == [n for n in table if n in present]
    for sig in METHODS:
        m = getattr(qc.Scene, _name(sig), None)
        if m is not None:
            assert m.__text_signature__ == sig[len(_name(sig)):]
            inspect.signature(m)
    assert inspect.signature(qc.Scene) == inspect.Signature(
        [inspect.Parameter(n, inspect.Parameter.POSITIONAL_OR_KEYWORD) for n in ("width", "height")]
    )


# ---- binding ----

@pytest.mark.parametrize(
    "call, pattern",
    [
        (lambda: qc.Scene(1), r"Scene\.__new__\(\) missing 1 required positional argument: 'height'"),
        (lambda: qc.nice_ticks(), r"nice_ticks\(\) missing 2 required positional arguments: 'vmin' and 'vmax'"),
        (lambda: qc.nice_ticks(0, 1, 5, 6), r"nice_ticks\(\) takes from 2 to 3 positional arguments but 4 were given"),
        (lambda: qc.data_range([1], [2]), r"data_range\(\) takes 1 positional argument but 2 were given"),
        (lambda: qc.nice_ticks(0, 1, bogus=3), r"nice_ticks\(\) got an unexpected keyword argument 'bogus'"),
        (lambda: qc.nice_ticks(0, 1, vmin=3), r"nice_ticks\(\) got multiple values for argument 'vmin'"),
        (lambda: qc.Scene(1, 2).end_group(1), r"Scene\.end_group\(\) takes 0 positional arguments but 1 was given"),
        (lambda: qc.Scene(1, 2).end_group(x=1), r"Scene\.end_group\(\) got an unexpected keyword argument 'x'"),
        (lambda: qc.Scene(1, 2).add_path(), r"Scene\.add_path\(\) missing 1 required positional argument: 'points'"),
    ],
)
def test_binding_errors_name_the_callable(call, pattern):
    with pytest.raises(TypeError, match=pattern):
        call()


def test_keyword_and_positional_binding_agree():
    assert qc.nice_ticks(0, 10, 3) == qc.nice_ticks(vmax=10, vmin=0, max_ticks=3) == qc.nice_ticks(0, max_ticks=3, vmax=10)
    assert qc.Scene(width=10, height=20).to_svg() == qc.Scene(10, 20).to_svg()


# ---- argument kinds ----

class HasFloat:
    def __float__(self):
        return 2.5


class HasIndex:
    def __index__(self):
        return 4


SAME_FLOATS = [
    ("float64 array", lambda v: np.array(v, dtype=np.float64)),
    ("float32 array", lambda v: np.array(v, dtype=np.float32)),
    ("strided slice", lambda v: np.repeat(np.array(v, dtype=np.float64), 2)[::2]),
    ("big-endian array", lambda v: np.array(v, dtype=">f8")),
    ("array.array d", lambda v: array.array("d", v)),
    ("array.array f", lambda v: array.array("f", v)),
    ("list", list),
    ("tuple", tuple),
    ("int list", lambda v: [int(x) for x in v]),
]


@pytest.mark.parametrize("label, make", SAME_FLOATS, ids=[s[0] for s in SAME_FLOATS])
def test_float_arrays_of_every_form_give_identical_results(label, make):
    values = [3.0, -1.0, 7.0, 2.0]
    assert qc.data_range(make(values)) == (-1.0, 7.0)
    assert qc.paired_range(make(values), make(values[::-1])) == ((-1.0, 7.0), (-1.0, 7.0))


CM_LUT = bytes(v for i in range(256) for v in (i, 255 - i, (3 * i) % 256, 255))


def colormapped_svg(values, w=4, h=1, lut=CM_LUT):
    s = qc.Scene(10, 10)
    s.add_colormapped_image(values, w, h, -1.0, 7.0, lut, True, 0, 0, w, h)
    return s.to_svg(dpi=72)


@pytest.mark.parametrize("label, make", SAME_FLOATS, ids=[s[0] for s in SAME_FLOATS])
def test_colormapped_values_of_every_form_give_identical_results(label, make):
    # The colormapped image reads a plain float64 buffer in place and converts
    # every other form: all of them give the same image.
    values = [3.0, -1.0, 7.0, 2.0]
    assert colormapped_svg(make(values)) == colormapped_svg(values)


@pytest.mark.parametrize("value", [np.zeros((2, 2)), "abcd", 5.0, None, ["x"] * 4])
def test_colormapped_values_refusals(value):
    s = qc.Scene(10, 10)
    with pytest.raises(TypeError, match=r"^argument 'values': "):
        s.add_colormapped_image(value, 4, 1, 0.0, 1.0, CM_LUT, True, 0, 0, 4, 1)
    assert s.to_svg() == qc.Scene(10, 10).to_svg()


@pytest.mark.parametrize("rest, exc", [
    (dict(), None),                          # the call succeeds
    (dict(lut="not bytes"), TypeError),      # a later argument fails to convert
    (dict(width=3), BaseException),          # the builder fails: 4 values for a 3 x 2 field
])
def test_colormapped_values_buffer_is_released_after_the_call(rest, exc):
    # The values are read in place; an array still exporting its buffer
    # afterwards would refuse to grow.
    values = array.array("d", [0.5] * 4)
    args = dict(values=values, width=2, height=2, vmin=0.0, vmax=1.0, lut=CM_LUT, origin_upper=True,
                x=0, y=0, w=2, h=2)
    args.update(rest)
    s = qc.Scene(10, 10)
    if exc is None:
        s.add_colormapped_image(**args)
    else:
        with pytest.raises(exc):
            s.add_colormapped_image(**args)
    values.append(1.0)
    assert len(values) == 5


def test_float_array_edge_forms():
    assert qc.data_range(np.array([], dtype=np.float64)) is None
    assert qc.data_range(array.array("d")) is None
    assert qc.data_range(b"") is None  # an empty byte buffer falls back to an empty sequence
    assert qc.data_range([HasFloat(), HasIndex()]) == (2.5, 4.0)
    big = np.linspace(-1, 1, 100_001)
    assert qc.data_range(big) == (-1.0, 1.0)


@pytest.mark.parametrize(
    "value, exc, message",
    [
        (np.zeros((2, 2)), TypeError, r"^argument 'values': "),  # rows are not floats
        ("abc", TypeError, r"^argument 'values': a str cannot be taken as a sequence$"),
        (5.0, TypeError, r"^argument 'values': 'float' object is not an instance of 'Sequence'$"),
        (None, TypeError, r"^argument 'values': 'None' is not an instance of 'Sequence'$"),
        (["x"], TypeError, r"^argument 'values': must be real number, not str$"),
    ],
)
def test_float_array_refusals(value, exc, message):
    with pytest.raises(exc, match=message) as info:
        qc.data_range(value)
    assert isinstance(info.value.__cause__, TypeError)


@pytest.mark.parametrize(
    "kwargs, exc, message",
    [
        (dict(stroke_color=[1, 2, 3, 4]), TypeError, r"^argument 'stroke_color': 'list' object is not an instance of 'tuple'$"),
        (dict(stroke_color=(1, 2, 3)), ValueError, r"^expected tuple of length 4, but got tuple of length 3$"),
        (dict(stroke_color=(1, 2, 3, 256)), OverflowError, r"^out of range integral type conversion attempted$"),
        (dict(stroke_color=(1, 2, 3, -1)), OverflowError, r"^out of range integral type conversion attempted$"),
        (dict(stroke_color=(1, 2, 3, 4.0)), TypeError, r"^argument 'stroke_color': 'float' object cannot be interpreted as an integer$"),
        (dict(stroke_width="1"), TypeError, r"^argument 'stroke_width': must be real number, not str$"),
        (dict(close=1), TypeError, r"^argument 'close': 'int' object is not an instance of 'bool'$"),
        (dict(cap=b"round"), TypeError, r"^argument 'cap': 'bytes' object is not an instance of 'str'$"),
        (dict(dash="12"), TypeError, r"^argument 'dash': a str cannot be taken as a sequence$"),
        (dict(points=[(1, 2, 3)]), ValueError, r"^expected tuple of length 2, but got tuple of length 3$"),
        (dict(points=[[1, 2]]), TypeError, r"^argument 'points': 'list' object is not an instance of 'tuple'$"),
        (dict(points={1: 2}), TypeError, r"^argument 'points': 'dict' object is not an instance of 'Sequence'$"),
    ],
)
def test_conversion_failures_change_nothing(kwargs, exc, message):
    scene = qc.Scene(10, 10)
    before = scene.to_svg()
    args = dict(points=[(0, 0), (1, 1)], stroke_color=(0, 0, 0, 255))
    args.update(kwargs)
    with pytest.raises(exc, match=message):
        scene.add_path(**args)
    assert scene.to_svg() == before


def test_scalar_kinds_accept_their_documented_forms():
    scene = qc.Scene(HasFloat(), HasIndex())
    assert 'width="2.5pt" height="4pt"' in scene.to_svg()
    assert qc.nice_ticks(0, 1, HasIndex()) == qc.nice_ticks(0, 1, 4)
    assert qc.nice_ticks(0, 1, np.int64(3)) == qc.nice_ticks(0, 1, 3)
    assert qc.offset_range([1], [2], np.bool_(False)) == (3.0, 3.0)
    with pytest.raises(TypeError, match="argument 'max_ticks'"):
        qc.nice_ticks(0, 1, 3.0)
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        qc.nice_ticks(0, 1, -1)
    with pytest.raises(OverflowError):
        qc.nice_ticks(0, 1, 2**32)
    with pytest.raises(OverflowError):
        qc.nice_ticks(0, 1, 2**70)


def test_single_precision_opacity_is_narrowed():
    scene = qc.Scene(10, 10)
    scene.begin_group(1, 0, 0, 1, 0, 0, opacity=0.1)
    scene.end_group()
    # 0.1 narrowed to 32 bits is 0.100000001490116..., which F3 prints as 0.100.
    assert '<g opacity="0.100">' in scene.to_svg()


# ---- value classes ----

def _layout():
    return qc.solve_layout(400, 300, 1, 2, [(12, 10, 14, 8, 20, 0, 0, 0, 0)] * 2, wspace=10)


def test_value_classes_are_read_only_copies():
    layout = _layout()
    assert layout.axes is not layout.axes
    a, b = layout.axes[0], layout.axes[0]
    assert a is not b and repr(a.plot) == repr(b.plot)
    rect = layout.axes[0].plot
    assert (rect.x1, rect.y1) == (rect.x + rect.w, rect.y + rect.h)
    for obj, attr in [(rect, "x"), (rect, "x1"), (layout.axes[0], "plot"), (layout, "axes"), (layout, "legend")]:
        with pytest.raises(AttributeError):
            setattr(obj, attr, 1)
    for cls in (qc.Rect, qc.AxesLayout, qc.Layout):
        with pytest.raises(TypeError):
            cls()
    assert qc.Rect.__doc__ == "An axis-aligned rectangle `(x, y, w, h)` returned by [`solve_layout`]."
    assert qc.AxesLayout.__doc__ == "Computed rectangles for one axes."
    assert qc.Layout.__doc__ == "The full solved figure layout."


def _ylabel_band(margin, suptitle_h, ylabel_w, height):
    # The y-label band is (margin, margin + suptitle_h, ylabel_w, cell height): a Rect whose
    # fields the test chooses.
    cell = (0, 0, ylabel_w, 0, 0, 0, 0, 0, 0)
    return qc.solve_layout(0, height, 1, 1, [cell], outer_margin=margin, suptitle_h=suptitle_h).axes[0].ylabel


def _py_fixed2(v):
    if v != v:
        return "NaN"
    if v in (float("inf"), float("-inf")):
        return "inf" if v > 0 else "-inf"
    return f"{v:.2f}"


def test_rect_repr():
    s = 2.005 - 1  # so that the band's y is the double nearest 2.005, just below it
    r = _ylabel_band(1, s, -0.001, 302 + s)
    assert (r.x, r.y, r.w, r.h) == (1.0, 2.005, -0.001, 300.0)
    assert repr(r) == "Rect(x=1.00, y=2.00, w=-0.00, h=300.00)"
    assert repr(_ylabel_band(float("nan"), 0, float("-inf"), 0)) == "Rect(x=NaN, y=NaN, w=-inf, h=0.00)"
    assert repr(_ylabel_band(0, 0, 1e20, 0)) == "Rect(x=0.00, y=0.00, w=100000000000000000000.00, h=0.00)"
    assert repr(_ylabel_band(0, 0, float("inf"), 0)).endswith("w=inf, h=0.00)")
    for w in [0.125, 0.375, 2.675, -1.005, 1e-300, 123456789.125, 5e-3]:
        assert repr(_ylabel_band(0, 0, w, 0)) == f"Rect(x=0.00, y=0.00, w={_py_fixed2(w)}, h=0.00)"


# ---- the Scene borrow ----

def _big_scene(n=60_000):
    scene = qc.Scene(500, 500)
    pts = [(float(i % 500), float(i % 317)) for i in range(40)]
    for _ in range(n):
        scene.add_path(pts, stroke_color=(1, 2, 3, 255), fill_color=(4, 5, 6, 128))
    return scene


def test_builder_fails_while_scene_is_read_on_another_thread():
    scene = _big_scene()
    outputs = []

    def reader():
        outputs.append(scene.to_svg())

    seen = borrow_conflict(reader, lambda: scene.add_path([], stroke_color=(0, 0, 0, 255)))
    assert seen == "Already borrowed"
    # Two readers at once both succeed and agree.
    threads = [threading.Thread(target=reader) for _ in range(2)]
    outputs.clear()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(outputs) == 2 and outputs[0] == outputs[1]


# ---- errors a caller can catch ----

CALLER_ERRORS = [
    ("values shorter than the field", ValueError,
     lambda: qc.Scene(10, 10).add_colormapped_image([1.0, 2.0, 3.0], 2, 2, 0, 1, bytes(1024), True, 0, 0, 1, 1),
     "value index 3 is out of range for 3 values (a 2 x 2 field needs 4)"),
    ("lookup table of an image too short", ValueError,
     lambda: qc.Scene(10, 10).add_colormapped_image([0.0, 1.0], 2, 1, 0, 1, bytes(8), True, 0, 0, 1, 1),
     "lookup table entry 255 needs bytes 1020..1023 but the table has 8 bytes"),
    ("lookup table of map_colors too short", ValueError,
     lambda: qc.map_colors([1.0], bytes(12), 0.0, 1.0, "linear"),
     "lookup table entry 255 needs bytes 1020..1023 but the table has 12 bytes"),
    ("band table too short", ValueError,
     lambda: qc.contourf_image([0, 1, 2, 3], 2, 2, [0, 1, 2, 3], bytes(8), 1),
     "contourf_image: band_lut holds 8 bytes, too few for band 2"),
    ("no colour stops", ValueError, lambda: qc.colormap_table_from_stops([], "srgb"),
     "table_from_stops needs at least one stop"),
    ("histogram bins whose edges cannot be numbered", MemoryError, lambda: qc.histogram([0.0], 2**32 - 1),
     "histogram: 4294967295 bins leave no room for the bin edges"),
    ("hexagons that cannot be numbered", MemoryError, lambda: qc.hexbin([0.0], [0.0], 2**32 - 1, 0, 1, 0, 1),
     "hexbin: gridsize 4294967295 gives more hexagons than can be addressed"),
]


@pytest.mark.parametrize("case, kind, call, message", CALLER_ERRORS, ids=[c[0] for c in CALLER_ERRORS])
def test_inconsistent_arguments_are_caught_by_except_exception(case, kind, call, message):
    try:
        call()
    except Exception as e:  # what an application's handler writes
        caught = e
    else:
        pytest.fail("no exception")
    assert str(caught) == message
    assert caller_error(caught, kind)
    # The invariant class still matches: handlers written for it keep working.
    invariant = next(c for c in type(caught).__mro__ if c.__name__ == "InternalError")
    with pytest.raises(invariant):
        call()
    # Neither class is a module attribute, and the two kinds stay apart.
    assert type(caught).__name__ not in vars(qc)
    assert not isinstance(caught, MemoryError if kind is ValueError else ValueError)


def test_a_caller_error_changes_nothing():
    s = qc.Scene(10, 10)
    before = s.to_svg()
    with pytest.raises(ValueError):
        s.add_colormapped_image([1.0], 2, 2, 0, 1, bytes(1024), True, 0, 0, 1, 1)
    assert s.to_svg() == before
