"""Colour mapping of large value arrays: ours maps every value through a
256-entry RGBA lookup table and returns the list of (r, g, b, a) tuples;
matplotlib normalises the same values and calls the colormap on them (its
result is an N x 4 float array)."""
import numpy as np

import _quorbane_core as qc

N = 10_000_000


def _mpl():
    import matplotlib
    import matplotlib.colors

    return matplotlib


def setup():
    values = np.random.default_rng(7).normal(size=N)
    values[::1000] = np.nan
    lut = qc.colormap_rgba_lut(qc.colormap_table("viridis"), 1.0)
    mpl = _mpl()
    return values, lut, mpl.colormaps["viridis"]


def linear_ours(data):
    values, lut, _ = data
    return qc.map_colors(values, lut, -2.0, 2.0, "linear")


def linear_peer(data):
    values, _, cmap = data
    return cmap(_mpl().colors.Normalize(-2.0, 2.0)(values))


def log_setup():
    values, lut, cmap = setup()
    return np.exp(values * 3.0), lut, cmap


def log_ours(data):
    values, lut, _ = data
    return qc.map_colors(values, lut, 1e-2, 1e2, "log")


def log_peer(data):
    values, _, cmap = data
    return cmap(_mpl().colors.LogNorm(1e-2, 1e2)(values))


WORKLOADS = [
    ("color: map_colors 10,000,000 values, linear", linear_ours, linear_peer, setup),
    ("color: map_colors 10,000,000 values, log", log_ours, log_peer, log_setup),
]
