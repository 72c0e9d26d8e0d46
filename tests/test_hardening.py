"""Faults found by calling the module as a hostile caller would: sequences
whose length lies, memory that runs out, deep opacity groups, markers under
curved clips, and messages that must state their numbers exactly."""

import sys

import numpy as np
import pytest

import _quorbane_core as qb
from conftest import decode_png, run_capped


# ---- sequences whose reported length lies ----------------------------------


class LyingLength:
    """A sequence whose __len__ reports `length` (or raises it, when it is an
    exception) while iteration yields the real items."""

    def __init__(self, items, length):
        self._items = list(items)
        self._length = length

    def __len__(self):
        if isinstance(self._length, BaseException):
            raise self._length
        return self._length

    def __getitem__(self, i):
        return self._items[i]


def _scene_svg(build):
    s = qb.Scene(100, 80)
    build(s)
    return s.to_svg()


def _frames(w):
    s = qb.Scene(20, 10)
    s.add_path([(2, 2), (18, 8)], stroke_color=(200, 0, 0, 255))
    return w([s, s])


_LUT = bytes(i % 256 for i in range(1024))
_XS = [0.0, 1.0, 2.0, 3.0]
_YS = [1.0, 3.0, 2.0, 5.0]
_GRID = [0.0, 1.0, 2.0, 1.0, 2.0, 3.0, 2.0, 3.0, 4.0]
_TABLE = [(i, 255 - i, (3 * i) % 256) for i in range(256)]

# Every function and method taking a sequence, each sequence argument passed
# through `w`; the result must not depend on what the lengths report.
SEQUENCE_CALLS = {
    "data_range": lambda w: qb.data_range(w(_XS)),
    "positive_range": lambda w: qb.positive_range(w(_XS)),
    "paired_range": lambda w: qb.paired_range(w(_XS), w(_YS)),
    "offset_range": lambda w: qb.offset_range(w(_XS), w(_YS)),
    "histogram": lambda w: qb.histogram(w(_XS), 3),
    "map_colors": lambda w: qb.map_colors(w(_XS), w(list(_LUT)), 0.0, 3.0, "linear"),
    "scenes_to_gif": lambda w: qb.scenes_to_gif(_frames(w), 1.0, 10),
    "scenes_to_apng": lambda w: qb.scenes_to_apng(_frames(w), 72.0, 1, 10),
    "set_sans_serif": lambda w: (qb.set_sans_serif(w(["DejaVu Sans"])), qb.get_sans_serif(), qb.set_sans_serif([])),
    "contour_lines": lambda w: qb.contour_lines(w(_GRID), 3, 3, w([1.5, 2.5])),
    "contourf_image": lambda w: qb.contourf_image(w(_GRID), 3, 3, w([0.0, 2.0, 4.0]), w(list(_LUT[:8])), 2),
    "hist2d": lambda w: qb.hist2d(w(_XS), w(_YS), 2, 2, 0.0, 3.0, 1.0, 5.0),
    "gaussian_kde": lambda w: qb.gaussian_kde(w(_XS), w([0.5, 1.5]), 0.0),
    "hexbin": lambda w: qb.hexbin(w(_XS), w(_YS), 2, 0.0, 3.0, 1.0, 5.0),
    "colormap_table_from_stops": lambda w: qb.colormap_table_from_stops(
        w([(0.0, (0, 0, 0)), (1.0, (255, 200, 100))]), "oklab"),
    "colormap_rgba_lut": lambda w: qb.colormap_rgba_lut(w(_TABLE), 0.5),
    "cvd_safety_ratio": lambda w: qb.cvd_safety_ratio(w(_TABLE), "deuteranopia"),
    "perceptual_uniformity": lambda w: qb.perceptual_uniformity(w(_TABLE)),
    "project3d": lambda w: qb.project3d(w(_XS), w(_YS), w(_XS), 30.0, 45.0, 0.0, 3.0, 0.0, 5.0, 0.0, 3.0,
                                        50.0, 50.0, 0.0, 0.0, 40.0),
    "solve_layout": lambda w: repr(qb.solve_layout(
        400.0, 300.0, 1, 2, w([(10.0, 10.0, 10.0, 10.0, 10.0, 0.0, 0.0, 0.0, 0.0)] * 2),
        spans=w([(0, 0, 1, 1), (0, 1, 1, 1)]), width_ratios=w([1.0, 2.0]), height_ratios=w([1.0])).axes[1].plot),
    "Scene.add_path": lambda w: _scene_svg(lambda s: s.add_path(
        w([(1, 1), (50, 60), (90, 10)]), stroke_color=(0, 0, 0, 255), dash=w([3.0, 2.0]))),
    "Scene.add_band_xform": lambda w: _scene_svg(lambda s: s.add_band_xform(
        w(_XS), w(_XS), w(_YS), 20.0, 5.0, 70.0, -10.0, (0, 0, 200, 128))),
    "Scene.add_line_xform": lambda w: _scene_svg(lambda s: s.add_line_xform(
        w(_XS), w(_YS), 20.0, 5.0, 70.0, -10.0, (0, 0, 0, 255), dash=w([2.0, 1.0]))),
    "Scene.add_markers_xform": lambda w: _scene_svg(lambda s: s.add_markers_xform(
        w(_XS), w(_YS), 20.0, 5.0, 70.0, -10.0, "o", 4.0, (0, 100, 0, 255))),
    "Scene.add_markers_xform_colored": lambda w: _scene_svg(lambda s: s.add_markers_xform_colored(
        w(_XS), w(_YS), 20.0, 5.0, 70.0, -10.0, "s", 4.0, w([(i * 60, 0, 0, 255) for i in range(4)]))),
    "Scene.add_colormapped_image": lambda w: _scene_svg(lambda s: s.add_colormapped_image(
        w(_GRID), 3, 3, 0.0, 4.0, w(list(_LUT)), True, 10.0, 10.0, 30.0, 30.0)),
    "Scene.add_image": lambda w: _scene_svg(lambda s: s.add_image(
        w([10, 20, 30, 255] * 4), 2, 2, 10.0, 10.0, 20.0, 20.0)),
}

LYING_LENGTHS = {
    "2**31": 2**31,
    "2**40": 2**40,
    "2**62": 2**62,
    "maxsize": sys.maxsize,
    "too large for an index": OverflowError("cannot fit 'int' into an index-sized integer"),
    "raising": RuntimeError("no length today"),
    "negative": ValueError("__len__() should return >= 0"),
    "zero": 0,
    "one": 1,
}


@pytest.mark.parametrize("length", LYING_LENGTHS.values(), ids=LYING_LENGTHS.keys())
@pytest.mark.parametrize("call", SEQUENCE_CALLS.values(), ids=SEQUENCE_CALLS.keys())
def test_lying_length_only_sizes_the_result(call, length):
    expected = call(lambda items: items)
    assert call(lambda items: LyingLength(items, length)) == expected


def test_every_sequence_function_is_in_the_table():
    # Functions and methods whose signature names a sequence parameter.
    names = {
        "data_range", "positive_range", "paired_range", "offset_range", "histogram", "map_colors",
        "scenes_to_gif", "scenes_to_apng", "set_sans_serif", "contour_lines", "contourf_image",
        "hist2d", "gaussian_kde", "hexbin", "colormap_table_from_stops", "colormap_rgba_lut",
        "cvd_safety_ratio", "perceptual_uniformity", "project3d", "solve_layout",
    }
    methods = {"add_path", "add_band_xform", "add_line_xform", "add_markers_xform",
               "add_markers_xform_colored", "add_colormapped_image", "add_image"}
    assert set(SEQUENCE_CALLS) == names | {f"Scene.{m}" for m in methods}


# ---- the byte count in the image size message -------------------------------


@pytest.mark.parametrize("width, height", [(2**31, 2**31), (2**32 - 1, 2**32 - 1), (2**30, 4), (3, 5)])
def test_add_image_message_states_the_exact_byte_count(width, height):
    s = qb.Scene(10, 10)
    with pytest.raises(ValueError) as e:
        s.add_image(bytes(16), width, height, 0, 0, 1, 1)
    assert str(e.value) == (f"image data has 16 bytes, but a {width} x {height} RGBA image needs "
                            f"{width} x {height} x 4 = {width * height * 4} bytes")
    assert s.to_svg() == qb.Scene(10, 10).to_svg()


# ---- multi-dimensional buffers where floats are expected --------------------

_2D = np.arange(6, dtype=np.float64).reshape(3, 2)

MULTI_DIMENSIONAL = {
    "data_range": (lambda v: qb.data_range(v), "values", "must be real number, not memoryview"),
    "hist2d": (lambda v: qb.hist2d(v, [1.0], 2, 2, 0, 1, 0, 1), "xs", "must be real number, not memoryview"),
    "gaussian_kde": (lambda v: qb.gaussian_kde(v, [0.0], 1.0), "samples", "must be real number, not memoryview"),
    "Scene.add_line_xform": (
        lambda v: qb.Scene(9, 9).add_line_xform([0.0], v, 1, 0, 1, 0, (0, 0, 0, 255)),
        "ys", "must be real number, not memoryview"),
    "Scene.add_path": (lambda v: qb.Scene(9, 9).add_path(v), "points",
                       "'memoryview' object is not an instance of 'tuple'"),
    "colormap_rgba_lut": (lambda v: qb.colormap_rgba_lut(v, 1.0), "table",
                          "'memoryview' object is not an instance of 'tuple'"),
    "Scene.add_image": (lambda v: qb.Scene(9, 9).add_image(v, 1, 1, 0, 0, 1, 1), "rgba",
                        "'memoryview' object cannot be interpreted as an integer"),
}


@pytest.mark.parametrize("view", [
    memoryview(_2D), memoryview(np.zeros((2, 2, 2))), memoryview(np.zeros((2, 2), dtype=np.uint8)),
    memoryview(_2D)[::2],
], ids=["2-D float64", "3-D float64", "2-D uint8", "strided 2-D"])
@pytest.mark.parametrize("case", MULTI_DIMENSIONAL.values(), ids=MULTI_DIMENSIONAL.keys())
def test_multi_dimensional_memoryview_is_a_type_error(case, view):
    call, param, message = case
    with pytest.raises(TypeError) as e:
        call(view)
    assert str(e.value) == f"argument '{param}': {message}"


def test_one_dimensional_memoryview_still_converts():
    flat = np.array([3.0, -1.0, 2.0])
    assert qb.data_range(memoryview(flat)) == (-1.0, 3.0)
    assert qb.data_range(memoryview(_2D).cast("B").cast("d")) == (0.0, 5.0)


# ---- memory that runs out ----------------------------------------------------

# AddressSanitizer reserves terabytes of address space for its shadow
# memory, which no cap of a few gigabytes leaves room for.
capped = pytest.mark.not_under_asan(reason="an address-space cap leaves no room for the sanitizer's shadow memory")


_NESTED_FULL_PAGE = """
    s = qb.Scene(720, 720)
    for i in range(60):
        s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.9)
    s.add_path([(0, 0), (720, 0), (720, 720), (0, 720)], fill_color=(200, 0, 0, 255))
    for i in range(60):
        s.end_group()
    assert s.to_png(dpi=200) != qb.Scene(720, 720).to_png(dpi=200)
"""

# (code, the error when memory runs out, extra megabytes to allow: the first
# too few for the request, the last enough). A 10,000 px square raster
# (400 MB) passes the size guard; with 900 MB to spare its pixels fit but
# their encoding does not; two animation frames of 64 MB fit in 150 MB, their
# encoding does not. Sixty nested layers of a 2,000 px page need about
# a gigabyte: fewer must fail the call rather than leave the groups out. The
# middle allowances let the computations finish but not their Python results.
OUT_OF_MEMORY = {
    "to_png": ("qb.Scene(7200, 7200).to_png(dpi=100)", "cannot allocate a 10000 x 10000 px raster",
               [200, 900, 2000]),
    "to_png nested layers": (_NESTED_FULL_PAGE, "cannot allocate a 2000 x 2000 px raster", [400, 2000]),
    "scenes_to_apng": ("qb.scenes_to_apng([qb.Scene(2880, 2880)] * 2, 100, 1, 10)",
                       "cannot allocate a 4000 x 4000 px raster", [150, 600]),
    "hist2d": ("qb.hist2d([0.5], [0.5], 4000, 4000, 0, 1, 0, 1)", "hist2d cannot allocate 4000 x 4000 bins",
               [50, 300, 1500]),
    "histogram": ("qb.histogram([0.5], 5000000)", "histogram cannot allocate 5000000 bins", [50, 150, 800]),
    "contourf_image": ("qb.contourf_image([0.0, 1, 2, 3], 2, 2, [0.0, 3.0], bytes(4), 8000)",
                       "contourf_image cannot allocate 8001 x 8001 px", [100, 400, 1500]),
    "hexbin": ("qb.hexbin([0.5], [0.5], 1500, 0, 1, 0, 1)", "hexbin cannot allocate 2600367 hexagons",
               [50, 150, 1000]),
    # 256 levels across a rough field: about a million points.
    "contour_lines": ("qb.contour_lines([(i * 7919) % 1000 / 500 - 1 for i in range(7680)], 120, 64,"
                      " [i / 128 - 1 for i in range(256)])",
                      "contour_lines cannot allocate the lines of 256 levels over a 120 x 64 grid", [30, 120, 1000]),
}


@capped
@pytest.mark.parametrize("case", OUT_OF_MEMORY.values(), ids=OUT_OF_MEMORY.keys())
def test_memory_that_runs_out_is_the_documented_value_error(case):
    code, message, extras = case
    outcomes = [run_capped(code, extra) for extra in extras]
    assert outcomes[0] == f"ValueError {message}"
    assert outcomes[-1].startswith("ok")
    for outcome in outcomes:
        assert outcome.startswith("ok") or outcome == f"ValueError {message}"


# ---- opacity groups: layers sized to what they can touch ---------------------


def _unbounded(s):
    """Adds a path that draws nothing but whose reach cannot be bounded (a
    stroke of NaN width): the group around it gets a layer as large as its
    clip and the tile allow."""
    s.add_path([(10, 10), (20, 10)], stroke_color=(0, 0, 0, 255), stroke_width=float("nan"))


def _group_paths(s):
    s.add_path([(40, 30), (120, 50), (90, 110)], fill_color=(200, 30, 30, 200), stroke_color=(0, 0, 0, 255),
               stroke_width=3.5, join="miter", close=True)
    s.add_path([(150, 20), (160, 120)], stroke_color=(0, 90, 0, 255), stroke_width=9, cap="square")
    # The leftmost ink: a corner of 30 degrees whose miter reaches 3.9
    # half-widths beyond it.
    s.add_path([(110, 58.6), (30, 80), (110, 101.4)], stroke_color=(90, 0, 90, 255), stroke_width=6, join="miter")


def _group_text(s):
    s.add_text(30, 90, "Wgjy Tq", 28, (20, 20, 120, 255))


def _group_image(s):
    s.add_image(bytes((i * 37) % 256 for i in range(4 * 4 * 4)), 4, 4, 60.3, 40.7, 50.5, 33.2)


def _group_markers(s):
    xs = [30.0 + 7.3 * (i % 12) for i in range(80)]
    ys = [30.0 + 9.1 * (i // 12) for i in range(80)]
    s.add_markers_xform(xs, ys, 1, 0, 1, 0, "o", 9.0, (10, 120, 200, 200), edge_color=(0, 0, 0, 255), edge_width=2)
    s.add_markers_xform(xs[:10], ys[:10], 1, 0, 1, 0, "^", 12.0, (200, 120, 0, 255))


def _group_nested(s):
    s.begin_group(0.8, 0.3, -0.3, 0.8, 40, 10, clip_circle=(60, 60, 45), opacity=0.6)
    _group_paths(s)
    s.end_group()
    s.begin_group(1, 0, 0, 1, 5, 5, opacity=0.5)
    _group_text(s)
    s.end_group()


GROUP_CONTENT = {"paths": _group_paths, "text": _group_text, "image": _group_image, "markers": _group_markers,
                 "nested groups": _group_nested}
GROUP_FRAMES = {
    "plain": dict(),
    "rect clip": dict(clip=(35.2, 25.7, 100.3, 80.9)),
    "circle clip": dict(clip_circle=(90, 70, 50.5)),
    "rotated": dict(a=0.9, b=0.4, c=-0.4, d=0.9, e=30, f=-20),
}


@pytest.mark.parametrize("dpi", [72, 200, 600])
@pytest.mark.parametrize("frame", GROUP_FRAMES.values(), ids=GROUP_FRAMES.keys())
@pytest.mark.parametrize("content", GROUP_CONTENT.values(), ids=GROUP_CONTENT.keys())
def test_group_layer_size_does_not_change_the_picture(content, frame, dpi):
    def draw(s, inside):
        s.add_path([(0, 0), (200, 150)], stroke_color=(0, 0, 0, 255), stroke_width=4)
        t = dict(a=1, b=0, c=0, d=1, e=0, f=0)
        t.update({k: v for k, v in frame.items() if k in t})
        clips = {k: v for k, v in frame.items() if k not in t}
        s.begin_group(t["a"], t["b"], t["c"], t["d"], t["e"], t["f"], opacity=0.55, **clips)
        content(s)
        inside(s)
        s.end_group()

    assert_layers_as_large_as_allowed_change_nothing(draw, dpi)


def assert_layers_as_large_as_allowed_change_nothing(draw, dpi):
    """Renders the 200 x 150 pt scene `draw(s, inside)` makes (calling
    inside(s) in its innermost group) as it is, and with _unbounded there:
    the pictures must be the same."""

    def render(inside):
        s = qb.Scene(200, 150)
        draw(s, inside)
        return s.to_png(dpi=dpi)

    assert render(lambda s: None) == render(_unbounded)


@capped
def test_thousand_nested_groups_stay_small():
    # A layer per level the size of the page would need 3.8 GB here; layers
    # the size of the content fit in a few hundred megabytes.
    code = """
        s = qb.Scene(432, 288)
        for i in range(1000):
            s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.999)
        s.add_path([(100, 100), (200, 100), (200, 200)], fill_color=(255, 0, 0, 255))
        for i in range(1000):
            s.end_group()
        import io
        from PIL import Image
        im = Image.open(io.BytesIO(s.to_png(dpi=200))).convert("RGB")
        print(im.getpixel((500, 350)), im.getpixel((100, 100)))
    """
    assert run_capped(code, 700) == "(255, 0, 0) (255, 255, 255)\nok"



@capped
@pytest.mark.parametrize("clip", [dict(clip=(1, 1, 50, 50)), dict(clip_circle=(25, 25, 24))])
def test_nested_clips_that_need_masks_stay_small(clip):
    # Each level's clip mask spanned the whole tile: a hundred nested clips off
    # the pixel grid on a 2,000 px page took 3 GB. Masks now span their shape.
    code = f"""
        s = qb.Scene(2000, 2000)
        for i in range(100):
            s.begin_group(1, 0, 0, 1, 0.5 if i == 0 else 0, 0.5 if i == 0 else 0, **{clip!r})
        s.add_path([(0, 0), (30, 30)], stroke_color=(0, 0, 0, 255), stroke_width=4)
        for i in range(100):
            s.end_group()
        import io
        from PIL import Image
        im = Image.open(io.BytesIO(s.to_png())).convert("L")
        print(im.getpixel((50, 50)) < 128, im.getpixel((200, 20)))
    """
    assert run_capped(code, 500) == "True 255\nok"

# A rotated image's layer keeps the top-left corner a layer of the whole
# visible tile would have (cairo samples the image from there) and ends past
# the image; so do the layers around it. (place of the image, turn of each of
# three nested groups)
ROTATED_IMAGE_PLACES = {
    "near the origin": ((5.3, 4.1), 0.3),
    "middle": ((60.3, 40.7), -0.2),
    "far corner": ((120.1, 90.2), 2.0),
    "partly off the page": ((-30.0, 100.0), 0.0001),
}


@pytest.mark.parametrize("dpi", [72, 450])  # 450: a banded render (the dense path's work)
@pytest.mark.parametrize("clip", [dict(), dict(clip=(35.2, 25.7, 100.3, 80.9)), dict(clip_circle=(90, 70, 50.5))],
                         ids=["no clip", "rect clip", "circle clip"])
@pytest.mark.parametrize("place", ROTATED_IMAGE_PLACES.values(), ids=ROTATED_IMAGE_PLACES.keys())
def test_layers_around_a_rotated_image_do_not_change_the_picture(place, clip, dpi):
    (x, y), turn = place
    a, b = np.cos(turn), np.sin(turn)

    def draw(s, inside):
        s.add_path([(k % 200, k * 7 % 150) for k in range(20000)], stroke_color=(0, 90, 0, 255), stroke_width=0.5)
        for level in range(3):
            s.begin_group(a, b, -b, a, 3 + level, 2, opacity=1.0 if level == 1 else 0.55, **(clip if level == 0 else {}))
        s.add_image(bytes((i * 37) % 256 for i in range(4 * 4 * 4)), 4, 4, x + 0.3, y + 0.7, 50.5, 33.2)
        inside(s)
        for _ in range(3):
            s.end_group()

    assert_layers_as_large_as_allowed_change_nothing(draw, dpi)


# 512 opacity groups on a 2,000 pt page whose layers each took the whole
# page (16 GB or more, and minutes of compositing): (the group, what is
# drawn inside, a red mark drawn before them, the dpi, a red pixel)
DEEP_PAGE_LAYERS = {
    # an image turned half a turn and back: layers that keep their corner
    "around a rotated image": ("-1, 1e-6, -1e-6, -1, 0.5, 0.5, opacity=0.999",
                               "s.add_image(bytes([200, 0, 0, 255] * 16), 4, 4, 5, 5, 30, 20)", "", 100, (28, 21)),
    # nothing draws under a transform that is not finite, though a stroke's
    # reach there is not finite either
    "under a transform that is not finite": (
        "float('nan'), 0, 0, 1, 0.5, 0.5, opacity=0.5",
        "s.add_path([(k % 40, k * 7 % 45) for k in range(2000)], stroke_color=(0, 0, 255, 255), dash=[3, 2])",
        "s.add_path([(0, 0), (9, 9)], stroke_color=(200, 0, 0, 255), stroke_width=20)", 144, (5, 5)),
}


@capped
@pytest.mark.parametrize("case", DEEP_PAGE_LAYERS.values(), ids=DEEP_PAGE_LAYERS.keys())
def test_deep_opacity_groups_on_a_large_page_stay_small(case):
    group, inside, before, dpi, red = case
    code = f"""
        s = qb.Scene(2000, 2000)
        {before}
        for i in range(512):
            s.begin_group({group})
        {inside}
        for i in range(512):
            s.end_group()
        import io
        from PIL import Image
        im = Image.open(io.BytesIO(s.to_png(dpi={dpi}))).convert("RGB")
        print(im.getpixel({red}), im.getpixel((100, 100)))
    """
    assert run_capped(code, 300) == "(200, 0, 0) (255, 255, 255)\nok"


# ---- markers from stamp tiles under anti-aliased clips ------------------------

MARKER_CLIPS = {
    "circle": dict(clip_circle=(100, 100, 61.3)),
    "rect off the pixel grid": dict(clip=(20.3, 20.7, 150.2, 150.9)),
    "rotated square": dict(rotate=(0.8, 0.6, -0.6, 0.8, 80, -40), clip=(30.5, 30.5, 120, 120)),
}
MARKER_STYLES = {
    "fill": dict(fill_color=(30, 90, 200, 255)),
    "fill and edge": dict(fill_color=(30, 90, 200, 200), edge_color=(0, 0, 0, 255), edge_width=1.5),
    "edge only": dict(fill_color=(0, 0, 0, 0), edge_color=(200, 0, 0, 255), edge_width=2.0),
    "colours and edge": dict(colors=[(i * 4, 255 - i * 4, 90, 255 - i) for i in range(64)],
                             edge_color=(0, 0, 0, 255), edge_width=1.0),
}


@pytest.mark.parametrize("dpi", [72, 200, 450])
@pytest.mark.parametrize("style", MARKER_STYLES.values(), ids=MARKER_STYLES.keys())
@pytest.mark.parametrize("clip", MARKER_CLIPS.values(), ids=MARKER_CLIPS.keys())
def test_marker_tiles_and_paths_get_the_same_clip(clip, style, dpi):
    # 64 markers in one node are blitted from stamp tiles; the same markers in
    # two nodes of 32 are filled and stroked as paths. Their device positions
    # lie on whole pixels, so only the clip can set them apart.
    step = 20 * 72 / dpi * round(dpi / 72)
    xs = [20 * 72 / dpi * round(dpi / 72) + step * (i % 8) for i in range(64)]
    ys = [20 * 72 / dpi * round(dpi / 72) + step * (i // 8) for i in range(64)]

    def render(parts):
        s = qb.Scene(200, 200)
        a, b, c, d, e, f = clip.get("rotate", (1, 0, 0, 1, 0, 0))
        s.begin_group(a, b, c, d, e, f, **{k: v for k, v in clip.items() if k != "rotate"})
        # The markers themselves in the page's own axes: the inverse rotation.
        s.begin_group(a, c, b, d, -(a * e + b * f), -(c * e + d * f))
        for a, b in parts:
            kw = {k: v for k, v in style.items() if k != "colors"}
            if "colors" in style:
                s.add_markers_xform_colored(xs[a:b], ys[a:b], 1, 0, 1, 0, "o", 14.0, style["colors"][a:b], **kw)
            else:
                s.add_markers_xform(xs[a:b], ys[a:b], 1, 0, 1, 0, "o", 14.0, **kw)
        s.end_group()
        s.end_group()
        return decode_png(s.to_png(dpi=dpi)).astype(int)

    tiles, paths = render([(0, 64)]), render([(0, 32), (32, 64)])
    assert np.abs(tiles - paths).max() <= 1
