"""Faults found by calling the module as a hostile caller would: sequences
whose length lies, memory that runs out, deep opacity groups, markers under
curved clips, and messages that must state their numbers exactly."""

import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _quorbane_core as qb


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
