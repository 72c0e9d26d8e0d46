"""Vector outputs of clipped geometry: runs of a path far outside the clips around
it are not written point by point, and what shows inside does not change."""
import functools
import math
import re
import shutil

import numpy as np
import pytest

import _quorbane_core as qc
from conftest import decode_png
from test_pdf import mean_difference, page_ops, pdf_pixels

CLIP = (100, 80, 200, 150)  # x, y, w, h
BLUE = (31, 119, 180, 220)


def path_elements(svg):
    """The path elements drawn (not the clip definitions), as (d, attributes)."""
    drawn = svg.split("</defs>")[-1]
    return re.findall(r'<path d="([^"]*)"([^>]*)/>', drawn)


def subpaths(d):
    """The subpaths of path data made of M, L and Z: [(points, closed)]."""
    out = []
    for cmd, args in re.findall(r"([MLZ])([^MLZ]*)", d):
        if cmd == "Z":
            out[-1] = (out[-1][0], True)
            continue
        x, y = map(float, args.split())
        if cmd == "M":
            out.append(([], False))
        out[-1][0].append((x, y))
    return out


def scene_with(add, groups=((1, 0, 0, 1, 0, 0),), clip=CLIP, size=(400, 320)):
    """A page with the clip on the first of `groups` (transforms, outermost first)
    and the path drawn by `add` inside the innermost."""
    s = qc.Scene(*size)
    for i, t in enumerate(groups):
        s.begin_group(*t, clip=clip if i == 0 else None)
    add(s)
    for _ in groups:
        s.end_group()
    return s


def pixels(scene, dpi=100):
    return decode_png(scene.to_png(dpi=dpi)).astype(int)


@functools.cache
def sine(n=40_001, half=20.0):
    """A sine sampled far beyond the clip on both sides, zoomed in on its middle."""
    xs = np.linspace(-half, half, n)
    x0, y0, w, h = CLIP
    return list(zip(x0 + w / 2 + xs * w / 0.04, y0 + h / 2 - h / 2.4 * np.sin(200 * xs)))


@functools.cache
def spiral():
    """Twelve turns around the clip, far outside it, then in through it."""
    cx, cy = CLIP[0] + CLIP[2] / 2, CLIP[1] + CLIP[3] / 2
    t = np.linspace(0, 24 * math.pi, 2400)
    r = 400 + 10 * t
    pts = list(zip(cx + r * np.cos(t), cy + r * np.sin(t)))
    return pts + [(cx, cy), (cx + 5, cy - 700)]


@functools.cache
def band():
    """A filled band much wider than the clip, crossing it twice."""
    xs = np.linspace(-3000, 3400, 6401)
    top = 140 + 60 * np.sin(xs / 37)
    bottom = 190 + 50 * np.cos(xs / 23)
    return list(zip(xs, top)) + list(zip(xs[::-1], bottom[::-1]))


def corner_to_corner():
    """An open outline far outside, whose closing side (when filled) runs from
    corner to corner right across the clip."""
    down = [(-2000, y) for y in np.linspace(-500, 900, 300)]
    return down + [(x, 900) for x in np.linspace(-1990, 2400, 300)]


def zigzag():
    """Sharp miter joins and square caps next to the clip's left side."""
    xs = np.arange(-60, 330, 0.5)
    return [(x, 100 + 120 * (i % 2)) for i, x in enumerate(xs)]


ROTATE = (math.cos(0.3), math.sin(0.3), -math.sin(0.3), math.cos(0.3), 90, -40)
SHRINK = (0.25, 0, 0, 0.5, 150, 120)

# (name, points, add_path options, nested transforms below the clipped group)
CASES = [
    ("dashed sine", sine(), dict(stroke_color=BLUE, stroke_width=2.0, dash=[6, 3]), ()),
    ("odd dash pattern", sine(), dict(stroke_color=BLUE, stroke_width=1.5, dash=[5, 2, 1.25]), ()),
    ("dashed, rotated group", sine(), dict(stroke_color=BLUE, stroke_width=2.0, dash=[4, 2.5]), (ROTATE,)),
    ("spiral, closed", spiral(), dict(stroke_color=BLUE, stroke_width=6, join="miter", cap="square", close=True), ()),
    ("spiral, filled", spiral(), dict(fill_color=(214, 39, 40, 160), stroke_color=BLUE, stroke_width=3), ()),
    ("band, nonzero", band(), dict(fill_color=(44, 160, 44, 140), close=True), ()),
    ("band, even-odd", band(), dict(fill_color=(44, 160, 44, 140), fill_rule="evenodd", stroke_color=BLUE), ()),
    ("band, scaled group", band(), dict(fill_color=(44, 160, 44, 140), close=True), (SHRINK,)),
    ("open fill", corner_to_corner(), dict(fill_color=(214, 39, 40, 160)), ()),
    ("zigzag", zigzag(), dict(stroke_color=(0, 0, 0, 255), stroke_width=3, join="miter", cap="square"), ()),
]


def written(points, style, nested):
    """The path data the SVG writer gives the path, with and without the clip."""
    add = lambda s: s.add_path(points, **style)  # noqa: E731
    (culled, _), = path_elements(scene_with(add, ((1, 0, 0, 1, 0, 0),) + nested).to_svg())
    (full, _), = path_elements(scene_with(add, ((1, 0, 0, 1, 0, 0),) + nested, clip=None).to_svg())
    return culled, full


@pytest.mark.parametrize("name, points, style, nested", CASES, ids=[c[0] for c in CASES])
def test_culled_paths_render_as_written_in_full(name, points, style, nested):
    culled, full = written(points, style, nested)
    assert len(culled) < len(full)
    # Both texts drawn again under the same clip: the pictures agree, dash
    # phases after every removed run included.
    pictures = []
    for d in (culled, full):
        (pts, closed), = subpaths(d)
        opts = dict(style, close=closed or style.get("close", False))
        pictures.append(pixels(scene_with(lambda s: s.add_path(pts, **opts), ((1, 0, 0, 1, 0, 0),) + nested)))
    diff = np.abs(pictures[0] - pictures[1])
    assert diff.max() <= 2, (name, int((diff > 2).sum()))
    # And the original picture is there at all: something shows inside the clip.
    x0, y0, w, h = (round(v * 100 / 72) for v in CLIP)
    assert (pictures[0][y0 : y0 + h, x0 : x0 + w, :3] < 250).any()


def _ops_after_clip(scene):
    """The page's operators after the clip is set (those of the path itself)."""
    ops = page_ops(scene.to_pdf())[2]
    names = [op for _, op in ops]
    return ops[names.index(b"n") + 1 :]


def page_subpath(scene):
    """The one subpath the page draws after its clip, in the group's space."""
    pts, closed, unit = [], False, 1.0
    for args, op in _ops_after_clip(scene):
        if op == b"cm" and args[0] == args[3] and not any(args[i] for i in (1, 2, 4, 5)):
            unit = float(args[0])  # whole numbers of the last decimal under a scale
        elif op in (b"m", b"l"):
            pts.append((float(args[0]) * unit, float(args[1]) * unit))
        elif op == b"h":
            closed = True
    return pts, closed


@pytest.mark.parametrize("name, points, style, nested", CASES, ids=[c[0] for c in CASES])
def test_culled_page_paths_render_as_written_in_full(name, points, style, nested):
    groups = ((1, 0, 0, 1, 0, 0),) + nested
    culled, closed = page_subpath(scene_with(lambda s: s.add_path(points, **style), groups))
    assert len(culled) < len(points)
    # The full path as the page would write it: 32-bit, to a hundredth of a point.
    full = [tuple(round(float(np.float32(v)), 2) for v in p) for p in points]
    pictures = []
    for pts in (culled, full):
        opts = dict(style, close=closed or style.get("close", False))
        pictures.append(pixels(scene_with(lambda s: s.add_path(pts, **opts), groups)))
    diff = np.abs(pictures[0] - pictures[1])
    assert diff.max() <= 2, (name, int((diff > 2).sum()))


def test_moved_points_keep_clear_of_the_clip():
    # Every point written away from the original lies outside the clip grown by
    # the stroke's reach (miter joins reach twice the width).
    points = zigzag()
    culled, _ = written(points, dict(stroke_color=(0, 0, 0, 255), stroke_width=3, join="miter"), ())
    (pts, _), = subpaths(culled)
    original = {(round(x, 3), round(y, 3)) for x, y in points}
    x0, y0, w, h = CLIP
    for x, y in pts:
        if (x, y) not in original:
            assert x < x0 - 6 or x > x0 + w + 6 or y < y0 - 6 or y > y0 + h + 6


def _zigzag_inside(n=300):
    return [(110 + 180 * i / n, 100 + 100 * (i % 2)) for i in range(n)]


# Paths that must be written exactly as without any culling.
KEPT = [
    ("inside the clip", _zigzag_inside(), dict(stroke_color=BLUE, stroke_width=2, dash=[3, 1])),
    ("filled inside", _zigzag_inside(), dict(fill_color=BLUE, fill_rule="evenodd", close=True)),
    # Outside the clip but within reach of a wide miter-joined stroke.
    ("within reach", [(60 + i * 0.1, 150 + (i % 2)) for i in range(300)],
     dict(stroke_color=BLUE, stroke_width=40, join="miter")),
    ("few points outside", [(0, 100), (20, 100), (40, 120), (60, 100), (200, 150)], dict(stroke_color=BLUE)),
    ("not finite", sine(2001)[:-1] + [(math.nan, 5)], dict(stroke_color=BLUE)),
]


@pytest.mark.parametrize("name, points, style", KEPT, ids=[k[0] for k in KEPT])
def test_paths_left_alone_are_written_byte_for_byte(name, points, style):
    culled, full = written(points, style, ())
    assert culled == full
    # The page likewise: the same operators as under a clip far too large to cull.
    add = lambda s: s.add_path(points, **style)  # noqa: E731
    huge = (-1e7, -1e7, 2e7, 2e7)
    assert _ops_after_clip(scene_with(add)) == _ops_after_clip(scene_with(add, clip=huge))


@pytest.mark.parametrize("dash", [[4, -1], [0, 0], [4, math.inf]], ids=["negative", "zero period", "not finite"])
def test_patterns_that_stroke_solid_are_culled_as_solid(dash):
    # Both documents write such a stroke without a pattern, as the raster
    # draws it, and so cull it like any solid stroke.
    style = dict(stroke_color=BLUE, dash=dash)
    culled, full = written(sine(2001), style, ())
    assert len(culled) < len(full)
    add = lambda s: s.add_path(sine(2001), **style)  # noqa: E731
    assert "stroke-dasharray" not in scene_with(add).to_svg()
    huge = (-1e7, -1e7, 2e7, 2e7)
    assert _ops_after_clip(scene_with(add)) != _ops_after_clip(scene_with(add, clip=huge))


def test_without_a_clip_nothing_is_culled():
    add = lambda s: s.add_path(sine(2001), stroke_color=BLUE)  # noqa: E731
    plain = qc.Scene(400, 320)
    add(plain)
    (d, _), = path_elements(plain.to_svg())
    assert len(subpaths(d)[0][0]) == 2001


def zoomed_scene(n=2_000_001):
    """The gallery's zoomed line: 2,000,001 points, nearly all far off the page."""
    s = qc.Scene(400, 320)
    x0, y0, w, h = CLIP
    xs = np.linspace(-1000, 1000, n)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=CLIP)
    s.add_line_xform(xs, np.sin(200 * xs), w / 0.04, x0 + w / 2, -h / 2.4, y0 + h / 2, BLUE, 2.0, dash=[6, 3])
    s.end_group()
    return s


def test_zoomed_series_documents_are_small():
    s = zoomed_scene()
    svg, pdf = s.to_svg(), s.to_pdf()
    assert len(svg) < 10_000 and len(pdf) < 10_000
    # Forty-odd points show inside the clip; a handful more stand for the rest.
    (d, attrs), = path_elements(svg)
    assert 40 < len(subpaths(d)[0][0]) < 60
    assert 'stroke-dasharray="6.000,3.000"' in attrs
    # The page keeps the dashes too: what it writes is short enough for them.
    ops = [op for _, op in page_ops(pdf)[2]]
    assert ops.count(b"l") < 60 and b"d" in ops


@pytest.mark.skipif(not shutil.which("pdftoppm"), reason="poppler-utils is needed")
def test_zoomed_series_page_shows_what_the_raster_shows(tmp_path):
    s = zoomed_scene(200_001)
    # The page (culled) and the raster (which clips to its tiles) agree.
    png = pixels(s, dpi=96)[..., :3].astype(float)
    assert mean_difference(pdf_pixels(tmp_path, s.to_pdf(), dpi=96), png) < 0.01


HOSTILE = [
    ("huge clip", (1, 0, 0, 1, 0, 0), (-1e308, -1e308, 1e308, 1e308), [(x * 1e300, 5) for x in range(-20, 20)], {}),
    ("huge path", (1, 0, 0, 1, 0, 0), CLIP, [(x * 1e300, (-1) ** x * 1e300) for x in range(-20, 20)], {}),
    ("infinite width", (1, 0, 0, 1, 0, 0), CLIP, sine(2001), dict(stroke_width=math.inf)),
    ("NaN width", (1, 0, 0, 1, 0, 0), CLIP, sine(2001), dict(stroke_width=math.nan)),
    ("huge dash", (1, 0, 0, 1, 0, 0), CLIP, sine(2001), dict(dash=[3e38, 3e38])),
    ("flat group", (0, 0, 0, 0, 5, 5), CLIP, sine(2001), {}),
    ("NaN group", (math.nan, 0, 0, 1, 0, 0), CLIP, sine(2001), {}),
    ("vast magnification", (1e15, 0, 0, 1e15, 0, 0), CLIP, sine(2001), dict(dash=[1, 1])),
]


@pytest.mark.parametrize("name, transform, clip, points, style", HOSTILE, ids=[h[0] for h in HOSTILE])
def test_hostile_geometry_still_gives_documents(name, transform, clip, points, style):
    import xml.etree.ElementTree as ET

    s = qc.Scene(400, 320)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=CLIP)
    s.begin_group(*transform, clip=clip)
    s.add_path(points, **dict(dict(stroke_color=BLUE, fill_color=(1, 2, 3, 40)), **style))
    s.end_group()
    s.end_group()
    ET.fromstring(s.to_svg())
    assert s.to_pdf().startswith(b"%PDF")
