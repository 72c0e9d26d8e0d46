"""Paint beyond one colour, to PNG: 10,000 hatched bars (a 100 x 100 grid of
bars, each filled and hatched "/" with its edge stroked), and a 500 x 500
point mesh shaded by Gouraud triangles against matplotlib's
pcolormesh(shading="gouraud") over the same grid and colours; 200
radial-gradient discs and 200 linear-gradient squares against the same
shapes filled with one translucent colour, each in a layer of its own (a
gradient should cost no more than the fill it decorates plus one layer),
to PNG and to pixels alone (the encoder's share differs between a smooth
image and a flat one); and a multiply group. Also prints
the vector sizes of a 20-bar chart with and without hatches (the hatched
SVG and PDF stay within 1.2 times the plain ones plus 2 KB).

    python bench/compare.py paint
"""
import os
import sys
from functools import partial

import numpy as np

import _quorbane_core as qc

sys.path.insert(0, os.path.dirname(__file__))
from _page import DPI, PAGE, mpl_axes, mpl_bytes  # noqa: E402

BLUE = (31, 119, 180, 255)
INK = (0, 0, 0, 255)
GRID = 100


# ---- hatched bars ----

def bars_setup():
    rng = np.random.default_rng(3)
    return rng.uniform(0.2, 0.95, (GRID, GRID))


def bars_ours(heights):
    w, h = PAGE
    cw, ch = w / GRID, h / GRID
    s = qc.Scene(w, h)
    for j in range(GRID):
        base = (j + 1) * ch
        for i in range(GRID):
            x = i * cw
            top = base - heights[j, i] * ch
            s.add_path([(x + 0.1 * cw, base), (x + 0.9 * cw, base), (x + 0.9 * cw, top), (x + 0.1 * cw, top)],
                       close=True, fill_color=BLUE, stroke_color=INK, stroke_width=0.2, hatch="/",
                       hatch_color=INK, hatch_width=0.3)
    return s.to_png(dpi=DPI)


def bars_peer(heights):
    plt, fig, ax = mpl_axes((0, 0, 1, 1))
    ax.set_xlim(0, GRID)
    ax.set_ylim(GRID, 0)
    x = np.tile(np.arange(GRID) + 0.1, GRID)
    base = np.repeat(np.arange(GRID) + 1.0, GRID)
    hgt = heights.ravel()
    ax.bar(x, -hgt, width=0.8, bottom=base, align="edge", color="#1f77b4", edgecolor="black", linewidth=0.2,
           hatch="/")
    return mpl_bytes(plt, fig)


# ---- Gouraud mesh ----

N = 500


def mesh_setup():
    x = np.linspace(0, 1, N)
    X, Y = np.meshgrid(x, x)
    Z = np.sin(6 * X) * np.cos(5 * Y)
    t = (Z - Z.min()) / (Z.max() - Z.min())
    rgba = np.stack([255 * t, 255 * (1 - np.abs(2 * t - 1)), 255 * (1 - t), np.full_like(t, 255)], -1)
    return X, Y, Z, rgba


def mesh_ours(d):
    X, Y, _, rgba = d
    w, h = PAGE
    # Two triangles per grid cell, corners (a, b, c) and (a, c, d), taken
    # as rows of the grid's points and colours: np.take along the rows, as
    # a plotting layer would gather them (fancy indexing of 2-D rows is
    # several times slower).
    idx = np.arange(N * N, dtype=np.intp).reshape(N, N)
    a, b, c, e = idx[:-1, :-1], idx[:-1, 1:], idx[1:, 1:], idx[1:, :-1]
    corners = np.stack([a, b, c, a, c, e], -1).reshape(-1)
    pts = np.take(np.stack([X * w, Y * h], -1).reshape(-1, 2), corners, axis=0)
    cols = np.take(np.rint(rgba).astype(np.uint8).reshape(-1, 4), corners, axis=0)
    s = qc.Scene(w, h)
    s.add_gouraud_triangles(pts, cols)
    return s.to_png(dpi=DPI)


def mesh_peer(d):
    X, Y, Z, rgba = d
    plt, fig, ax = mpl_axes((0, 0, 1, 1))
    ax.set_xlim(0, 1)
    ax.set_ylim(1, 0)
    from matplotlib.colors import ListedColormap

    cmap = ListedColormap(np.stack([np.linspace(0, 1, 256), 1 - np.abs(np.linspace(-1, 1, 256)),
                                    np.linspace(1, 0, 256)], -1))
    ax.pcolormesh(X, Y, Z, shading="gouraud", cmap=cmap)
    return mpl_bytes(plt, fig)


# ---- a gradient or blend against the plain fill or layered group ----
# The "peer" of these is ours drawing the same without the paint: a
# gradient fill against a translucent one-colour fill of the same shape in a
# layer of its own (the fill it decorates plus one layer), a multiply group
# against a group with opacity (one layer each).

def shapes_setup():
    rng = np.random.default_rng(5)
    w, h = PAGE
    return [(rng.uniform(0, w), rng.uniform(0, h), rng.uniform(20, 120)) for _ in range(200)]


def _circles(s, shapes, **paint):
    for cx, cy, r in shapes:
        pts = [(cx + r * np.cos(t), cy + r * np.sin(t)) for t in np.linspace(0, 2 * np.pi, 48)]
        kw = dict(paint)
        if "fill_gradient" in kw:
            kw["fill_gradient"] = ("radial", (cx - r / 3, cy - r / 3, 0, cx, cy, r), kw["fill_gradient"])
        s.add_path(pts, close=True, **kw)


def _output(s, pixels):
    # pixels=True: the render alone, without the PNG encoder, whose share
    # differs between a smooth image and a flat one.
    return s.to_rgba(dpi=DPI) if pixels else s.to_png(dpi=DPI)


def _squares(s, shapes, **paint):
    for cx, cy, r in shapes:
        kw = dict(paint)
        if "fill_gradient" in kw:
            kw["fill_gradient"] = ("linear", (cx - r, cy - r, cx + r, cy + r), kw["fill_gradient"])
        s.add_path([(cx - r, cy - r), (cx + r, cy - r), (cx + r, cy + r), (cx - r, cy + r)], close=True, **kw)


def _gradient_page(draw, shapes, pixels):
    s = qc.Scene(*PAGE)
    draw(s, shapes, fill_gradient=[(0, (255, 255, 255, 255)), (1, BLUE)])
    return _output(s, pixels)


def _layered_page(draw, shapes, pixels):
    # What a gradient decorates, plus one layer: each shape a translucent
    # one-colour fill in a group of its own.
    s = qc.Scene(*PAGE)
    for shape in shapes:
        s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.99)
        draw(s, [shape], fill_color=(31, 119, 180, 128))
        s.end_group()
    return _output(s, pixels)


def gradient_ours(shapes, pixels=False):
    return _gradient_page(_circles, shapes, pixels)


def layered_fill(shapes, pixels=False):
    return _layered_page(_circles, shapes, pixels)


def linear_ours(shapes, pixels=False):
    return _gradient_page(_squares, shapes, pixels)


def layered_squares(shapes, pixels=False):
    return _layered_page(_squares, shapes, pixels)


def blend_ours(shapes):
    s = qc.Scene(*PAGE)
    s.begin_group(1, 0, 0, 1, 0, 0, blend="multiply")
    _circles(s, shapes, fill_color=(31, 119, 180, 128))
    s.end_group()
    return s.to_png(dpi=DPI)


def layered_group(shapes):
    s = qc.Scene(*PAGE)
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.99)
    _circles(s, shapes, fill_color=(31, 119, 180, 128))
    s.end_group()
    return s.to_png(dpi=DPI)


# ---- the vector size of a hatched bar chart ----

def bar_chart(hatched):
    s = qc.Scene(*PAGE)
    w, h = PAGE
    for i in range(20):
        x = 20 + i * (w - 40) / 20
        top = h - 20 - (0.3 + 0.6 * ((i * 37) % 20) / 20) * (h - 40)
        s.add_path([(x + 2, h - 20), (x + (w - 40) / 20 - 2, h - 20), (x + (w - 40) / 20 - 2, top), (x + 2, top)],
                   close=True, fill_color=BLUE, stroke_color=INK, stroke_width=0.8, join="miter",
                   **({"hatch": "/" if i % 2 else "x", "hatch_color": INK} if hatched else {}))
    return s


def sizes():
    plain, hatched = bar_chart(False), bar_chart(True)
    for fmt, out in [("SVG", lambda s: s.to_svg().encode()), ("PDF", lambda s: s.to_pdf())]:
        a, b = len(out(plain)), len(out(hatched))
        bound = 1.2 * a + 2048
        print(f"20-bar chart {fmt}: plain {a:,} bytes, hatched {b:,} bytes "
              f"(bound {bound:,.0f}: {'holds' if b <= bound else 'EXCEEDED'})")


WORKLOADS = [
    ("10,000 hatched bars to PNG", bars_ours, bars_peer, bars_setup),
    ("500 x 500 Gouraud mesh to PNG", mesh_ours, mesh_peer, mesh_setup),
    ("200 radial-gradient discs (peer: ours layered fill)", gradient_ours, layered_fill, shapes_setup),
    ("200 linear-gradient squares (peer: ours layered fill)", linear_ours, layered_squares, shapes_setup),
    ("200 radial-gradient discs to pixels (peer: ours layered fill)", partial(gradient_ours, pixels=True),
     partial(layered_fill, pixels=True), shapes_setup),
    ("200 linear-gradient squares to pixels (peer: ours layered fill)", partial(linear_ours, pixels=True),
     partial(layered_squares, pixels=True), shapes_setup),
    ("multiply group (peer: ours opacity group)", blend_ours, layered_group, shapes_setup),
]
REPORTS = [sizes]
