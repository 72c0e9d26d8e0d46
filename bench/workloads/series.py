"""Large data series, end to end on the same page (6 x 4 in at 200 dpi): ours
builds a scene from whole NumPy arrays and renders a PNG; matplotlib (Agg)
draws the same data into axes with their decorations switched off.

    python bench/workloads/series.py --memory   # peak memory of the line case
"""
import subprocess
import sys

import numpy as np

import _quorbane_core as qc

from _page import DPI, H_IN, PAGE, W_IN, mpl_axes, mpl_bytes
# The plot rectangle, as a fraction of the page (matplotlib's default axes).
AX = (0.125, 0.11, 0.775, 0.77)
PLOT = (AX[0] * PAGE[0], (1 - AX[1] - AX[3]) * PAGE[1], AX[2] * PAGE[0], AX[3] * PAGE[1])


def _mpl_axes():
    return mpl_axes(AX)


def _map(xlim, ylim):
    x, y, w, h = PLOT
    ax = w / (xlim[1] - xlim[0])
    ay = -h / (ylim[1] - ylim[0])
    return ax, x - xlim[0] * ax, ay, y + h - ylim[0] * ay


def _scene():
    s = qc.Scene(*PAGE)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=PLOT)
    return s


def _finish(s):
    s.end_group()
    return s.to_png(dpi=DPI)


# ---- a 1,000,000-point line ----

def line_setup(n=1_000_000):
    rng = np.random.default_rng(0)
    x = np.linspace(0, 1, n)
    y = np.cumsum(rng.normal(size=n))
    return x, y, (0, 1), (y.min(), y.max())


def line_scene(d):
    x, y, xl, yl = d
    s = _scene()
    s.add_line_xform(x, y, *_map(xl, yl), (31, 119, 180, 255), 1.5)
    s.end_group()
    return s


def line_figure(d):
    x, y, xl, yl = d
    plt, fig, ax = _mpl_axes()
    ax.plot(x, y, lw=1.5)  # default path simplification
    ax.set_xlim(*xl)
    ax.set_ylim(*yl)
    return plt, fig


def line_ours(d):
    return line_scene(d).to_png(dpi=DPI)


def line_peer(d):
    return mpl_bytes(*line_figure(d))


# ---- 100,000 markers ----

def scatter_setup(n=100_000):
    rng = np.random.default_rng(1)
    x = rng.uniform(0, 1, n)
    y = rng.uniform(0, 1, n)
    rgba = np.empty((n, 4))
    rgba[:, 0] = x
    rgba[:, 1] = 0.4
    rgba[:, 2] = y
    rgba[:, 3] = 1.0
    colors = [tuple(c) for c in (rgba * 255).round().astype(int).tolist()]
    return x, y, rgba, colors


DIAMETER = 4.0  # points; matplotlib's marker size s is the area in points squared


def scatter_scene(d):
    x, y, _, _ = d
    s = _scene()
    s.add_markers_xform(x, y, *_map((0, 1), (0, 1)), "o", DIAMETER, (31, 119, 180, 255))
    s.end_group()
    return s


def scatter_figure(d):
    x, y, _, _ = d
    plt, fig, ax = _mpl_axes()
    ax.scatter(x, y, s=DIAMETER**2, c="#1f77b4", linewidths=0)
    ax.set_xlim(0, 1)
    ax.set_ylim(0, 1)
    return plt, fig


def scatter_ours(d):
    return scatter_scene(d).to_png(dpi=DPI)


def scatter_peer(d):
    return mpl_bytes(*scatter_figure(d))


def colored_ours(d):
    x, y, _, colors = d
    s = _scene()
    s.add_markers_xform_colored(x, y, *_map((0, 1), (0, 1)), "o", DIAMETER, colors)
    return _finish(s)


def colored_peer(d):
    x, y, rgba, _ = d
    plt, fig, ax = _mpl_axes()
    ax.scatter(x, y, s=DIAMETER**2, c=rgba, linewidths=0)
    ax.set_xlim(0, 1)
    ax.set_ylim(0, 1)
    return mpl_bytes(plt, fig)


# ---- a 2000 x 2000 colormapped field ----

def heatmap_setup(n=2000):
    import matplotlib

    gx, gy = np.meshgrid(np.linspace(-4, 4, n), np.linspace(-4, 4, n))
    z = np.sin(gx * 2) * np.cos(gy * 3) + 0.1 * gx
    cmap = matplotlib.colormaps["viridis"]
    lut = (np.asarray(cmap(np.linspace(0, 1, 256))) * 255).round().astype(np.uint8).tobytes()
    return z, lut


def heatmap_scene(d):
    z, lut = d
    s = _scene()
    h, w = z.shape
    s.add_colormapped_image(z.ravel(), w, h, float(z.min()), float(z.max()), lut, False, *PLOT)
    s.end_group()
    return s


def heatmap_figure(d):
    z, _ = d
    plt, fig, ax = _mpl_axes()
    ax.imshow(z, cmap="viridis", origin="lower", aspect="auto", interpolation="antialiased")
    return plt, fig


def heatmap_ours(d):
    return heatmap_scene(d).to_png(dpi=DPI)


def heatmap_peer(d):
    return mpl_bytes(*heatmap_figure(d))


WORKLOADS = [
    ("series: line 1,000,000 points -> png", line_ours, line_peer, line_setup),
    ("series: 100,000 circle markers -> png", scatter_ours, scatter_peer, scatter_setup),
    ("series: 100,000 per-point-colour markers -> png", colored_ours, colored_peer, scatter_setup),
    ("series: 2000 x 2000 colormapped field -> png", heatmap_ours, heatmap_peer, heatmap_setup),
]


# ---- peak memory of the line case, each side in a fresh process ----

_MEMORY_CHILD = """
import resource, sys
sys.path.insert(0, {here!r})
import numpy as np
import series
peak = lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
resident = lambda: int(open("/proc/self/statm").read().split()[1]) * resource.getpagesize()
series.{fn}(series.line_setup(1000))  # warm lazy state (fonts, caches) first
base = resident()
rng = np.random.default_rng(0)
x = np.linspace(0, 1, 1_000_000)
y = rng.normal(size=x.size)
np.cumsum(y, out=y)
d = (x, y, (0, 1), (float(y.min()), float(y.max())))
series.{fn}(d)
print(peak() - base)
"""


def memory_report():
    """Peak resident memory of the line case over the process before its
    arrays were made (so the input arrays are included; the peak may also
    hold the warm-up's, which only overstates the figure)."""
    import pathlib

    here = str(pathlib.Path(__file__).parent)
    inputs = 2 * 8 * 1_000_000
    raster = int(W_IN * DPI) * int(H_IN * DPI) * 4
    print(f"line, 1,000,000 points: inputs {inputs / 1e6:.1f} MB, raster {raster / 1e6:.1f} MB, "
          f"budget 3 x inputs + raster = {(3 * inputs + raster) / 1e6:.1f} MB")
    for side, fn in [("ours", "line_ours"), ("matplotlib", "line_peer")]:
        code = _MEMORY_CHILD.format(here=here, fn=fn)
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
        grown = int(out.stdout.split()[-1]) / 1e6
        print(f"  {side:<11} peak growth, input arrays included: {grown:.1f} MB")


if __name__ == "__main__":
    if "--memory" in sys.argv:
        memory_report()
