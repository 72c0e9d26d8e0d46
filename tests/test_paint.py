"""Paint beyond one colour: dash offsets and blend modes, in PNG, SVG and PDF."""

import re
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import _quorbane_core as qb
from conftest import decode_png, load_script
from test_pdf import page_ops, reader

# --- dash offsets -------------------------------------------------------------


def dashed(offset, dash=(10, 10), via_line=False):
    s = qb.Scene(120, 20)
    if via_line:
        s.add_line_xform(np.array([10.0, 110.0]), np.array([10.0, 10.0]), 1, 0, 1, 0, (0, 0, 0, 255),
                         stroke_width=4, dash=list(dash), cap="butt", simplify=False, dash_offset=offset)
    else:
        s.add_path([(10, 10), (110, 10)], stroke_color=(0, 0, 0, 255), stroke_width=4, dash=list(dash),
                   dash_offset=offset)
    return s


def row_alpha(scene):
    return decode_png(scene.to_png(dpi=72, transparent=True))[10, :, 3]


@pytest.mark.parametrize("via_line", [False, True])
def test_dash_offset_starts_the_pattern_that_far_in(via_line):
    a = row_alpha(dashed(5, via_line=via_line))
    # 5 points into a 10-on 10-off pattern: on 10..15, off 15..25, on 25..35.
    assert a[11] == 255 and a[13] == 255
    assert a[16] == 0 and a[23] == 0
    assert a[26] == 255 and a[33] == 255 and a[36] == 0
    plain = row_alpha(dashed(0, via_line=via_line))
    assert plain[16] == 255 and plain[23] == 0


@pytest.mark.parametrize("offset, same_as", [
    (-5, 15), (20 * 10**6 + 5, 5), (25, 5), (float("nan"), 0), (float("inf"), 0), (float("-inf"), 0), (20, 0),
])
def test_dash_offsets_wrap_and_non_finite_ones_are_zero(offset, same_as):
    a, b = dashed(offset), dashed(same_as)
    assert a.to_png(dpi=72) == b.to_png(dpi=72)
    assert a.to_svg() == b.to_svg()
    assert a.to_pdf() == b.to_pdf()


def test_odd_dash_wraps_over_the_pattern_given_twice():
    # 3, 1, 1 repeats as 3, 1, 1, 3, 1, 1: a period of 10, not 5.
    svg = dashed(7, dash=(3, 1, 1)).to_svg()
    assert 'stroke-dashoffset="7.000"' in svg
    assert 'stroke-dashoffset="2.000"' in dashed(12, dash=(3, 1, 1)).to_svg()


@pytest.mark.parametrize("offset, written", [(5, "5.000"), (-2.5, "17.500"), (0, None)])
def test_dash_offset_in_svg_and_pdf(offset, written):
    scene = dashed(offset)
    svg = scene.to_svg()
    ops = [(args, op) for args, op in page_ops(scene.to_pdf())[2] if op == b"d"]
    if written is None:
        assert "stroke-dashoffset" not in svg
        assert all(float(args[1]) == 0 for args, _ in ops)
    else:
        assert f'stroke-dashoffset="{written}"' in svg
        assert any(float(args[1]) == float(written) for args, _ in ops)


def test_solid_stroke_ignores_the_offset():
    s = qb.Scene(50, 20)
    s.add_path([(0, 10), (50, 10)], stroke_color=(0, 0, 0, 255), dash_offset=3)
    assert "dashoffset" not in s.to_svg()


# --- blend modes ----------------------------------------------------------------

BLENDS = ["normal", "multiply", "screen", "overlay", "darken", "lighten", "color-dodge", "color-burn",
          "hard-light", "soft-light", "difference", "exclusion", "hue", "saturation", "color", "luminosity"]


def _separable(mode, cb, cs):
    if mode == "normal":
        return cs
    if mode == "multiply":
        return cb * cs
    if mode == "screen":
        return cb + cs - cb * cs
    if mode == "overlay":
        return _separable("hard-light", cs, cb)
    if mode == "darken":
        return np.minimum(cb, cs)
    if mode == "lighten":
        return np.maximum(cb, cs)
    if mode == "color-dodge":
        return np.where(cb == 0, 0, np.where(cs == 1, 1, np.minimum(1, cb / np.maximum(1 - cs, 1e-9))))
    if mode == "color-burn":
        return np.where(cb == 1, 1, np.where(cs == 0, 0, 1 - np.minimum(1, (1 - cb) / np.maximum(cs, 1e-9))))
    if mode == "hard-light":
        return np.where(cs <= 0.5, cb * 2 * cs, _separable("screen", cb, 2 * cs - 1))
    if mode == "soft-light":
        d = np.where(cb <= 0.25, ((16 * cb - 12) * cb + 4) * cb, np.sqrt(cb))
        return np.where(cs <= 0.5, cb - (1 - 2 * cs) * cb * (1 - cb), cb + (2 * cs - 1) * (d - cb))
    if mode == "difference":
        return np.abs(cb - cs)
    if mode == "exclusion":
        return cb + cs - 2 * cb * cs
    raise KeyError(mode)


def _lum(c):
    return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]


def _clip_color(c):
    l, n, x = _lum(c), c.min(), c.max()
    if n < 0:
        c = l + (c - l) * l / (l - n)
    if x > 1:
        c = l + (c - l) * (1 - l) / (x - l)
    return c


def _set_lum(c, l):
    return _clip_color(c + (l - _lum(c)))


def _sat(c):
    return c.max() - c.min()


def _set_sat(c, s):
    out = np.zeros(3)
    order = np.argsort(c, kind="stable")
    lo, mid, hi = order
    if c[hi] > c[lo]:
        out[mid] = (c[mid] - c[lo]) * s / (c[hi] - c[lo])
        out[hi] = s
    return out


def w3c_blend(mode, cb, cs):
    """The W3C Compositing and Blending Level 1 formula for opaque colours."""
    if mode == "hue":
        return _set_lum(_set_sat(cs, _sat(cb)), _lum(cb))
    if mode == "saturation":
        return _set_lum(_set_sat(cb, _sat(cs)), _lum(cb))
    if mode == "color":
        return _set_lum(cs, _lum(cb))
    if mode == "luminosity":
        return _set_lum(cb, _lum(cs))
    return _separable(mode, cb, cs)


def blended(mode, below=(200, 60, 30, 255), above=(40, 120, 220, 255), opacity=1.0):
    s = qb.Scene(40, 20)
    s.add_path([(0, 0), (30, 0), (30, 20), (0, 20)], fill_color=below, close=True)
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=opacity, blend=mode)
    s.add_path([(10, 0), (40, 0), (40, 20), (10, 20)], fill_color=above, close=True)
    s.end_group()
    return s


@pytest.mark.parametrize("mode", BLENDS)
def test_blend_modes_follow_the_w3c_formulas(mode):
    below, above = (200, 60, 30, 255), (40, 120, 220, 255)
    px = decode_png(blended(mode, below, above).to_png(dpi=72, transparent=True))
    cb, cs = np.array(below[:3]) / 255, np.array(above[:3]) / 255
    want = np.clip(w3c_blend(mode, cb, cs), 0, 1) * 255
    assert np.abs(px[10, 20, :3].astype(float) - want).max() <= 2, (px[10, 20], want)
    # Where nothing lies below, the group's own colour; where it is absent, the backdrop.
    assert tuple(px[10, 35]) == above
    assert tuple(px[10, 5]) == below


def test_blend_with_opacity_mixes_the_blended_colour():
    px = decode_png(blended("multiply", opacity=0.5).to_png(dpi=72, transparent=True))
    cb, cs = np.array([200, 60, 30]) / 255, np.array([40, 120, 220]) / 255
    want = (0.5 * cb * cs + 0.5 * cb) * 255
    assert np.abs(px[10, 20, :3] - want).max() <= 2


def test_blended_group_is_isolated():
    # Two overlapping children of a multiply group: the group is drawn on its
    # own first (the second child covers the first), then multiplied once.
    s = qb.Scene(40, 20)
    s.add_path([(0, 0), (40, 0), (40, 20), (0, 20)], fill_color=(200, 200, 200, 255), close=True)
    s.begin_group(1, 0, 0, 1, 0, 0, blend="multiply")
    s.add_path([(0, 0), (40, 0), (40, 20), (0, 20)], fill_color=(100, 100, 100, 255), close=True)
    s.add_path([(0, 0), (40, 0), (40, 20), (0, 20)], fill_color=(255, 255, 255, 255), close=True)
    s.end_group()
    assert tuple(decode_png(s.to_png(dpi=72))[10, 20]) == (200, 200, 200, 255)


@pytest.mark.parametrize("mode", ["multiply", "color-dodge", "luminosity"])
def test_blend_in_svg_and_pdf(mode):
    scene = blended(mode)
    assert f'style="mix-blend-mode:{mode};isolation:isolate"' in scene.to_svg()
    r = reader(scene.to_pdf())
    res = r.pages[0]["/Resources"]
    pdf_name = "/" + "".join(w.capitalize() for w in mode.split("-"))
    assert any(gs.get("/BM") == pdf_name for gs in res["/ExtGState"].values())
    forms = [x.get_object() for x in res["/XObject"].values()]
    assert any(f["/Group"].get("/I") for f in forms)


def test_normal_group_without_opacity_is_written_as_before():
    plain = qb.Scene(40, 20)
    plain.begin_group(1, 0, 0, 1, 0, 0)
    plain.add_path([(0, 0), (10, 10)], stroke_color=(0, 0, 0, 255))
    plain.end_group()
    named = qb.Scene(40, 20)
    named.begin_group(1, 0, 0, 1, 0, 0, blend="normal")
    named.add_path([(0, 0), (10, 10)], stroke_color=(0, 0, 0, 255))
    named.end_group()
    assert plain.to_svg() == named.to_svg() and plain.to_pdf() == named.to_pdf()
    assert "mix-blend-mode" not in named.to_svg()


@pytest.mark.parametrize("name", ["Multiply", "burn", "", "normal ", "plus-lighter"])
def test_unknown_blend_names_are_refused_and_nothing_is_opened(name):
    s = qb.Scene(40, 20)
    with pytest.raises(ValueError, match="unknown blend mode"):
        s.begin_group(1, 0, 0, 1, 0, 0, blend=name)
    s.add_path([(0, 0), (10, 10)], stroke_color=(0, 0, 0, 255))
    assert "<path" in s.to_svg()  # drawn at the root: no group was left open


# --- gradients --------------------------------------------------------------------

RED, BLUE = (255, 0, 0, 255), (0, 0, 255, 255)


def gradient_scene(gradient, **kw):
    s = qb.Scene(100, 40)
    s.add_path([(0, 0), (100, 0), (100, 40), (0, 40)], close=True, fill_gradient=gradient, **kw)
    return s


def test_linear_gradient_interpolates_and_pads():
    px = decode_png(gradient_scene(("linear", (20, 0, 80, 0), [(0, RED), (1, BLUE)])).to_png(dpi=72))
    assert tuple(px[20, 5]) == RED and tuple(px[20, 95]) == BLUE  # padded beyond the ends
    mid = px[20, 50].astype(int)
    assert abs(mid[0] - 128) <= 4 and abs(mid[2] - 128) <= 4 and mid[1] == 0


def test_gradient_lives_in_the_paths_space():
    s = qb.Scene(100, 40)
    s.begin_group(-1, 0, 0, 1, 100, 0)  # mirrored: red ends up on the right
    s.add_path([(0, 0), (100, 0), (100, 40), (0, 40)], close=True,
               fill_gradient=("linear", (20, 0, 80, 0), [(0, RED), (1, BLUE)]))
    s.end_group()
    px = decode_png(s.to_png(dpi=72))
    assert tuple(px[20, 95]) == RED and tuple(px[20, 5]) == BLUE


def test_radial_gradient_from_circle_to_circle():
    s = gradient_scene(("radial", (50, 20, 0, 50, 20, 30), [(0, RED), (1, BLUE)]))
    px = decode_png(s.to_png(dpi=72))
    assert px[20, 50, 0] > 240 and px[20, 50, 2] < 15  # the centre: the first stop
    assert tuple(px[20, 95]) == BLUE and tuple(px[0, 0]) == BLUE  # padded outside the end circle
    d = px[20, 65].astype(int)  # halfway out
    assert abs(d[0] - 128) <= 6 and abs(d[2] - 128) <= 6


def test_stop_offsets_are_clamped_and_kept_in_order():
    # A stop before the one ahead of it moves up to it: a hard step at 0.6.
    s = gradient_scene(("linear", (0, 0, 100, 0), [(-1, RED), (0.6, RED), (0.2, BLUE), (7, BLUE)]))
    px = decode_png(s.to_png(dpi=72))
    assert tuple(px[20, 55]) == RED and tuple(px[20, 65]) == BLUE
    assert 'offset="0.6"' in s.to_svg() and 'offset="1"' in s.to_svg()


def test_degenerate_gradient_paints_the_last_stop():
    s = gradient_scene(("linear", (50, 0, 50, 0), [(0, RED), (1, BLUE)]))
    assert tuple(decode_png(s.to_png(dpi=72))[20, 50]) == BLUE
    assert "Gradient" not in s.to_svg()


def test_gradient_in_svg_and_pdf():
    s = gradient_scene(("radial", (40, 20, 5, 50, 20, 30), [(0, RED), (0.5, (0, 255, 0, 128)), (1, BLUE)]))
    svg = s.to_svg()
    assert re.search(r'<radialGradient id="(\w+)" gradientUnits="userSpaceOnUse" cx="50" cy="20" r="30" '
                     r'fx="40" fy="20" fr="5">', svg)
    assert 'stop-opacity="0.502"' in svg and 'fill="url(#grad0)"' in svg
    r = reader(s.to_pdf())
    res = r.pages[0]["/Resources"]
    shadings = [v.get_object() for v in res["/Shading"].values()]
    assert [sh["/ShadingType"] for sh in shadings] == [3]
    assert list(shadings[0]["/Extend"]) == [True, True]
    # The alpha goes through a soft mask whose group paints a grey shading.
    assert any("/SMask" in gs for gs in res["/ExtGState"].values())


@pytest.mark.parametrize("gradient, message", [
    (("conic", (0, 0, 1, 1), [(0, RED), (1, BLUE)]), "unknown gradient kind"),
    (("linear", (0, 0, 1), [(0, RED), (1, BLUE)]), "takes 4 numbers"),
    (("radial", (0, 0, 1, 1), [(0, RED), (1, BLUE)]), "takes 6 numbers"),
    (("linear", (0, 0, float("nan"), 1), [(0, RED), (1, BLUE)]), "must be finite"),
    (("radial", (0, 0, 1, 0, 0, float("inf")), [(0, RED), (1, BLUE)]), "must be finite"),
    (("radial", (0, 0, -1, 0, 0, 5), [(0, RED), (1, BLUE)]), "must not be negative"),
    (("linear", (0, 0, 1, 1), [(0, RED)]), "at least two colour stops"),
    (("linear", (0, 0, 1, 1), []), "at least two colour stops"),
    (("linear", (0, 0, 1, 1), [(0, RED), (float("nan"), BLUE)]), "offsets must be finite"),
])
def test_bad_gradients_are_refused_and_nothing_is_appended(gradient, message):
    s = qb.Scene(100, 40)
    before = s.to_svg()
    with pytest.raises(ValueError, match=message):
        s.add_path([(0, 0), (10, 10), (0, 10)], fill_gradient=gradient)
    assert s.to_svg() == before


@pytest.mark.parametrize("gradient", [
    ("linear", (0, 0, 1, 1), [(0, (0, 0, 0))]),      # a colour of three
    ("linear", (0, 0, 1, 1), [(0, RED, 1)]),          # a stop of three
    ("linear", 5, [(0, RED), (1, BLUE)]),             # not a sequence
    ["linear", (0, 0, 1, 1), [(0, RED), (1, BLUE)]],  # a list, not a tuple
])
def test_malformed_gradients_fail_conversion(gradient):
    s = qb.Scene(100, 40)
    with pytest.raises((TypeError, ValueError), match="fill_gradient|tuple|expected"):
        s.add_path([(0, 0), (10, 10), (0, 10)], fill_gradient=gradient)
    assert "<path" not in s.to_svg()


# --- hatches ----------------------------------------------------------------------


def hatched(pattern, fill=(255, 255, 255, 255), color=(0, 0, 0, 255), width=1.0, box=(0, 0, 96, 96)):
    s = qb.Scene(96, 96)
    x0, y0, x1, y1 = box
    s.add_path([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], close=True, fill_color=fill, hatch=pattern,
               hatch_color=color, hatch_width=width)
    return s


def ink(scene):
    px = decode_png(scene.to_png(dpi=72), "L").astype(float)
    return (255 - px) / 255


@pytest.mark.parametrize("pattern, families, diagonal", [
    ("/", 1, True), ("//", 1, True), ("///", 1, True), ("x", 2, True), ("-", 1, False), ("||", 1, False),
    ("+", 2, False),
])
def test_repeating_a_character_makes_the_hatch_denser(pattern, families, diagonal):
    # Lines 1 point wide, len(pattern) per 12-point cell in each family
    # (diagonals 12 / sqrt(2) apart across them): the ink covers that share.
    spacing = 12 / len(pattern) / (np.sqrt(2) if diagonal else 1)
    want = 1 - (1 - 1 / spacing) ** families
    frac = ink(hatched(pattern)).mean()
    assert abs(frac - want) < 0.01, (frac, want)


def test_hatch_is_anchored_to_the_page():
    # Two neighbouring bars show one continuous pattern: each equals the
    # whole area's hatch where it lies, groups and all.
    whole = ink(hatched("x", box=(0, 0, 96, 96)))
    s = qb.Scene(96, 96)
    s.add_path([(0, 0), (40, 0), (40, 96), (0, 96)], close=True, fill_color=(255, 255, 255, 255), hatch="x")
    s.begin_group(1, 0, 0, 1, 40, 0)
    s.add_path([(0, 0), (56, 0), (56, 96), (0, 96)], close=True, fill_color=(255, 255, 255, 255), hatch="x")
    s.end_group()
    halves = ink(s)
    assert np.abs(halves[:, 2:38] - whole[:, 2:38]).max() < 0.02
    assert np.abs(halves[:, 42:94] - whole[:, 42:94]).max() < 0.02


def test_hatch_over_the_fill_and_alone():
    # Horizontal lines mid-cell, 2 points wide: y = 5 to 7, 17 to 19, ...
    over = decode_png(hatched("-", fill=(255, 0, 0, 255), color=(0, 0, 255, 255), width=2).to_png(dpi=72))
    assert tuple(over[2, 50]) == (255, 0, 0, 255)    # between lines: the fill
    assert tuple(over[6, 50]) == (0, 0, 255, 255)    # on the line
    alone = hatched("-", fill=None, width=2)
    px = decode_png(alone.to_png(dpi=72, transparent=True))
    assert px[2, 50, 3] == 0 and px[5, 50, 3] == 255 and px[18, 50, 3] == 255
    assert "<pattern" in alone.to_svg()


@pytest.mark.parametrize("pattern", ["o", "O", ".", "*", "/\\|-+xoO.*"])
def test_every_hatch_character_draws(pattern):
    assert ink(hatched(pattern)).mean() > 0.01


def test_hatch_in_svg_is_one_shared_pattern():
    s = qb.Scene(200, 100)
    for i in range(20):
        s.add_path([(10 * i, 0), (10 * i + 8, 0), (10 * i + 8, 100), (10 * i, 100)], close=True,
                   fill_color=(31, 119, 180, 255), hatch="//", hatch_color=(0, 0, 0, 255))
    svg = s.to_svg()
    assert svg.count("<pattern") == 1 and svg.count('fill="url(#hatch0)"') == 20
    assert 'patternUnits="userSpaceOnUse" width="12" height="12"' in svg
    r = reader(s.to_pdf())
    pats = [p.get_object() for p in r.pages[0]["/Resources"]["/Pattern"].values()]
    assert len(pats) == 1 and pats[0]["/PatternType"] == 1 and float(pats[0]["/XStep"]) == 12


def test_hatch_inside_a_group_keeps_to_the_page_grid_in_svg():
    s = qb.Scene(100, 100)
    s.begin_group(2, 0, 0, 2, 10, 0)
    s.add_path([(0, 0), (10, 0), (10, 10), (0, 10)], close=True, hatch="/")
    s.end_group()
    assert 'patternTransform="matrix(0.500,0.000,0.000,0.500,-5.000,0.000)"' in s.to_svg()


@pytest.mark.parametrize("kw, message", [
    (dict(hatch="/q"), "unknown hatch character"),
    (dict(hatch="#"), "unknown hatch character"),
    (dict(hatch="/", hatch_width=float("nan")), "hatch_width"),
    (dict(hatch="/", hatch_width=-1), "hatch_width"),
])
def test_bad_hatches_are_refused_and_nothing_is_appended(kw, message):
    s = qb.Scene(100, 40)
    with pytest.raises(ValueError, match=message):
        s.add_path([(0, 0), (10, 10), (0, 10)], fill_color=RED, **kw)
    assert "<path" not in s.to_svg()


# --- Gouraud triangles ------------------------------------------------------------


def mesh_scene(points, colors, size=(100, 100)):
    s = qb.Scene(*size)
    s.add_gouraud_triangles(points, colors)
    return s


def test_gouraud_colour_is_linear_inside_the_triangle():
    pts = np.array([[0, 0], [100, 0], [0, 100]], float)
    cols = np.array([[255, 0, 0, 255], [0, 255, 0, 255], [0, 0, 255, 255]], np.uint8)
    px = decode_png(mesh_scene(pts, cols).to_png(dpi=72)).astype(int)
    # At pixel centre (x + 1/2, y + 1/2) the weights are (1 - u - v, u, v).
    for x, y in [(10, 10), (50, 20), (20, 60)]:
        u, v = (x + 0.5) / 100, (y + 0.5) / 100
        want = np.array([255 * (1 - u - v), 255 * u, 255 * v])
        assert np.abs(px[y, x, :3] - want).max() <= 1
    assert tuple(px[90, 90]) == (255, 255, 255, 255)  # outside: the page


def test_gouraud_mesh_has_no_seams():
    # Two triangles of one colour making a square: every pixel inside once.
    pts = np.array([[10, 10], [90, 10], [90, 90], [10, 10], [90, 90], [10, 90]], float)
    cols = np.tile([0, 0, 0, 128], (6, 1))
    px = decode_png(mesh_scene(pts, cols).to_png(dpi=72)).astype(int)
    inside = px[11:89, 11:89, 0]
    assert inside.min() == inside.max() == 127


@pytest.mark.parametrize("dpi", [150, 300])
def test_fine_gouraud_grid_covers_every_pixel_once(dpi):
    # A grid whose lines fall on pixel centres only after rounding (the
    # gallery's mesh panel): a centre on an edge shared by two triangles
    # is drawn by exactly one of them, never by neither or both.
    n = 24
    X, Y = np.meshgrid(np.linspace(30, 428, n + 1), np.linspace(400, 530, n + 1))
    tri = []
    for j in range(n):
        for i in range(n):
            a, b, c, d = (j, i), (j, i + 1), (j + 1, i + 1), (j + 1, i)
            tri += [(X[k], Y[k]) for k in (a, b, c, a, c, d)]
    s = qb.Scene(720, 560)
    s.add_gouraud_triangles(np.array(tri), np.tile([0, 0, 0, 128], (len(tri), 1)))
    px = decode_png(s.to_png(dpi=dpi))[..., 0].astype(int)
    k = dpi / 72
    inside = px[int(400 * k) + 2:int(530 * k) - 2, int(30 * k) + 2:int(428 * k) - 2]
    assert inside.min() == inside.max() == 127


def test_gouraud_accepts_sequences_and_other_dtypes():
    a = mesh_scene([(0, 0), (100, 0), (0, 100)], [(255, 0, 0, 255)] * 3)
    b = mesh_scene(np.array([[0, 0], [100, 0], [0, 100]], np.float32), np.array([[255, 0, 0, 255]] * 3, np.int64))
    assert a.to_png(dpi=72) == b.to_png(dpi=72)


def test_gouraud_in_svg_and_pdf():
    pts = np.array([[0, 0], [100, 0], [0, 100]], float)
    cols = np.array([[255, 0, 0, 255], [0, 255, 0, 128], [0, 0, 255, 255]], float)
    s = mesh_scene(pts, cols)
    assert "<image" in s.to_svg() and "data:image/png;base64," in s.to_svg()
    r = reader(s.to_pdf())
    res = r.pages[0]["/Resources"]
    shadings = [v.get_object() for v in res["/Shading"].values()]
    assert shadings[0]["/ShadingType"] == 4 and shadings[0]["/BitsPerCoordinate"] == 32
    assert any("/SMask" in gs for gs in res["/ExtGState"].values())  # the half-transparent corner


@pytest.mark.parametrize("points, colors, message", [
    (np.zeros((4, 2)), np.zeros((4, 4)), "multiple of 3"),
    (np.zeros((3, 2)), np.zeros((6, 4)), "same number of rows"),
    (np.zeros((3, 3)), np.zeros((3, 4)), "N x 2"),
    (np.zeros((3, 2)), np.zeros((3, 3)), "N x 4"),
    (np.zeros(6), np.zeros((3, 4)), "N x 2"),
    (np.array([[0, 0], [1, np.nan], [0, 1]]), np.zeros((3, 4)), "finite"),
    (np.zeros((3, 2)), np.full((3, 4), 256.0), "0..255"),
    (np.zeros((3, 2)), np.full((3, 4), -1.0), "0..255"),
    ([(0, 0), (1, 1, 1), (0, 1)], np.zeros((3, 4)), "rows of 2"),
])
def test_bad_meshes_are_refused_and_nothing_is_appended(points, colors, message):
    s = qb.Scene(100, 100)
    before = s.to_pdf()
    with pytest.raises(ValueError, match=message):
        s.add_gouraud_triangles(points, colors)
    assert s.to_pdf() == before


def test_outputs_with_paints_are_reproducible():
    def build():
        s = qb.Scene(120, 80)
        s.add_path([(0, 0), (60, 0), (60, 40)], close=True, hatch="x*", fill_color=(10, 200, 30, 200),
                   fill_gradient=("linear", (0, 0, 60, 0), [(0, RED), (1, (0, 0, 255, 100))]))
        s.begin_group(1, 0, 0, 1, 0, 0, blend="screen", opacity=0.7)
        s.add_gouraud_triangles(np.array([[0, 0], [100, 0], [0, 80]], float), np.full((3, 4), 200.0))
        s.end_group()
        return s
    a, b = build(), build()
    assert a.to_png() == b.to_png() and a.to_svg() == b.to_svg() and a.to_pdf() == b.to_pdf()


def bar_chart(hatched):
    s = qb.Scene(432, 288)
    for i in range(20):
        x = 20 + i * 19.6
        top = 268 - (0.3 + 0.6 * ((i * 37) % 20) / 20) * 248
        s.add_path([(x + 2, 268), (x + 17.6, 268), (x + 17.6, top), (x + 2, top)], close=True,
                   fill_color=(31, 119, 180, 255), stroke_color=(0, 0, 0, 255), stroke_width=0.8, join="miter",
                   **({"hatch": "/" if i % 2 else "x"} if hatched else {}))
    return s


@pytest.mark.parametrize("out", [lambda s: s.to_svg().encode(), lambda s: s.to_pdf()], ids=["svg", "pdf"])
def test_hatched_chart_stays_compact(out):
    plain, hatched_size = len(out(bar_chart(False))), len(out(bar_chart(True)))
    assert hatched_size <= 1.2 * plain + 2048, (plain, hatched_size)


@pytest.mark.skipif(not shutil.which("mutool"), reason="MuPDF (mutool) is needed")
def test_paint_page_in_mupdf_matches_the_png(tmp_path):
    # The gallery's paint page: every paint at once, rendered by MuPDF from
    # the PDF, against our own raster.
    sys.path.insert(0, str(Path(__file__).parent.parent / "examples" / "figures"))
    scene = load_script("paint_figure", Path(__file__).parent.parent / "examples" / "figures" / "paint.py").paint_scene()
    pdf = tmp_path / "paint.pdf"
    pdf.write_bytes(scene.to_pdf())
    subprocess.run(["mutool", "draw", "-q", "-r", "96", "-o", str(tmp_path / "mu.png"), str(pdf)], check=True,
                   capture_output=True)
    mu = np.asarray(Image.open(tmp_path / "mu.png").convert("RGB"), dtype=float)
    ours = decode_png(scene.to_png(dpi=96), "RGB").astype(float)
    h, w = min(mu.shape[0], ours.shape[0]), min(mu.shape[1], ours.shape[1])
    assert np.abs(mu[:h, :w] - ours[:h, :w]).mean() < 2


@pytest.mark.skipif(not shutil.which("mutool"), reason="MuPDF (mutool) is needed")
@pytest.mark.parametrize("group", [None, dict(opacity=0.5), dict(blend="multiply")])
def test_hatch_stays_on_the_page_grid_in_pdf_forms(tmp_path, group):
    # The same hatched area drawn at the page's root and, scaled by 2,
    # inside a group the PDF writes as a form: MuPDF shows one pattern.
    def scene(nested):
        s = qb.Scene(200, 100)
        s.add_path([(0, 0), (200, 0), (200, 100), (0, 100)], close=True, fill_color=(255, 255, 255, 255))
        if nested:
            s.begin_group(2, 0, 0, 2, 20, 10, **group)
            s.add_path([(10, 10), (80, 10), (80, 40), (10, 40)], close=True, hatch="x", fill_color=(200, 220, 255, 255))
            s.end_group()
        else:
            s.add_path([(40, 30), (180, 30), (180, 90), (40, 90)], close=True, hatch="x",
                       fill_color=(200, 220, 255, 255))
        return s

    def mupdf(s):
        (tmp_path / "h.pdf").write_bytes(s.to_pdf())
        subprocess.run(["mutool", "draw", "-q", "-r", "72", "-o", str(tmp_path / "h.png"), str(tmp_path / "h.pdf")],
                       check=True, capture_output=True)
        return np.asarray(Image.open(tmp_path / "h.png").convert("RGB"), dtype=float)

    if group is None:
        plain = mupdf(scene(False))
        ours = decode_png(scene(False).to_png(dpi=72), "RGB").astype(float)
        assert np.abs(plain - ours).mean() < 2.5
        return
    a, b = mupdf(scene(False)), mupdf(scene(True))
    # Opacity and multiply over white change the colours, not where the lines are.
    inner = (slice(33, 88), slice(43, 178))

    def lines(img):
        grey = img.mean(axis=2)[inner]
        return grey < (grey.min() + grey.max()) / 2

    assert (lines(a) == lines(b)).mean() > 0.97
