"""Vector output of a series zoomed far in, as in the gallery: 2,000,001 points
of which about 40 fall inside the axes, drawn dashed and written to SVG and PDF
on each side (matplotlib's SVG and PDF backends with the same limits).
compare.py prints the file sizes under the times."""
import numpy as np

import series
from _page import mpl_bytes


def setup(n=2_000_001):
    x = np.linspace(-1000, 1000, n)
    return x, np.sin(200 * x), (-0.02, 0.02), (-1.2, 1.2)


def scene(d):
    x, y, xl, yl = d
    s = series._scene()
    s.add_line_xform(x, y, *series._map(xl, yl), (31, 119, 180, 255), 2.0, dash=[6, 3])
    s.end_group()
    return s


def figure(d):
    x, y, xl, yl = d
    plt, fig, ax = series._mpl_axes()
    ax.plot(x, y, lw=2.0, dashes=(3, 1.5))  # scaled by the width: 6 on, 3 off
    ax.set_xlim(*xl)
    ax.set_ylim(*yl)
    return plt, fig


WORKLOADS = [
    ("svg: zoomed line, 2,000,001 points", lambda d: scene(d).to_svg(),
     lambda d: mpl_bytes(*figure(d), format="svg"), setup),
    ("pdf: zoomed line, 2,000,001 points", lambda d: scene(d).to_pdf(),
     lambda d: mpl_bytes(*figure(d), format="pdf"), setup),
]
