"""Animation export, end to end: 60 frames of an animated line plot (6 x 4 in at
100 dpi: a travelling wave in axes with ticks, tick labels and a title that
counts the time). Ours builds one scene per frame through its Python calls
and writes an animated GIF or APNG; matplotlib draws the same figure with
FuncAnimation, saved by its Pillow writer (GIF), and for the APNG Pillow's
writer is fed the same matplotlib frames.

compare.py prints the file sizes of both sides beside the times. Our frames
are full-canvas by design; a writer that stores only the changed region of
each frame may write a smaller file.

    python bench/compare.py animation
"""
import io
import os
import sys
import tempfile

import numpy as np

import _quorbane_core as qc

sys.path.insert(0, os.path.dirname(__file__))
from _page import H_IN, PAGE, W_IN, pyplot  # noqa: E402
from series import AX, PLOT, _map  # noqa: E402

DPI = 100.0
FRAMES = 60
FPS = 20
XLIM, YLIM = (0.0, 2.0), (-1.2, 1.2)
XS = np.linspace(*XLIM, 400)
BLUE = (31, 119, 180, 255)
BLACK = (0, 0, 0, 255)


def wave(k):
    return np.sin(2 * np.pi * (XS - k / FRAMES))


def title(k):
    return f"Travelling wave, t = {k / FPS:.2f} s"


# ---- ours ----

def _ticks(lo, hi, most):
    return [(v, label) for v, label in qc.nice_ticks(lo, hi, most) if lo <= v <= hi]


def our_frame(k, xticks, yticks):
    x, y, w, h = PLOT
    ax, bx, ay, by = _map(XLIM, YLIM)
    s = qc.Scene(*PAGE)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(x, y, w, h))
    s.add_line_xform(XS, wave(k), ax, bx, ay, by, BLUE, 1.5)
    s.end_group()
    s.add_path([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], stroke_color=BLACK, stroke_width=0.8,
               close=True, join="miter")
    for v, label in xticks:
        px = ax * v + bx
        s.add_path([(px, y + h), (px, y + h + 3.5)], stroke_color=BLACK, stroke_width=0.8)
        s.add_text(px - 2.5 * len(label), y + h + 13, label, 10)
    for v, label in yticks:
        py = ay * v + by
        s.add_path([(x - 3.5, py), (x, py)], stroke_color=BLACK, stroke_width=0.8)
        s.add_text(x - 6 - 5.6 * len(label), py + 3.5, label, 10)
    s.add_text(x + w / 2 - 75, y - 6, title(k), 12)
    return s


def our_scenes():
    # As many ticks as matplotlib puts on these axes.
    xticks, yticks = _ticks(*XLIM, 9), _ticks(*YLIM, 7)
    return [our_frame(k, xticks, yticks) for k in range(FRAMES)]


def gif_ours(_):
    return qc.scenes_to_gif(our_scenes(), DPI / 72, 100 // FPS)


def apng_ours(_):
    return qc.scenes_to_apng(our_scenes(), DPI, 1, FPS)


# ---- matplotlib and Pillow ----

def _mpl_figure():
    plt = pyplot()
    fig = plt.figure(figsize=(W_IN, H_IN), dpi=DPI)
    ax = fig.add_axes(AX)
    ax.set_xlim(*XLIM)
    ax.set_ylim(*YLIM)
    (line,) = ax.plot(XS, wave(0), lw=1.5)
    heading = ax.set_title(title(0))

    def update(k):
        line.set_ydata(wave(k))
        heading.set_text(title(k))
        return line, heading

    return plt, fig, update


def gif_peer(_):
    from matplotlib.animation import FuncAnimation, PillowWriter

    plt, fig, update = _mpl_figure()
    anim = FuncAnimation(fig, update, frames=FRAMES, blit=False)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "wave.gif")
        anim.save(path, writer=PillowWriter(fps=FPS), dpi=DPI)
        plt.close(fig)
        with open(path, "rb") as f:
            return f.read()


def apng_peer(_):
    from PIL import Image

    plt, fig, update = _mpl_figure()
    frames = []
    for k in range(FRAMES):
        update(k)
        fig.canvas.draw()
        frames.append(Image.frombuffer("RGBA", fig.canvas.get_width_height(), fig.canvas.buffer_rgba()).copy())
    plt.close(fig)
    buf = io.BytesIO()
    frames[0].save(buf, format="PNG", save_all=True, append_images=frames[1:], duration=1000 // FPS, loop=0)
    return buf.getvalue()


WORKLOADS = [
    ("animation: 60 line-plot frames to GIF", gif_ours, gif_peer, lambda: None),
    ("animation: 60 line-plot frames to APNG", apng_ours, apng_peer, lambda: None),
]
