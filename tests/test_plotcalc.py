"""Plot computations: contour lines and filled contours, histograms, hexagonal
binning, kernel density and the 3D camera."""
import math
import sys
import threading
import time

import numpy as np
import pytest

import _quorbane_core as qc
from conftest import caller_error

NAN = float("nan")
INF = float("inf")


# ---------------------------------------------------------------- reference
# Straightforward transcriptions of the algorithms, used to check the fast
# paths (level buckets, row chunks, endpoint linking, thread-local counts).


def ref_contour_lines(values, w, h, levels):
    v = lambda r, c: values[r * w + c]
    out = []
    if w < 2 or h < 2:
        return out
    for li, L in enumerate(levels):
        segs = []
        for r in range(h - 1):
            for c in range(w - 1):
                tl, tr, bl, br = v(r, c), v(r, c + 1), v(r + 1, c), v(r + 1, c + 1)
                if not all(math.isfinite(x) for x in (tl, tr, bl, br)):
                    continue
                code = 8 * (tl >= L) + 4 * (tr >= L) + 2 * (br >= L) + (bl >= L)
                if code in (0, 15):
                    continue
                t = lambda a, b: 0.5 if b == a else (L - a) / (b - a)
                i = r * w + c
                pts = {
                    "top": ((c + t(tl, tr), r), 2 * i),
                    "left": ((c, r + t(tl, bl)), 2 * i + 1),
                    "bottom": ((c + t(bl, br), r + 1), 2 * (i + w)),
                    "right": ((c + 1, r + t(tr, br)), 2 * (i + 1) + 1),
                }
                m = ((tl + tr) + br + bl) * 0.25
                table = {
                    1: [("bottom", "left")], 14: [("bottom", "left")],
                    2: [("right", "bottom")], 13: [("right", "bottom")],
                    3: [("right", "left")], 12: [("right", "left")],
                    4: [("top", "right")], 11: [("top", "right")],
                    6: [("top", "bottom")], 9: [("top", "bottom")],
                    7: [("top", "left")], 8: [("top", "left")],
                }
                if code == 5:
                    pairs = [("left", "top"), ("right", "bottom")] if m >= L else [("top", "right"), ("bottom", "left")]
                elif code == 10:
                    pairs = [("top", "right"), ("bottom", "left")] if m >= L else [("left", "top"), ("right", "bottom")]
                else:
                    pairs = table[code]
                for a, b in pairs:
                    segs.append((pts[a], pts[b]))
        index = {}
        for si, (p, q) in enumerate(segs):
            for _pt, key in (p, q):
                index.setdefault(key, []).append(si)
        taken = [False] * len(segs)

        def walk(s, k0):
            p, q = segs[s]
            first = p if p[1] == k0 else q
            pts = [first[0]]
            entry = k0
            while True:
                taken[s] = True
                p, q = segs[s]
                exit_ = q if p[1] == entry else p
                if exit_[1] == k0:
                    return (li, True, pts)
                pts.append(exit_[0])
                cands = [x for x in index[exit_[1]] if not taken[x]]
                if not cands:
                    return (li, False, pts)
                s, entry = cands[0], exit_[1]

        for s, (p, q) in enumerate(segs):
            if taken[s]:
                continue
            if len(index[p[1]]) == 1:
                out.append(walk(s, p[1]))
            elif len(index[q[1]]) == 1:
                out.append(walk(s, q[1]))
        for s, (p, q) in enumerate(segs):
            if not taken[s]:
                out.append(walk(s, p[1]))
    return out


def ref_hist_bins(q, cap):
    q = np.where(np.isnan(q), 0.0, q)
    return np.minimum(np.trunc(np.maximum(q, 0.0)), cap - 1).astype(np.int64)


def ref_round(f):
    t = np.trunc(f)
    frac = f - t
    return t + (frac >= 0.5) - (frac <= -0.5)


def ref_hexbin(xs, ys, gridsize, xlo, xhi, ylo, yhi):
    nx = max(gridsize, 1)
    ny = max(int(nx / 1.7320508075688772), 1)

    def bounds(a, b):
        lo, hi = min(a, b), max(a, b)
        if not hi > lo:
            if lo == 0 and hi == 0:
                return -0.1, 0.1
            lo -= abs(lo) * 0.1
            hi += abs(hi) * 0.1
        return lo, hi

    xlo, xhi = bounds(xlo, xhi)
    ylo, yhi = bounds(ylo, yhi)
    eps = (xhi - xlo) * 1e-9
    x0 = xlo - eps
    sx = (xhi + eps - x0) / nx
    y0, sy = ylo, (yhi - ylo) / ny
    n = min(len(xs), len(ys))
    x, y = np.asarray(xs[:n], float), np.asarray(ys[:n], float)
    ok = np.isfinite(x) & np.isfinite(y)
    fx, fy = (x[ok] - x0) / sx, (y[ok] - y0) / sy
    rx, ry = ref_round(fx), ref_round(fy)
    gx, gy = np.floor(fx), np.floor(fy)
    d1 = 3 * (fy - ry) ** 2 + (fx - rx) ** 2
    d2 = 3 * (fy - gy - 0.5) ** 2 + (fx - gx - 0.5) ** 2
    c1 = np.zeros((ny + 1, nx + 1))
    c2 = np.zeros((ny, nx))
    l1 = d1 <= d2
    v1 = l1 & (rx >= 0) & (rx <= nx) & (ry >= 0) & (ry <= ny)
    v2 = ~l1 & (gx >= 0) & (gx < nx) & (gy >= 0) & (gy < ny)
    np.add.at(c1, (ry[v1].astype(int), rx[v1].astype(int)), 1)
    np.add.at(c2, (gy[v2].astype(int), gx[v2].astype(int)), 1)
    out = []
    for iy in range(ny + 1):
        for ix in range(nx + 1):
            out.append((x0 + sx * ix, y0 + sy * iy, c1[iy, ix]))
    for iy in range(ny):
        for ix in range(nx):
            out.append((x0 + sx * (ix + 0.5), y0 + sy * (iy + 0.5), c2[iy, ix]))
    return out


# ---------------------------------------------------------------- contour_lines


@pytest.mark.parametrize(
    "values, w, h, levels, expected",
    [
        ([0, 0, 0, 1], 2, 2, [0.5], [(0, False, [(1.0, 0.5), (0.5, 1.0)])]),
        ([0, 0, 0, 0, 1, 0, 0, 0, 0], 3, 3, [0.5], [(0, True, [(1, 0.5), (0.5, 1), (1, 1.5), (1.5, 1)])]),
        # Saddle, mean on the high side: the high diagonal is joined.
        ([1, 0, 0, 1], 2, 2, [0.5], [(0, False, [(0.5, 0), (1, 0.5)]), (0, False, [(0.5, 1), (0, 0.5)])]),
        # Saddle, mean on the low side.
        ([1, 0, 0, 1], 2, 2, [0.6],
         [(0, False, [(0, 0.4), (0.4, 0)]), (0, False, [(1, 0.6), (0.6, 1)])]),
        # A level equal to a corner counts the corner as above.
        ([0, 0, 0, 1], 2, 2, [1.0], [(0, False, [(1.0, 1.0), (1.0, 1.0)])]),
        ([0, 0, 0, 1], 2, 2, [], []),
        ([0, 0, 0, 1], 2, 2, [NAN], []),
        ([0, 1, 2], 3, 1, [0.5], []),
        ([0, 1, 2], 1, 3, [0.5], []),
        ([], 0, 0, [0.5], []),
    ],
)
def test_contour_lines_documented_cases(values, w, h, levels, expected):
    got = qc.contour_lines(values, w, h, levels)
    assert got == [(li, closed, [pytest.approx(p) for p in pts]) for li, closed, pts in expected]


def test_contour_levels_keep_caller_order_and_index():
    grid = [0, 0, 0, 0, 2, 0, 0, 0, 0]
    got = qc.contour_lines(grid, 3, 3, [1.5, 0.5, NAN, 0.5])
    assert [li for li, _, _ in got] == [0, 1, 3]
    assert all(closed for _, closed, _ in got)
    assert got[1][2] == got[2][2]


def test_nan_splits_a_line_into_two_open_polylines():
    # A vertical front at x = 0.5 .. crossing every row; one NaN in the middle row.
    w, h = 4, 5
    values = [float(c >= 2) for r in range(h) for c in range(w)]
    whole = qc.contour_lines(values, w, h, [0.5])
    assert len(whole) == 1 and not whole[0][1] and len(whole[0][2]) == h
    values[2 * w + 1] = NAN
    split = qc.contour_lines(values, w, h, [0.5])
    assert [closed for _, closed, _ in split] == [False, False]
    assert [len(p) for _, _, p in split] == [2, 2]
    assert split == ref_contour_lines(values, w, h, [0.5])


@pytest.mark.parametrize("seed", [0, 1])
def test_contour_lines_match_reference_with_holes_and_saddles(seed):
    rng = np.random.default_rng(seed)
    w, h = 23, 17
    z = rng.integers(0, 4, size=w * h).astype(float)  # many ties and saddles
    z[rng.integers(0, w * h, size=12)] = NAN
    z[5] = INF
    levels = [1.0, 0.5, 2.5, 1.0, 3.0]
    got = qc.contour_lines(z, w, h, levels)
    assert got == ref_contour_lines(list(z), w, h, levels)


def test_contour_lines_large_grid_matches_reference():
    # Wide enough that the rows are split over several work chunks.
    w, h = 700, 160
    y, x = np.mgrid[0:h, 0:w]
    z = np.sin(x / 37.0) * np.cos(y / 23.0) + 0.2 * np.sin(x * y / 900.0)
    z = z.ravel()
    z[w * 40 + 100 : w * 40 + 140] = NAN
    levels = [0.0, 0.45, -0.7]
    got = qc.contour_lines(z, w, h, levels)
    assert got == ref_contour_lines(list(z), w, h, levels)
    closed_rings = [p for _, closed, p in got if closed]
    assert closed_rings and all(len(p) >= 3 for p in closed_rings)


def test_contour_lines_ignore_extra_values():
    assert qc.contour_lines([0, 0, 0, 1, 99, 99], 2, 2, [0.5]) == qc.contour_lines([0, 0, 0, 1], 2, 2, [0.5])


@pytest.mark.parametrize("fn", ["contour_lines", "contourf_image"])
def test_grid_checks(fn):
    call = {
        "contour_lines": lambda v, w, h: qc.contour_lines(v, w, h, [0.5]),
        "contourf_image": lambda v, w, h: qc.contourf_image(v, w, h, [0, 1], b"\0" * 8, 1),
    }[fn]
    with pytest.raises(ValueError) as e:
        call([0, 1, 2], 2, 2)
    assert str(e.value) == (
        f"{fn}: grid is 2x2 = 4 values but only 3 were given; rows must all be the same length"
    )
    with pytest.raises(ValueError) as e:
        call([0, 1], 65536, 65536)
    assert str(e.value) == f"{fn}: grid shape 65536x65536 overflows"
    # Checked even when the grid is too small to trace.
    with pytest.raises(ValueError, match="grid is 1x3"):
        call([0], 1, 3)


# ---------------------------------------------------------------- contourf_image


def _image(result):
    rgba, w, h = result
    assert len(rgba) == w * h * 4
    return np.frombuffer(rgba, np.uint8).reshape(h, w, 4)


LUT3 = bytes([10, 0, 0, 255, 20, 0, 0, 255, 30, 0, 0, 255])


def test_contourf_upsampling_sizes():
    rgba, w, h = qc.contourf_image([0, 1, 2, 3], 2, 2, [0, 3], LUT3[:4], 4)
    assert (w, h) == (5, 5)
    assert qc.contourf_image([0, 1, 2, 3], 2, 2, [0, 3], LUT3[:4], 0) == qc.contourf_image(
        [0, 1, 2, 3], 2, 2, [0, 3], LUT3[:4], 1
    )
    assert qc.contourf_image([0, 1, 2, 3], 2, 2, [0, 3], LUT3[:4], 1)[1:] == (2, 2)


@pytest.mark.parametrize(
    "values, w, h, edges",
    [([0, 1], 2, 1, [0, 1]), ([0, 1], 1, 2, [0, 1]), ([0, 1, 2, 3], 2, 2, [0]), ([0, 1, 2, 3], 2, 2, [])],
)
def test_contourf_degenerate_is_empty(values, w, h, edges):
    assert qc.contourf_image(values, w, h, edges, LUT3, 3) == (b"", 0, 0)


def test_contourf_bands_flip_and_edge_values():
    # Grid row 0 = [0, 1], row 1 = [2, 3]; edges 0, 1, 2, 3.
    img = _image(qc.contourf_image([0, 1, 2, 3], 2, 2, [0, 1, 2, 3], LUT3, 2))
    # Image rows from the top: grid row 1 (2, 2.5, 3), middle (1, 1.5, 2), grid row 0 (0, .5, 1).
    bands = img[:, :, 0] // 10 - 1
    assert bands.tolist() == [[2, 2, 2], [1, 1, 2], [0, 0, 1]]
    assert (img[:, :, 3] == 255).all()


def test_contourf_tolerance_and_outside_values():
    tol = 3e-9  # span 3 -> tolerance 3e-9
    grid = [-tol / 2, 3 + tol / 2, -1, 4]
    img = _image(qc.contourf_image(grid, 2, 2, [0, 1, 2, 3], LUT3, 1))
    # Bottom image row is grid row 0: just outside the range but within the tolerance.
    assert img[1, 0, 0] == 10 and img[1, 1, 0] == 30
    # Top image row is grid row 1: clearly outside, transparent.
    assert img[0].tolist() == [[0, 0, 0, 0], [0, 0, 0, 0]]


def test_contourf_nonfinite_leave_holes():
    grid = [0.0] * 9
    grid[4] = NAN
    img = _image(qc.contourf_image(grid, 3, 3, [-1, 1], LUT3[:4], 2))
    # A pixel is a hole when any of the four grid values its interpolation
    # reads is not finite; the last grid row (top image row) and the last
    # column read only themselves.
    alpha = (img[:, :, 3] // 255).tolist()
    assert alpha == [[1, 1, 1, 1, 1]] + [[0, 0, 0, 0, 1]] * 4
    assert img[0, 0].tolist() == list(LUT3[:4])


def test_contourf_overflowing_interpolation_is_a_hole():
    img = _image(qc.contourf_image([-1e308, 1e308, 1e308, -1e308], 2, 2, [-1, 1], LUT3[:4], 2))
    assert img[1, 1, 3] == 0


def ref_contourf(values, w, h, edges, lut, upsample):
    p = max(upsample, 1)
    W, H = p * (w - 1) + 1, p * (h - 1) + 1
    n = len(edges)
    tol = abs(edges[-1] - edges[0]) * 1e-9
    out = bytearray(W * H * 4)
    for i in range(H):
        gy = (H - 1 - i) / p
        r = int(gy)
        fy, r1 = gy - r, min(r + 1, h - 1)
        for j in range(W):
            gx = j / p
            c = int(gx)
            fx, c1 = gx - c, min(c + 1, w - 1)
            q = [values[r * w + c], values[r * w + c1], values[r1 * w + c], values[r1 * w + c1]]
            if not all(math.isfinite(x) for x in q):
                continue
            top = q[0] + fx * (q[1] - q[0])
            bottom = q[2] + fx * (q[3] - q[2])
            value = top + fy * (bottom - top)
            if value < edges[0] - tol or value > edges[-1] + tol:
                continue
            band = next((b for b in range(n - 2) if value < edges[b + 1]), n - 2)
            out[(i * W + j) * 4 : (i * W + j) * 4 + 4] = lut[band * 4 : band * 4 + 4]
    return bytes(out), W, H


@pytest.mark.parametrize(
    "edges",
    [[-1.5, -0.5, 0.0, 0.0, 0.7, 1.5], [-1.5, 0.7, -0.5, 1.5], [2.0, -2.0, 0.0]],
    ids=["ascending-with-tie", "unordered", "descending"],
)
def test_contourf_matches_reference(edges):
    rng = np.random.default_rng(9)
    w, h = 9, 6
    z = rng.normal(size=w * h)
    z[7] = NAN
    z[30] = -INF
    lut = bytes(range(4 * (len(edges) - 1)))
    assert qc.contourf_image(z, w, h, edges, lut, 3) == ref_contourf(list(z), w, h, edges, lut, 3)


def test_contourf_guard_before_allocation():
    with pytest.raises(MemoryError) as e:
        qc.contourf_image([0, 1, 2, 3], 2, 2, [0, 3], LUT3, 40000)
    assert str(e.value) == (
        "contourf_image would allocate 40001 x 40001 px (6.4 GB, limit 4 GB); "
        "reduce the resolution or the bin count"
    )
    with pytest.raises(MemoryError, match=r"4294967296 x 4294967296 px"):
        qc.contourf_image([0, 1, 2, 3], 2, 2, [0, 3], LUT3, 2**32 - 1)


def test_contourf_short_lut_is_a_caller_error():
    with pytest.raises(BaseException) as e:
        qc.contourf_image([0, 1, 2, 3], 2, 2, [0, 1, 2, 3], LUT3[:8], 1)
    assert caller_error(e.value, ValueError)
    # A short table is fine as long as the missing bands are not used.
    qc.contourf_image([0, 0.5, 0.2, 0.9], 2, 2, [0, 1, 2, 3], LUT3[:4], 1)


# ---------------------------------------------------------------- histogram


@pytest.mark.parametrize(
    "args, edges, counts",
    [
        (([1, 2, 2, 3], 2), [1, 2, 3], [1, 3]),
        (([1, 2, 2, 3], 2, None, True), [1, 2, 3], [0.25, 0.75]),
        (([5, 5], 3), [5, 5 + 1 / 3, 5 + 2 / 3, 6], [2, 0, 0]),
        (([], 4), [0, 0.25, 0.5, 0.75, 1], [0, 0, 0, 0]),
        (([0.5], 0), [0.5, 1.5], [1]),
        (([NAN, INF, -INF], 2), [0, 0.5, 1], [0, 0]),
        (([NAN, 1, INF, 3], 2), [1, 2, 3], [1, 1]),
        (([0, 1, 2, 10, -1, NAN], 2, (0, 2)), [0, 1, 2], [1, 2]),
        (([0, 1, 2, 10, -1, NAN], 2, (0, 2), True), [0, 1, 2], [1 / 3, 2 / 3]),
        (([0, 1, 2], 2, (NAN, 2)), [0, 0.5, 1], [1, 1]),
        (([1, 2], 2, (3, 1)), [3, 2, 1], [0, 0]),
        (([7], 2, (5, 6), True), [5, 5.5, 6], [0, 0]),
    ],
)
def test_histogram_cases(args, edges, counts):
    e, c = qc.histogram(*args)
    assert e == pytest.approx(edges) and c == pytest.approx(counts)


def test_histogram_large_input_matches_reference():
    rng = np.random.default_rng(3)
    v = rng.normal(size=300_000)
    v[::1000] = np.nan
    v[1::1000] = np.inf
    lo, hi = np.nanmin(v[np.isfinite(v)]), np.nanmax(v[np.isfinite(v)])
    edges, counts = qc.histogram(v, 37)
    width = (hi - lo) / 37
    ok = np.isfinite(v)
    ref = np.bincount(ref_hist_bins((v[ok] - lo) / width, 37), minlength=37)
    assert counts == ref.astype(float).tolist()
    assert edges == [lo + width * i for i in range(38)]
    assert edges[-1] == pytest.approx(hi)


@pytest.mark.parametrize("lo, hi, bins", [(0.0, 1.0, 10), (0.0, 1.0, 7), (-0.3, 0.7, 3), (1e-3, 2.9, 29)])
def test_bins_of_values_on_and_near_edges(lo, hi, bins):
    # Values on (and one ulp around) the bin edges, where a quotient computed
    # any other way than (v - lo) / width could land in the neighbouring bin.
    k = np.arange(0, 4 * bins + 1) / (4 * bins)
    v = lo + (hi - lo) * k
    v = np.concatenate([v, np.nextafter(v, -np.inf), np.nextafter(v, np.inf)])
    v = np.tile(v, 200)  # enough values for the parallel path as well
    width = (hi - lo) / bins
    ok = (v >= lo) & (v <= hi)
    ref = np.bincount(ref_hist_bins((v[ok] - lo) / width, bins), minlength=bins)
    _, counts = qc.histogram(v, bins, (lo, hi))
    assert counts == ref.astype(float).tolist()
    ys = v[::-1].copy()
    got = qc.hist2d(v, ys, bins, bins + 1, lo, hi, lo, hi)
    both = ok & (ys >= lo) & (ys <= hi)
    ix = ref_hist_bins((v[both] - lo) / (hi - lo) * bins, bins)
    iy = ref_hist_bins((ys[both] - lo) / (hi - lo) * (bins + 1), bins + 1)
    assert got == np.bincount(ix + bins * iy, minlength=bins * (bins + 1)).astype(float).tolist()


def test_histogram_bin_limits():
    with pytest.raises(BaseException) as e:
        qc.histogram([1.0], 2**32 - 1)
    assert caller_error(e.value, MemoryError)
    with pytest.raises(MemoryError, match=r"^histogram would allocate 4294967294 bins \(68\.7 GB, limit 4 GB\)"):
        qc.histogram([1.0], 2**32 - 2)
    with pytest.raises(OverflowError):
        qc.histogram([1.0], -1)
    with pytest.raises(TypeError):
        qc.histogram([1.0], 2, [0, 1])


# ---------------------------------------------------------------- hist2d


@pytest.mark.parametrize(
    "args, expected",
    [
        (([0.0, 1.0], [0.0, 1.0], 2, 2, 0, 1, 0, 1), [1, 0, 0, 1]),
        (([0.0, 1.0, 0.9], [0.0, 0.2], 2, 1, 0, 1, 0, 1), [1, 1]),  # shorter length wins
        (([NAN, 0.5, 0.5, 2.0], [0.5, INF, 0.5, 0.5], 1, 1, 0, 1, 0, 1), [1]),
        (([0.5], [0.5], 2, 2, 1, 0, 0, 1), [0, 0, 0, 0]),  # reversed range counts nothing
        (([3.0, 3.0], [0.0, 1.0], 2, 2, 3, 3, 0, 1), [1, 0, 1, 0]),  # empty x range
        (([0.1, 0.6, 0.6], [0.9, 0.1, 0.9], 2, 3, 0, 1, 0, 1), [0, 1, 0, 0, 1, 1]),
    ],
)
def test_hist2d_cases(args, expected):
    assert qc.hist2d(*args) == expected


def test_hist2d_large_input_matches_reference():
    rng = np.random.default_rng(4)
    xs, ys = rng.normal(size=200_000), rng.normal(size=200_001)
    xs[::777] = np.nan
    got = np.array(qc.hist2d(xs, ys, 13, 7, -2, 2.5, -1, 3))
    x, y = xs, ys[:200_000]
    ok = np.isfinite(x) & np.isfinite(y) & (x >= -2) & (x <= 2.5) & (y >= -1) & (y <= 3)
    ix = ref_hist_bins((x[ok] + 2) / 4.5 * 13, 13)
    iy = ref_hist_bins((y[ok] + 1) / 4.0 * 7, 7)
    ref = np.bincount(ix + 13 * iy, minlength=13 * 7)
    assert got.tolist() == ref.astype(float).tolist()


def test_hist2d_errors():
    for nx, ny in [(0, 1), (1, 0)]:
        with pytest.raises(ValueError) as e:
            qc.hist2d([0.0], [0.0], nx, ny, 0, 1, 0, 1)
        assert str(e.value) == "hist2d needs at least one bin on each axis; got nx=0 or ny=0"
    with pytest.raises(MemoryError) as e:
        qc.hist2d([0.0], [0.0], 100000, 100000, 0, 1, 0, 1)
    assert str(e.value) == (
        "hist2d would allocate 100000 x 100000 bins (80.0 GB, limit 4 GB); reduce the resolution or the bin count"
    )


# ---------------------------------------------------------------- hexbin


def test_hexbin_documented_layout():
    got = qc.hexbin([0.75], [0.5], 2, 0, 1, 0, 1)
    assert len(got) == 8
    xy = [(round(x, 6), round(y, 6)) for x, y, _ in got]
    assert xy == [(0, 0), (0.5, 0), (1, 0), (0, 1), (0.5, 1), (1, 1), (0.25, 0.5), (0.75, 0.5)]
    assert [c for _, _, c in got] == [0] * 7 + [1]


@pytest.mark.parametrize("gridsize, nx, ny", [(0, 1, 1), (1, 1, 1), (2, 2, 1), (10, 10, 5), (100, 100, 57)])
def test_hexbin_entry_count(gridsize, nx, ny):
    got = qc.hexbin([], [], gridsize, 0, 1, 0, 1)
    assert len(got) == (nx + 1) * (ny + 1) + nx * ny


@pytest.mark.parametrize(
    "lo, hi, wlo, whi",
    [(3, 3, 2.7, 3.3), (0, 0, -0.1, 0.1), (-2, -2, -2.2, -1.8), (5, 1, 1, 5), (NAN, 3, 2.7, 3.3)],
)
def test_hexbin_widening(lo, hi, wlo, whi):
    got = qc.hexbin([], [], 1, lo, hi, lo, hi)
    xs = sorted({x for x, _, _ in got})
    ys = sorted({y for _, y, _ in got})
    eps = (whi - wlo) * 1e-9
    assert xs[0] == pytest.approx(wlo - eps) and xs[-1] == pytest.approx(whi + eps)
    assert ys[0] == pytest.approx(wlo) and ys[-1] == pytest.approx(whi)


def test_hexbin_matches_reference():
    rng = np.random.default_rng(5)
    xs = rng.normal(size=150_000)
    ys = rng.normal(size=150_000) * 2
    xs[::501] = np.nan
    ys[::703] = -np.inf
    got = qc.hexbin(xs, ys, 30, -2, 2, -3, 3)
    ref = ref_hexbin(xs, ys, 30, -2, 2, -3, 3)
    assert got == ref
    # Small inputs take the serial path.
    assert qc.hexbin(xs[:500], ys[:500], 7, -2, 2, 3, -3) == ref_hexbin(xs[:500], ys[:500], 7, -2, 2, 3, -3)


def test_hexbin_gridsize_limits():
    with pytest.raises(BaseException) as e:
        qc.hexbin([0.0], [0.0], 2**32 - 1, 0, 1, 0, 1)
    assert caller_error(e.value, MemoryError)
    with pytest.raises(MemoryError, match=r"^hexbin would allocate \d+ hexagons"):
        qc.hexbin([0.0], [0.0], 100000, 0, 1, 0, 1)


# ---------------------------------------------------------------- gaussian_kde


@pytest.mark.parametrize(
    "samples, grid, bw, expected",
    [
        ([0], [0], 1.0, [0.3989422804014327]),
        ([0], [0], 0, [0.3989422804014327]),  # automatic bandwidth 0 falls back to 1
        ([2, 2, 2], [2], -1, [1 / (1 * 3 * 2.5066282746310002) * 3]),
        ([0], [0], NAN, [0.3989422804014327]),
        ([], [0, 1], 0, [0.0, 0.0]),
        ([NAN, INF], [0, 1], 1, [0.0, 0.0]),
        ([0, NAN], [0], 1.0, [0.3989422804014327]),  # non-finite samples are left out
        ([0], [], 1.0, []),
        ([0], [1e6], 1.0, [0.0]),
        # Eight grid points take the vector path, where a far point once
        # overflowed the exponent arithmetic.
        ([0], [0] * 7 + [1.6e8], 1.0, [0.3989422804014327] * 7 + [0.0]),
        ([0], [0] * 7 + [1e300], 1.0, [0.3989422804014327] * 7 + [0.0]),
    ],
)
def test_gaussian_kde_cases(samples, grid, bw, expected):
    assert qc.gaussian_kde(samples, grid, bw) == expected


def test_gaussian_kde_automatic_bandwidth_and_reference():
    rng = np.random.default_rng(6)
    s = rng.normal(size=2000) * 3 + 1
    grid = np.linspace(-60, 60, 301)
    h = len(s) ** -0.2 * s.std()
    ref = np.exp(-0.5 * ((grid[:, None] - s[None, :]) / h) ** 2).sum(axis=1) / (h * len(s) * math.sqrt(2 * math.pi))
    got = qc.gaussian_kde(s.tolist(), grid.tolist(), 0)
    assert got == pytest.approx(ref.tolist(), rel=1e-9, abs=1e-300)
    # Far tails underflow gradually, as the C library's exp does.
    tail = qc.gaussian_kde([0.0], [38.5, 38.6, 40.0], 1.0)
    assert tail == [math.exp(-0.5 * x * x) / math.sqrt(2 * math.pi) for x in (38.5, 38.6, 40.0)]


def test_gaussian_kde_rejects_buffers_and_strings():
    with pytest.raises(TypeError):
        qc.gaussian_kde("abc", [0.0], 1.0)


# ---------------------------------------------------------------- projection


@pytest.mark.parametrize(
    "elev, azim, expected",
    [
        (0, 0, (-0.5, 0.5, -0.5, 0.5)),
        (90, 0, (-0.5, 0.5, -0.5, 0.5)),
        (30, -60, (-0.68301, 0.68301, -0.77452, 0.77452)),
        (-90, 45, (-0.5, 0.5, -0.5, 0.5)),
    ],
)
def test_cube_screen_bbox(elev, azim, expected):
    assert qc.cube_screen_bbox(elev, azim) == pytest.approx(expected, abs=1e-5)


def test_cube_screen_bbox_nan_is_ignored():
    assert qc.cube_screen_bbox(NAN, 0) == (INF, -INF, INF, -INF)


@pytest.mark.parametrize(
    "point, elev, azim, centre, scale, expected",
    [
        ((0.5, 0.5, 1), 0, 0, (0, 0), 1, (0, -0.5, 0)),
        ((1, 0, 0), 30, -60, (100, 100), 10, (101.830, 107.745, 0.34151)),
        # From straight above the x axis is screen right and y screen up.
        ((1, 1, 0.5), 90, 0, (0, 0), 1, (0.5, -0.5, 0)),
    ],
)
def test_project3d_points(point, elev, azim, centre, scale, expected):
    x, y, z = point
    dx, dy, depth = qc.project3d([x], [y], [z], elev, azim, 0, 1, 0, 1, 0, 1, *centre, 0, 0, scale)
    assert (dx[0], dy[0], depth[0]) == pytest.approx(expected, abs=1e-3)


def test_project3d_lengths_and_propagation():
    assert qc.project3d([], [], [], 30, 30, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1) == ([], [], [])
    dx, dy, d = qc.project3d([1, 2, 3], [1, 2], [1, 2, 3, 4], 30, 30, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1)
    assert len(dx) == len(dy) == len(d) == 2
    dx, dy, d = qc.project3d([NAN], [0], [0], 30, 30, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1)
    assert math.isnan(dx[0]) and math.isnan(d[0])
    dx, _, _ = qc.project3d([1], [0], [0], 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1)  # zero span
    assert not math.isfinite(dx[0])


def test_project3d_matches_basis_on_many_points():
    rng = np.random.default_rng(7)
    pts = rng.uniform(-5, 5, size=(3, 10_000))
    elev, azim = 25.0, 130.0
    dx, dy, depth = qc.project3d(*pts, elev, azim, -5, 10, -5, 10, -5, 10, 200, 150, 0.1, -0.05, 300)
    e, a = math.radians(elev), math.radians(azim)
    E = np.array([math.cos(e) * math.cos(a), math.cos(e) * math.sin(a), math.sin(e)])
    R = np.array([-E[1], E[0], 0.0])
    R /= np.linalg.norm(R)
    T = np.cross(E, R)
    n = (pts + 5) / 10 - 0.5
    assert np.allclose(dx, 200 + (R @ n - 0.1) * 300)
    assert np.allclose(dy, 150 - (T @ n + 0.05) * 300)
    assert np.allclose(depth, E @ n)


# ---------------------------------------------------------------- inputs and threads


@pytest.mark.parametrize(
    "make",
    [
        lambda a: a,
        lambda a: a.astype(np.float32).astype(np.float64).tolist(),
        lambda a: tuple(a.tolist()),
        lambda a: np.repeat(a, 2)[::2],
    ],
)
def test_float_array_kinds_give_identical_results(make):
    z = np.array([0, 1, 0, 1, 3, 1, 0, 1, 0], dtype=np.float64)
    assert qc.contour_lines(make(z), 3, 3, [0.5, 2.0]) == qc.contour_lines(z.tolist(), 3, 3, [0.5, 2.0])
    assert qc.hist2d(make(z), make(z), 3, 3, 0, 3, 0, 3) == qc.hist2d(z.tolist(), z.tolist(), 3, 3, 0, 3, 0, 3)


@pytest.mark.parametrize(
    "call",
    [
        lambda bad: qc.contour_lines(bad, 2, 2, [0.5]),
        lambda bad: qc.contourf_image([0, 1, 2, 3], 2, 2, bad, b"\0" * 4, 1),
        lambda bad: qc.histogram(bad, 3),
        lambda bad: qc.hist2d([0.0], bad, 1, 1, 0, 1, 0, 1),
        lambda bad: qc.hexbin(bad, [0.0], 3, 0, 1, 0, 1),
        lambda bad: qc.project3d([0.0], [0.0], bad, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1),
    ],
)
@pytest.mark.parametrize("bad", [np.zeros((2, 2)), "0123", None, [0.0, "x"]], ids=["2d", "str", "none", "mixed"])
def test_float_array_arguments_refuse_other_objects(call, bad):
    with pytest.raises(TypeError, match=r"^argument '"):
        call(bad)


def test_computations_run_concurrently_from_threads():
    rng = np.random.default_rng(8)
    xs, ys = rng.normal(size=100_000), rng.normal(size=100_000)
    expected = qc.hist2d(xs, ys, 20, 20, -3, 3, -3, 3)
    z = rng.normal(size=200 * 200)
    lines = qc.contour_lines(z, 200, 200, [0.0, 1.0])
    results = []

    def work():
        results.append((qc.hist2d(xs, ys, 20, 20, -3, 3, -3, 3), qc.contour_lines(z, 200, 200, [0.0, 1.0])))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [(expected, lines)] * 4


def test_long_computations_let_other_threads_run():
    # A spinning thread can only record times while the main thread has given
    # up the interpreter lock. Holding it through the call, the spinner would
    # get in only after the return (within a switch interval), so stamps well
    # before the end of the call show the lock was released.
    stamps = []
    stop = threading.Event()

    def spin():
        last = 0.0
        while not stop.is_set():
            now = time.perf_counter()
            if now - last > 0.001:
                stamps.append(now)
                last = now

    samples = np.random.default_rng(10).normal(size=30_000).tolist()
    grid = np.linspace(-4, 4, 10_000).tolist()
    old = sys.getswitchinterval()
    sys.setswitchinterval(0.02)
    t = threading.Thread(target=spin)
    t.start()
    try:
        time.sleep(0.01)
        t0 = time.perf_counter()
        qc.gaussian_kde(samples, grid, 0.0)
        t1 = time.perf_counter()
    finally:
        stop.set()
        t.join()
        sys.setswitchinterval(old)
    if t1 - t0 < 0.15:
        pytest.skip("the call was too short to tell")
    assert any(t0 < s < t1 - 0.1 for s in stamps)
