"""Data series drawn from whole arrays in one call each: a line with a NaN gap
on a log axis over a filled band, scatter plots with every marker code in one
colour and in per-point colours, and a heatmap through a simple lookup table."""
import math

import numpy as np

import _quorbane_core as qc
from _common import Box, frame, save

BLUE = (31, 119, 180, 255)
ORANGE = (255, 127, 14, 255)
BAND = (31, 119, 180, 60)
CODES = ["o", "s", "D", "^", "v", "+", "x"]
PANEL = (250, 250, 252, 255)


class Axes:
    """A plot rectangle with data limits; maps data to page points."""

    def __init__(self, scene, x, y, w, h, xlim, ylim, x_scale="linear", y_scale="linear"):
        self.scene, self.x, self.y, self.w, self.h = scene, x, y, w, h
        fwd = {"linear": lambda v: v, "log": math.log10}
        sx0, sx1 = (fwd[x_scale](v) for v in xlim)
        sy0, sy1 = (fwd[y_scale](v) for v in ylim)
        self.ax = w / (sx1 - sx0)
        self.bx = x - sx0 * self.ax
        self.ay = -h / (sy1 - sy0)
        self.by = y + h - sy0 * self.ay
        self.scales = dict(x_scale=x_scale, y_scale=y_scale)

    def map(self):
        return self.ax, self.bx, self.ay, self.by

    def __enter__(self):
        self.scene.add_path([(self.x, self.y), (self.x + self.w, self.y), (self.x + self.w, self.y + self.h),
                             (self.x, self.y + self.h)], fill_color=PANEL, close=True)
        self.scene.begin_group(1, 0, 0, 1, 0, 0, clip=(self.x, self.y, self.w, self.h))
        return self

    def __exit__(self, *exc):
        self.scene.end_group()
        frame(self.scene, Box(self.x, self.y, self.w, self.h))


def title(scene, x, y, text):
    if hasattr(scene, "add_text"):
        scene.add_text(x, y, text, 10)


def line_panel(scene, x, y, w, h):
    t = np.linspace(0, 10, 2000)
    ys = np.exp(t * 0.45) * (1.2 + np.sin(3 * t))
    ys[700:760] = np.nan  # a gap: the line breaks instead of joining across it
    lo, hi = ys * 0.7, ys * 1.4
    with Axes(scene, x, y, w, h, (0, 10), (0.05, 500), y_scale="log") as a:
        scene.add_band_xform(t, lo, hi, *a.map(), BAND, **a.scales)
        scene.add_line_xform(t, ys, *a.map(), BLUE, 1.5, **a.scales)
        # non-positive values are out of the log domain and split the line too
        dip = np.where((t > 8) & (t < 8.3), -1.0, ys * 0.1)
        scene.add_line_xform(t, dip, *a.map(), ORANGE, 1.0, dash=[4, 2], **a.scales)
    title(scene, x, y - 6, "line, NaN gap, log axis, band")


def scatter_panel(scene, x, y, w, h, colored):
    rng = np.random.default_rng(7)
    with Axes(scene, x, y, w, h, (-0.5, len(CODES) - 0.5), (0, 1)) as a:
        for k, code in enumerate(CODES):
            n = 70  # 64 or more markers per node: drawn from stamp tiles
            xs = k + rng.normal(scale=0.12, size=n)
            ys = rng.uniform(0.05, 0.95, size=n)
            if colored:
                colors = [(int(255 * v), int(80 + 100 * (1 - v)), int(255 * (1 - v)), 220) for v in ys]
                scene.add_markers_xform_colored(xs, ys, *a.map(), code, 7, colors)
            else:
                scene.add_markers_xform(xs, ys, *a.map(), code, 7, BLUE if k % 2 else ORANGE,
                                        edge_color=(0, 0, 0, 255) if code in "sD" else None, edge_width=0.6)
    title(scene, x, y - 6, "markers, per-point colours" if colored else "markers, one colour")


def heatmap_lut():
    """The registry's viridis as an RGBA table, or a blue-white-red ramp without it."""
    if hasattr(qc, "colormap_table") and qc.colormap_table("viridis"):
        return qc.colormap_rgba_lut(qc.colormap_table("viridis"), 1.0)
    lut = bytearray()
    for i in range(256):
        t = i / 255
        lut += bytes((int(255 * min(1, 2 * t)), int(255 * (1 - abs(2 * t - 1))),
                      int(255 * min(1, 2 * (1 - t))), 255))
    return bytes(lut)


def heatmap_panel(scene, x, y, w, h):
    lut = heatmap_lut()
    gx, gy = np.meshgrid(np.linspace(-3, 3, 120), np.linspace(-2, 2, 80))
    z = np.sin(gx * 1.3) * np.cos(gy * 2.1) + 0.3 * gx
    z[30:40, 50:70] = np.nan  # missing data shows the panel through
    with Axes(scene, x, y, w, h, (0, 1), (0, 1)):
        scene.add_colormapped_image(z.ravel(), 120, 80, -1.5, 1.5, lut, False, x, y, w, h)
    title(scene, x, y - 6, "heatmap, origin at the bottom")


def render(out_dir):
    scene = qc.Scene(576, 432)
    scene.add_path([(0, 0), (576, 0), (576, 432), (0, 432)], fill_color=(255, 255, 255, 255), close=True)
    line_panel(scene, 40, 30, 236, 160)
    heatmap_panel(scene, 316, 30, 236, 160)
    scatter_panel(scene, 40, 240, 236, 160, colored=False)
    scatter_panel(scene, 316, 240, 236, 160, colored=True)
    return save(scene, out_dir, "series")
