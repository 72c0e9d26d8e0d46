"""Paint beyond one colour: a hatched bar chart as journals printed in black
and white ask for, an area under a curve filled with a gradient and a radial
glow, dashed lines whose patterns start mid-dash (a curve drawn in pieces
that keeps its rhythm), overlapping densities blended by multiply beside a
swatch of every blend mode, and smoothly shaded triangle meshes."""
import math

import numpy as np

import _quorbane_core as qc
from _common import Box, frame, save

INK = (30, 30, 40, 255)
PANEL = (255, 255, 255, 255)
TAB = [(31, 119, 180, 255), (255, 127, 14, 255), (44, 160, 44, 255), (214, 39, 40, 255),
       (148, 103, 189, 255), (140, 86, 75, 255)]
BLENDS = ["normal", "multiply", "screen", "overlay", "darken", "lighten", "color-dodge", "color-burn",
          "hard-light", "soft-light", "difference", "exclusion", "hue", "saturation", "color", "luminosity"]


def panel(s, r, title):
    s.add_path([(r.x, r.y), (r.x1, r.y), (r.x1, r.y1), (r.x, r.y1)], fill_color=PANEL, close=True)
    frame(s, r)
    s.add_text(r.x, r.y - 6, title, 10)


def hatched_bars(s, r):
    patterns = ["/", "\\\\", "x", "+", "-", "|", "o", "O", ".", "*", "//", "xx"]
    values = [0.55, 0.8, 0.4, 0.95, 0.7, 0.3, 0.62, 0.85, 0.5, 0.75, 0.45, 0.66]
    w = (r.w - 20) / len(values)
    base = r.y1 - 10
    for i, (p, v) in enumerate(zip(patterns, values)):
        x = r.x + 10 + i * w
        top = base - v * (r.h - 30)
        pts = [(x + 2, base), (x + w - 2, base), (x + w - 2, top), (x + 2, top)]
        # Alternate bars: hatch over a light fill, and hatch alone.
        fill = (220, 230, 245, 255) if i % 2 == 0 else None
        s.add_path(pts, close=True, fill_color=fill, hatch=p, hatch_color=INK, hatch_width=0.8,
                   stroke_color=INK, stroke_width=0.8, join="miter")


def gradients(s, r):
    xs = np.linspace(0, 1, 120)
    ys = 0.5 + 0.35 * np.sin(xs * 2 * math.pi * 1.5) * np.exp(-xs)
    base = r.y1 - 10
    pts = [(r.x + 10 + x * (r.w * 0.6 - 20), base - y * (r.h - 30)) for x, y in zip(xs, ys)]
    area = pts + [(pts[-1][0], base), (pts[0][0], base)]
    s.add_path(area, close=True, fill_gradient=("linear", (0, r.y + 10, 0, base),
                                                [(0, (31, 119, 180, 255)), (0.6, (31, 119, 180, 120)),
                                                 (1, (31, 119, 180, 0))]))
    s.add_path(pts, stroke_color=(31, 119, 180, 255), stroke_width=1.5)
    cx, cy, rad = r.x + r.w * 0.8, r.y + r.h / 2, min(r.w * 0.18, r.h * 0.4)
    circle = [(cx + rad * math.cos(t), cy + rad * math.sin(t)) for t in np.linspace(0, 2 * math.pi, 90)]
    s.add_path(circle, close=True, fill_gradient=("radial", (cx - rad * 0.35, cy - rad * 0.35, 0, cx, cy, rad),
                                                  [(0, (255, 250, 200, 255)), (0.4, (255, 160, 40, 255)),
                                                   (1, (150, 20, 20, 255))]))


def dashes(s, r):
    for k in range(5):
        y = r.y + 14 + 12 * k
        s.add_path([(r.x + 10, y), (r.x1 - 10, y)], stroke_color=INK, stroke_width=2, dash=[8, 4],
                   dash_offset=3 * k, cap="butt")
    # A wave drawn in four pieces, each starting its dash where the last one
    # ended, so the pattern runs on unbroken.
    pts = [(r.x + 10 + (r.w - 20) * i / 199, r.y + r.h * 0.7 + 18 * math.sin(i / 199 * 4 * math.pi))
           for i in range(200)]
    along = 0.0
    for part in range(4):
        piece = pts[part * 50: part * 50 + 51]
        s.add_path(piece, stroke_color=TAB[part], stroke_width=2.5, dash=[10, 3, 2, 3], dash_offset=along)
        along += sum(math.dist(a, b) for a, b in zip(piece, piece[1:]))


def blends(s, r):
    # Three densities overlapping, multiplied: where they meet they darken.
    cx, cy = r.x + r.w * 0.25, r.y + r.h / 2
    for (dx, dy), color in zip([(-18, -10), (18, -10), (0, 16)], [(255, 90, 90, 255), (90, 200, 90, 255),
                                                                   (90, 120, 255, 255)]):
        s.begin_group(1, 0, 0, 1, 0, 0, blend="multiply")
        circle = [(cx + dx + 30 * math.cos(t), cy + dy + 30 * math.sin(t)) for t in np.linspace(0, 2 * math.pi, 72)]
        s.add_path(circle, close=True, fill_color=color)
        s.end_group()
    # Every mode: an orange square blended over a blue-to-yellow gradient.
    x0, y0 = r.x + r.w * 0.5, r.y + 10
    cw, ch = (r.x1 - 8 - x0) / 4, (r.h - 20) / 4
    for i, mode in enumerate(BLENDS):
        x, y = x0 + (i % 4) * cw, y0 + (i // 4) * ch
        s.add_path([(x, y), (x + cw - 4, y), (x + cw - 4, y + ch - 4), (x, y + ch - 4)], close=True,
                   fill_gradient=("linear", (x, 0, x + cw - 4, 0), [(0, (40, 60, 200, 255)), (1, (250, 230, 60, 255))]))
        s.begin_group(1, 0, 0, 1, 0, 0, blend=mode)
        s.add_path([(x + 6, y + 5), (x + cw - 10, y + 5), (x + cw - 10, y + ch - 9), (x + 6, y + ch - 9)],
                   close=True, fill_color=(230, 120, 40, 230))
        s.end_group()


def meshes(s, r):
    # A grid of quads, two Gouraud triangles each, coloured by a field.
    n = 24
    gx = np.linspace(r.x + 10, r.x + r.w * 0.6, n + 1)
    gy = np.linspace(r.y + 10, r.y1 - 10, n + 1)
    X, Y = np.meshgrid(gx, gy)
    Z = np.sin((X - r.x) / 25) * np.cos((Y - r.y) / 18)
    t = (Z - Z.min()) / (Z.max() - Z.min())
    rgba = np.stack([40 + 215 * t, 60 + 120 * np.sin(math.pi * t), 200 * (1 - t), np.full_like(t, 255)], -1)
    tri = []
    col = []
    for j in range(n):
        for i in range(n):
            a, b, c, d = (j, i), (j, i + 1), (j + 1, i + 1), (j + 1, i)
            for corner in (a, b, c, a, c, d):
                tri.append((X[corner], Y[corner]))
                col.append(rgba[corner])
    s.add_gouraud_triangles(np.array(tri), np.array(col))
    # A lone triangle fading out at one corner, over a hatch.
    x, y = r.x + r.w * 0.68, r.y + 10
    s.add_path([(x, y), (r.x1 - 10, y), (r.x1 - 10, r.y1 - 10), (x, r.y1 - 10)], close=True, hatch="/",
               hatch_color=(160, 160, 160, 255), hatch_width=0.6)
    s.add_gouraud_triangles(np.array([[x, r.y1 - 10], [r.x1 - 10, r.y1 - 10], [(x + r.x1 - 10) / 2, y]]),
                            np.array([[255, 0, 0, 255], [0, 160, 255, 255], [255, 220, 0, 40]]))


def paint_scene():
    s = qc.Scene(720, 560)
    s.add_path([(0, 0), (720, 0), (720, 560), (0, 560)], fill_color=(255, 255, 255, 255), close=True)
    boxes = [Box(20, 30, 330, 150), Box(370, 30, 330, 150), Box(20, 210, 330, 150), Box(370, 210, 330, 150),
             Box(20, 390, 680, 150)]
    titles = ["Hatched bars", "Gradient fills", "Dash offsets", "Blend modes", "Gouraud triangles"]
    for box, title, draw in zip(boxes, titles, [hatched_bars, gradients, dashes, blends, meshes]):
        panel(s, box, title)
        draw(s, box)
    return s


def render(out_dir):
    return save(paint_scene(), out_dir, "paint")
