"""Text: 1,000 short tick-label-like strings at mixed sizes, rendered to PNG,
against matplotlib drawing the same strings with fig.text."""
import io
import random

import matplotlib

matplotlib.use("Agg")
from matplotlib.figure import Figure  # noqa: E402

import _quorbane_core as qb  # noqa: E402

W, H, DPI = 640.0, 480.0, 100.0
SIZES = [6, 7, 8, 9, 10, 11, 12, 14]


def setup():
    rng = random.Random(4)
    labels = []
    for _ in range(1000):
        kind = rng.randrange(4)
        if kind == 0:
            text = f"{rng.uniform(-1000, 1000):.{rng.randrange(4)}f}"
        elif kind == 1:
            text = f"{rng.randrange(0, 100) * 5}"
        elif kind == 2:
            text = f"1e{rng.randrange(-9, 10)}"
        else:
            text = f"{rng.randrange(1, 13):02d}:{rng.randrange(60):02d}"
        labels.append((rng.uniform(0, W - 40), rng.uniform(15, H), text, rng.choice(SIZES)))
    return labels


def labels_scene(labels):
    s = qb.Scene(W, H)
    for x, y, text, size in labels:
        s.add_text(x, y, text, size)
    return s


def labels_figure(labels):
    fig = Figure(figsize=(W / 72, H / 72), dpi=DPI)
    for x, y, text, size in labels:
        fig.text(x / W, 1 - y / H, text, fontsize=size)
    return fig


def ours(labels):
    return labels_scene(labels).to_png(dpi=DPI)


def peer(labels):
    buf = io.BytesIO()
    labels_figure(labels).savefig(buf, format="png", dpi=DPI)
    return buf.getvalue()


WORKLOADS = [("text: 1,000 labels at mixed sizes to PNG", ours, peer, setup)]
