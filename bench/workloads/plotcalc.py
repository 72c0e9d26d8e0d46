"""Plot computations against the library a user would otherwise call:
contour lines against contourpy (matplotlib's contour engine), histograms
against NumPy, hexagonal binning against matplotlib's hexbin, kernel density
against SciPy and the 3D camera against matplotlib's proj3d pipeline.

Every pair does the same work on the same input and produces the same kind of
result: where ours returns Python lists (project3d), the peer's arrays are
turned into lists as well.
"""
import math

import numpy as np

import _quorbane_core as qc

RNG_SEED = 20


# ---- contour_lines: 1000 x 1000 grid, 10 levels ----

def _contour_setup():
    y, x = np.mgrid[-3:3:1000j, -3:3:1000j]
    z = (np.exp(-((x - 1) ** 2 + y**2)) - 0.8 * np.exp(-((x + 1.2) ** 2 + (y - 0.5) ** 2) * 1.5)
         + 0.15 * np.sin(3 * x) * np.cos(2 * y))
    levels = np.linspace(z.min(), z.max(), 12)[1:-1]
    return z, levels


def _contour_ours(data):
    z, levels = data
    return qc.contour_lines(z.ravel(), z.shape[1], z.shape[0], levels)


def _contour_peer(data):
    import contourpy

    z, levels = data
    gen = contourpy.contour_generator(z=z)
    return [gen.lines(level) for level in levels]


# ---- histogram: 10,000,000 values, 100 bins ----

def _hist_setup():
    return np.random.default_rng(RNG_SEED).normal(size=10_000_000)


def _hist_ours(v):
    return qc.histogram(v, 100)


def _hist_peer(v):
    return np.histogram(v, 100)


# ---- hist2d: 10,000,000 points, 100 x 100 bins ----

def _hist2d_setup():
    rng = np.random.default_rng(RNG_SEED)
    return rng.normal(size=10_000_000), rng.normal(size=10_000_000)


def _hist2d_ours(data):
    xs, ys = data
    return qc.hist2d(xs, ys, 100, 100, -4, 4, -4, 4)


def _hist2d_peer(data):
    xs, ys = data
    return np.histogram2d(xs, ys, bins=(100, 100), range=((-4, 4), (-4, 4)))


# ---- hexbin: 1,000,000 points, gridsize 100 ----

def _hexbin_setup():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rng = np.random.default_rng(RNG_SEED)
    fig, ax = plt.subplots()
    return rng.normal(size=1_000_000), rng.normal(size=1_000_000), ax


def _hexbin_ours(data):
    xs, ys, _ = data
    return qc.hexbin(xs, ys, 100, -4, 4, -4, 4)


def _hexbin_peer(data):
    xs, ys, ax = data
    coll = ax.hexbin(xs, ys, gridsize=100, extent=(-4, 4, -4, 4))
    counts = coll.get_array()
    coll.remove()
    return counts


# ---- gaussian_kde: 10,000 samples on 1,000 grid points ----

def _kde_setup():
    rng = np.random.default_rng(RNG_SEED)
    samples = np.concatenate([rng.normal(-1, 0.5, 6000), rng.normal(2, 1.0, 4000)])
    return samples, np.linspace(-4, 6, 1000)


def _kde_ours(data):
    samples, grid = data
    return qc.gaussian_kde(samples, grid, 0.0)  # automatic (Scott) bandwidth


def _kde_peer(data):
    import scipy.stats

    samples, grid = data
    return scipy.stats.gaussian_kde(samples)(grid)


# ---- project3d: 1,000,000 vertices to device coordinates ----

ELEV, AZIM = 30.0, -60.0
DEVICE = (300.0, 200.0, 250.0)  # centre x, centre y, device units per screen unit


def _project_setup():
    rng = np.random.default_rng(RNG_SEED)
    return rng.uniform(-2, 2, 1_000_000), rng.uniform(0, 5, 1_000_000), rng.uniform(-1, 1, 1_000_000)


def _project_ours(data):
    xs, ys, zs = data
    ccx, ccy, scale = DEVICE
    return qc.project3d(xs, ys, zs, ELEV, AZIM, -2, 4, 0, 5, -1, 2, ccx, ccy, 0.0, 0.0, scale)


def _project_peer(data):
    from mpl_toolkits.mplot3d import proj3d

    xs, ys, zs = data
    ccx, ccy, scale = DEVICE
    # The orthographic camera of a 3D axes, as Axes3D.get_proj builds it.
    world = proj3d.world_transformation(-2, 2, 0, 5, -1, 1)
    e, a = math.radians(ELEV), math.radians(AZIM)
    dist = 10.0
    eye = 0.5 + dist * np.array([math.cos(e) * math.cos(a), math.cos(e) * math.sin(a), math.sin(e)])
    w = eye - 0.5
    w = w / np.linalg.norm(w)
    u = np.cross([0.0, 0.0, 1.0], w)
    u = u / np.linalg.norm(u)
    v = np.cross(w, u)
    view = proj3d._view_transformation_uvw(u, v, w, eye)
    proj = proj3d._ortho_transformation(-dist, dist)
    m = proj @ view @ world
    px, py, pz = proj3d.proj_transform(xs, ys, zs, m)
    dx = ccx + px * scale
    dy = ccy - py * scale
    return dx.tolist(), dy.tolist(), pz.tolist()


WORKLOADS = [
    ("contour_lines 1000x1000, 10 levels (contourpy)", _contour_ours, _contour_peer, _contour_setup),
    ("histogram 10M values (numpy.histogram)", _hist_ours, _hist_peer, _hist_setup),
    ("hist2d 10M points (numpy.histogram2d)", _hist2d_ours, _hist2d_peer, _hist2d_setup),
    ("hexbin 1M points (matplotlib hexbin)", _hexbin_ours, _hexbin_peer, _hexbin_setup),
    ("gaussian_kde 10k samples x 1k grid (scipy)", _kde_ours, _kde_peer, _kde_setup),
    ("project3d 1M vertices to lists (mpl proj3d)", _project_ours, _project_peer, _project_setup),
]
