"""Drawing primitives side by side: stroke joins, caps and dash patterns, a
translucent group composited once under nested clips, an image drawn small
(averaged) and large (blocky cells), and a curve zoomed so far in that its
points lie millions of pixels off the page."""
import math

import numpy as np

import _quorbane_core as qc
from _common import Box, frame, save

INK = (30, 30, 40, 255)
BLUE = (31, 119, 180, 220)
PANEL = (250, 250, 252, 255)


def panel(s, r, title):
    s.add_path([(r.x, r.y), (r.x1, r.y), (r.x1, r.y1), (r.x, r.y1)], fill_color=PANEL, close=True)
    frame(s, r)
    if hasattr(s, "add_text"):
        s.add_text(r.x, r.y - 6, title, 10)


def strokes(s, r):
    zig = [(0, 40), (16, 0), (32, 34), (56, 10)]
    for i, join in enumerate(["miter", "round", "bevel"]):
        for j, cap in enumerate(["butt", "round", "square"]):
            x0, y0 = r.x + 18 + 76 * i, r.y + 16 + 58 * j
            pts = [(x0 + x, y0 + y) for x, y in zig]
            s.add_path(pts, stroke_color=BLUE, stroke_width=9, join=join, cap=cap)
            s.add_path(pts, stroke_color=(255, 220, 0, 255), stroke_width=0.6)
    for k, dash in enumerate([[8, 3], [1, 3], [8, 3, 1, 3], [0.1, 4]]):
        y = r.y + 190 + 9 * k
        s.add_path([(r.x + 14, y), (r.x1 - 14, y)], stroke_color=INK, stroke_width=2.5, dash=dash, cap="round")


def layers(s, r):
    cx, cy = r.x + r.w / 2, r.y + r.h / 2
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(r.x + 10, r.y + 10, r.w - 60, r.h - 20))
    s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(cx, cy, 95), opacity=0.55)
    for i, col in enumerate([(214, 39, 40, 255), (44, 160, 44, 255), (31, 119, 180, 255)]):
        a = 2 * math.pi * i / 3
        x, y = cx + 38 * math.cos(a), cy + 38 * math.sin(a)
        t = np.linspace(0, 2 * math.pi, 90, endpoint=False)
        s.add_path(list(zip(x + 62 * np.cos(t), y + 62 * np.sin(t))), fill_color=col, close=True)
    s.end_group()
    s.end_group()
    # The same group rotated by 30 degrees about the panel centre.
    c, sn = math.cos(math.pi / 6), math.sin(math.pi / 6)
    s.begin_group(c, sn, -sn, c, cx - c * cx + sn * cy, cy - sn * cx - c * cy,
                  clip=(cx + 60, cy - 20, 40, 40), opacity=0.8)
    s.add_path([(cx + 40, cy - 40), (cx + 120, cy - 40), (cx + 120, cy + 40), (cx + 40, cy + 40)],
               fill_color=INK, close=True)
    s.end_group()


def images(s, r):
    n = 240
    y, x = np.mgrid[0:n, 0:n] / n
    rings = (0.5 + 0.5 * np.cos(90 * ((x - 0.5) ** 2 + (y - 0.5) ** 2))) * 255
    img = np.stack([rings, 120 + 0 * x, 255 - rings, 255 + 0 * x], -1).astype(np.uint8)
    s.add_image(img.tobytes(), n, n, r.x + 10, r.y + 20, 100, 100)  # averaged down
    cells = np.random.default_rng(3).integers(0, 256, (6, 6, 4)).astype(np.uint8)
    cells[..., 3] = 255
    s.add_image(cells.tobytes(), 6, 6, r.x + 130, r.y + 20, 100, 100)  # blocky cells
    lut = bytes(v for i in range(256) for v in (i, int(255 * (i / 255) ** 2), 255 - i, 255))
    field = np.sin(6 * x) * np.cos(5 * y)
    field[100:140, 100:140] = np.nan
    s.add_colormapped_image(field.ravel(), n, n, -1.0, 1.0, lut, True, r.x + 10, r.y + 135, 220, 80)


def zoomed(s, r):
    # sin(x) sampled every 0.001 over [-1000, 1000], shown over [-0.02, 0.02]:
    # the path runs millions of points off the page on both sides.
    xs = np.linspace(-1000, 1000, 2_000_001)
    ax = r.w / 0.04
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(r.x, r.y, r.w, r.h))
    s.add_line_xform(xs, np.sin(200 * xs), ax, r.x + r.w / 2, -r.h / 2.4, r.y + r.h / 2, BLUE, 2.0,
                     dash=[6, 3])
    s.end_group()


def render(out_dir):
    s = qc.Scene(520, 540)
    boxes = [Box(20, 30, 240, 225), Box(280, 30, 220, 225), Box(20, 290, 240, 230), Box(280, 290, 220, 230)]
    titles = ["joins, caps and dashes", "one layer per group, nested clips", "images: averaged, blocky, colormapped",
              "zoomed far in: clipped, not wrapped"]
    for b, t in zip(boxes, titles):
        panel(s, b, t)
    strokes(s, boxes[0])
    layers(s, boxes[1])
    images(s, boxes[2])
    zoomed(s, boxes[3])
    return save(s, out_dir, "raster")
