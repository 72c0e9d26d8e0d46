"""Math labels, against matplotlib's mathtext on the same strings.

(a) measuring 1,000 typical axis labels (scripts, fractions, Greek, roots, sums
with limits, \\mathrm, \\left( ... \\right)); (b) a page of 200 formulas built
and written to PNG, against fig.text and savefig.

matplotlib keeps the parses of recent strings, so every run of either side gets
a batch of strings it has never seen: batch k of one side is batch k of the
other, and no string occurs twice in the whole workload.
"""
import io
import itertools
import random

import matplotlib

matplotlib.use("Agg")
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.font_manager import FontProperties  # noqa: E402
from matplotlib.mathtext import MathTextParser  # noqa: E402

import _quorbane_core as qb  # noqa: E402

SIZE = 10.0
W, H, DPI = 640.0, 900.0, 100.0
BATCHES = 16  # one warm-up run and the timed runs of each side

TEMPLATES = [
    r"$x_{%d}^{2}$",
    r"$\alpha_{%d} + \beta^{2}$",
    r"$\frac{%d}{2\pi}$",
    r"$\sqrt{%d x}$",
    r"$\sum_{i=0}^{%d} x_i$",
    r"$\mathrm{Re}(z_{%d})$",
    r"$\left(\frac{a}{%d}\right)$",
    r"Time $t_{%d}$ [s]",
    r"$10^{-%d}$",
    r"$\omega_{%d}\ \mathrm{rad\,s^{-1}}$",
    r"$\sigma^2_{%d} = \frac{1}{n}\sum_i (x_i - \mu)^2$",
    r"$e^{-x^2/%d}$",
    r"$\Delta T_{%d}$ (K)",
    r"$\lambda = %d\,\mathrm{nm}$",
    r"$\int_0^{%d} f(t)\,dt$",
    r"$\left[\mathrm{CO}_2\right]_{%d}$",
]


class Batches:
    """Distinct strings per run; each side takes the batches in order."""

    def __init__(self, count, per_batch, positioned):
        rng = random.Random(12)
        numbers = itertools.count(3)
        self.batches = []
        for _ in range(count):
            batch = []
            for _ in range(per_batch):
                label = rng.choice(TEMPLATES) % next(numbers)
                if positioned:
                    batch.append((rng.uniform(0, W - 160), rng.uniform(20, H - 10), label, rng.choice([8, 10, 12])))
                else:
                    batch.append(label)
            self.batches.append(batch)
        self.turn = {"ours": 0, "peer": 0}

    def take(self, side):
        k = self.turn[side] % len(self.batches)
        self.turn[side] += 1
        return self.batches[k]


def setup_measure():
    return Batches(BATCHES, 1000, positioned=False)


def ours_measure(batches):
    s = qb.Scene(100, 100)
    measure = s.measure_math
    return [measure(t, SIZE) for t in batches.take("ours")]


PARSER = MathTextParser("path")
PROP = FontProperties(size=SIZE)


def peer_measure(batches):
    parse = PARSER.parse
    return [parse(t, dpi=72, prop=PROP) for t in batches.take("peer")]


def setup_page():
    return Batches(BATCHES, 200, positioned=True)


def ours_page(batches):
    s = qb.Scene(W, H)
    for x, y, text, size in batches.take("ours"):
        s.add_math(x, y, text, size)
    return s.to_png(dpi=DPI)


def peer_page(batches):
    fig = Figure(figsize=(W / 72, H / 72), dpi=DPI)
    for x, y, text, size in batches.take("peer"):
        fig.text(x / W, 1 - y / H, text, fontsize=size)
    buf = io.BytesIO()
    fig.savefig(buf, format="png", dpi=DPI)
    return buf.getvalue()


WORKLOADS = [
    ("math: measure 1,000 distinct axis labels", ours_measure, peer_measure, setup_measure),
    ("math: page of 200 formulas to PNG", ours_page, peer_page, setup_page),
]
