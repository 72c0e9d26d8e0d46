"""Scales, lines, bands, markers and images, observed through the outputs."""
import math
import re

import numpy as np
import pytest

import _quorbane_core as qb
from conftest import caller_error

RED = (255, 0, 0, 255)
BLUE = (0, 0, 255, 255)


def path_data(svg):
    """The d attributes of the page's path elements (not the definitions)."""
    body = svg.split("</defs>")[-1]
    return re.findall(r'<path d="([^"]*)"', body)


def commands(d):
    """Path data as [(letter, [numbers...]), ...]."""
    return [(m.group(1), [float(v) for v in m.group(2).split()])
            for m in re.finditer(r"([MLCQZ])([^MLCQZ]*)", d)]


def line_points(xs, ys, ax=1.0, bx=0.0, ay=1.0, by=0.0, **kw):
    s = qb.Scene(100, 100)
    s.add_line_xform(xs, ys, ax, bx, ay, by, RED, **kw)
    (d,) = path_data(s.to_svg())
    return commands(d)


def stamp_and_uses(svg):
    stamp = re.search(r'<path id="m0" d="([^"]*)"/>', svg)
    uses = re.findall(r'<use xlink:href="#m0" x="([^"]*)" y="([^"]*)"( fill="[^"]*")?( fill-opacity="[^"]*")?/>', svg)
    return (commands(stamp.group(1)) if stamp else None), uses


# ---- scales ----

BIG = 1e9  # F3 output of BIG * s(v) shows s(v) to about twelve digits


@pytest.mark.parametrize("scale,v,expected", [
    ("symlog", 0.5, 0.5555555555555556),
    ("symlog", 1.0, 1.1111111111111112),
    ("symlog", 10.0, 2.111111111111111),
    ("symlog", -10.0, -2.111111111111111),
    ("symlog:0.5", 0.5, 0.5 * 10 / 9),
    ("symlog:0.5", 5.0, 0.5 * (1 + 10 / 9)),
    ("symlog:+0.5", 5.0, 0.5 * (1 + 10 / 9)),
    ("symlog:5e-1", 5.0, 0.5 * (1 + 10 / 9)),
    ("log", 100.0, 2.0),
    ("logit", 0.5, 0.0),
    ("logit", 0.9, math.log10(0.9 / 0.1)),
])
def test_scale_forward_values(scale, v, expected):
    [(_, (x, _y))] = line_points([v], [0.0], ax=BIG, x_scale=scale)
    assert x == pytest.approx(BIG * expected, abs=2e-3)


@pytest.mark.parametrize("name", ["symlog:0", "symlog:-1", "symlog:inf", "symlog:abc", "symlog:",
                                  "symlog: 2", "symlog:2 ", "symlog:+-2", "symlog:nan"])
def test_symlog_bad_threshold_is_one(name):
    [(_, (x, _y))] = line_points([10.0], [0.0], ax=BIG, x_scale=name)
    assert x == pytest.approx(BIG * 2.111111111111111, abs=2e-3)


@pytest.mark.parametrize("name", ["log:10", "LOG", "Log", "symlog2", "", "linear", "logit "])
def test_unrecognised_scale_names_are_linear(name):
    [(_, (x, _y))] = line_points([-7.5], [0.0], x_scale=name)
    assert x == -7.5


@pytest.mark.parametrize("scale,bad", [("log", [0.0, -1.0]), ("logit", [0.0, 1.0, 1.5])])
def test_out_of_domain_values_split_a_line(scale, bad):
    xs = [0.2] + bad + [0.3, 0.4]
    cmds = line_points(xs, [0.0] * len(xs), y_scale="linear", x_scale=scale, simplify=False)
    assert [c for c, _ in cmds] == ["M", "M", "L"]


# ---- lines ----

def test_nan_splits_line_into_subpaths():
    cmds = line_points([0, 1, float("nan"), 3, 4], [0, 1, 2, 3, 4])
    assert cmds == [("M", [0, 0]), ("L", [1, 1]), ("M", [3, 3]), ("L", [4, 4])]


def test_infinite_data_and_mismatched_lengths():
    cmds = line_points([0, math.inf, 2, 3, 4, 5], [0, 1, 2, -math.inf, 4], simplify=False)
    assert cmds == [("M", [0, 0]), ("M", [2, 2]), ("M", [4, 4])]


@pytest.mark.parametrize("xs,ys", [([], []), ([1.0], []), ([math.nan] * 3, [1.0, 2.0, 3.0])])
def test_line_without_drawable_points_still_appends_a_node(xs, ys):
    s = qb.Scene(100, 100)
    s.add_line_xform(np.array(xs, dtype=float), ys, 1, 0, 1, 0, RED)
    assert path_data(s.to_svg()) == [""]


def test_affine_map_and_stroke_attributes():
    s = qb.Scene(100, 100)
    s.add_line_xform([1, 2], [3, 4], 2, 10, -1, 50, (1, 2, 3, 128), 2.5, dash=[3, 1.5],
                     cap="square", join="bevel")
    svg = s.to_svg()
    assert '<path d="M12.000 47.000 L14.000 46.000" fill="none" stroke="#010203" stroke-width="2.500"' in svg
    assert 'stroke-linecap="square" stroke-linejoin="bevel" stroke-dasharray="3.000,1.500"' in svg


def test_line_style_fallbacks():
    s = qb.Scene(100, 100)
    s.add_line_xform([1, 2], [3, 4], 1, 0, 1, 0, RED, dash=[2], cap="ROUND", join="mitre")
    svg = s.to_svg()
    assert "stroke-dasharray" not in svg and "stroke-linecap" not in svg
    assert 'stroke-linejoin="round"' in svg


def test_float_inputs_of_every_kind_agree():
    base = [0.0, 1.5, 2.25, 7.0, 3.0]
    import array
    variants = [np.array(base), np.array(base, dtype=np.float32), np.array(base + base)[::2][:3].tolist() and
                np.repeat(np.array(base), 2)[::2], array.array("d", base), base, tuple(base)]
    outs = {str(line_points(v, v, simplify=False)) for v in variants}
    assert len(outs) == 1


@pytest.mark.parametrize("kw", [dict(), dict(simplify=False)])
def test_line_keeps_nothing_of_its_arrays(kw):
    # Arrays may be read where they lie; the node holds its own points, so
    # changing (or dropping) the arrays afterwards changes nothing drawn.
    xs = np.linspace(0, 50, 2000)
    ys = np.sin(xs) * 20 + 40
    s = qb.Scene(100, 100)
    s.add_line_xform(xs, ys, 1, 0, 1, 0, RED, **kw)
    before = s.to_svg()
    xs[:] = np.nan
    ys *= 3
    del xs, ys
    assert s.to_svg() == before


def test_unsimplified_line_keeps_every_finite_point():
    xs = np.linspace(0, 10, 1000)
    cmds = line_points(xs, xs * 0.5, simplify=False)
    assert len(cmds) == 1000


@pytest.mark.parametrize("threshold", [0.1, 5.0])
def test_collinear_points_reduce_to_their_ends(threshold):
    xs = np.linspace(0, 100, 1000)
    cmds = line_points(xs, 2 * xs + 1, simplify_threshold=threshold)
    assert cmds == [("M", [0, 1]), ("L", [100, 201])]


def test_zigzag_above_threshold_keeps_its_corners():
    xs = np.arange(50.0)
    ys = np.where(np.arange(50) % 2 == 0, 0.0, 1.0)  # amplitude 1 > 0.1
    cmds = line_points(xs, ys)
    assert [p for _, p in cmds] == [[x, y] for x, y in zip(xs, ys)]


def test_zigzag_below_threshold_is_reduced():
    xs = np.arange(50.0)
    ys = np.where(np.arange(50) % 2 == 0, 0.0, 0.04)
    ys[1] = 0.0  # the first step sets the direction along x
    cmds = line_points(xs, ys)
    assert cmds == [("M", [0, 0]), ("L", [49, 0.04])]


@pytest.mark.parametrize("ys,expected", [
    ([0, 1, 2, 3, 2, 1], [0, 3, 1]),          # a spike along one line keeps its tip
    ([0, 1, 2, 3, 2.5, -1], [0, 3, 2.5, -1]),  # also when it then runs back behind the start
    ([0, 1, 2, 3, 2.95, 4], [0, 4]),          # a step back within tau is not a turn
    ([0, 5, -5, 5, -5, 0], [0, 5, -5, 0]),    # back and forth over one drawn segment collapses
])
def test_turning_back_keeps_the_turning_point(ys, expected):
    cmds = line_points([0] * len(ys), ys)
    assert [p for _, p in cmds] == [[0, y] for y in expected]


@pytest.mark.parametrize("xs,ys,expected", [
    ([0, 0.01], [0, 0], [("M", [0, 0]), ("L", [0.01, 0])]),        # a run of two is never reduced
    ([5, 5], [5, 5], [("M", [5, 5]), ("L", [5, 5])]),               # even when both points are equal
    ([0, 0.01, 0.02, 0.03], [0, 0, 0.01, 0], [("M", [0, 0]), ("L", [0.03, 0])]),  # all within tau
    ([0, 0.01, 0.02, 0], [0, 0, 0, 0], [("M", [0, 0])]),            # ends where it started
])
def test_short_runs(xs, ys, expected):
    assert line_points(xs, ys) == expected


@pytest.mark.parametrize("kw", [dict(simplify=False), dict(simplify_threshold=0.0),
                                dict(simplify_threshold=-1.0), dict(simplify_threshold=math.nan)])
def test_reduction_off(kw):
    xs = np.linspace(0, 1, 20)
    assert len(line_points(xs, xs, **kw)) == 20


@pytest.mark.parametrize("seed,tau", [(1, 0.5), (2, 0.1)])
def test_reduced_line_stays_near_every_dropped_point(seed, tau):
    rng = np.random.default_rng(seed)
    n = 20000
    ys = np.cumsum(rng.normal(size=n)) * 0.05
    xs = np.arange(n) * 0.125  # exact in F3, so kept points map back to their index
    kept = np.array([p for _, p in line_points(xs, ys, simplify_threshold=tau)])
    assert len(kept) < n / 3
    idx = np.rint(kept[:, 0] / 0.125).astype(int)
    assert idx[0] == 0 and idx[-1] == n - 1 and np.all(np.diff(idx) > 0)
    worst = 0.0
    for a, b in zip(idx[:-1], idx[1:]):
        p0 = np.array([xs[a], ys[a]])
        p1 = np.array([xs[b], ys[b]])
        pts = np.stack([xs[a:b + 1], ys[a:b + 1]], axis=1)
        seg = p1 - p0
        t = np.clip(((pts - p0) @ seg) / (seg @ seg), 0, 1)
        worst = max(worst, np.max(np.hypot(*(pts - p0 - t[:, None] * seg).T)))
    assert worst <= tau + 2e-3


def test_dense_noise_keeps_its_envelope():
    # a million-point-per-plot style signal: many samples per device unit
    rng = np.random.default_rng(3)
    ys = rng.normal(size=50000) * 20
    xs = np.linspace(0, 10, ys.size)
    kept = np.array([p for _, p in line_points(xs, ys)])
    assert kept[:, 1].max() == pytest.approx(ys.max(), abs=1e-3)
    assert kept[:, 1].min() == pytest.approx(ys.min(), abs=1e-3)


def reduced_reference(xs, ys, tau):
    """The point reduction, one point at a time, as (verb, x, y) commands:
    the plain statement of what the reducer does, for checking the grouped
    arithmetic of the builder against (identity map, same float operations)."""
    out = []
    st = {}

    def emit(p, first=False):
        out.append(("M" if first else "L", p[0], p[1]))
        st["emitted"] = p

    def start_direction(d, p):
        st.update(dir=d, len2=d[0] * d[0] + d[1] * d[1], has_dir=True, pending=p, tip=p)
        st["turn"] = tau * math.sqrt(st["len2"])
        st["pending_dot"] = st["tip_dot"] = st["len2"]

    def emit_tip():
        if st["has_dir"] and st["tip_dot"] - st["pending_dot"] > st["turn"]:
            emit(st["tip"])

    def push(p):
        st["count"] += 1
        st["last"] = p
        if st["count"] == 1:
            emit(p, True)
            st.update(origin=p, has_dir=False, left=0.0, right=0.0, width=0.0)
            return
        ox, oy = st["origin"]
        if not st["has_dir"]:
            dx, dy = p[0] - ox, p[1] - oy
            if dx * dx + dy * dy > tau * tau:
                start_direction((dx, dy), p)
            return
        vx, vy = p[0] - ox, p[1] - oy
        dx, dy = st["dir"]
        dot = dx * vx + dy * vy
        perp2 = vx * vx + vy * vy - dot * dot / st["len2"]
        if not perp2 >= 0:
            perp2 = 0.0
        cross = dx * vy - dy * vx
        if cross >= 0:
            if perp2 > st["left"]:
                st["left"] = perp2
                st["width"] = math.sqrt(st["left"]) + math.sqrt(st["right"])
        elif perp2 > st["right"]:
            st["right"] = perp2
            st["width"] = math.sqrt(st["left"]) + math.sqrt(st["right"])
        if dot < 0 or st["width"] > tau:
            emit_tip()
            q = st["pending"]
            emit(q)
            st.update(origin=q, left=0.0, right=0.0, width=0.0)
            wx, wy = p[0] - q[0], p[1] - q[1]
            if wx * wx + wy * wy > tau * tau:
                start_direction((wx, wy), p)
            else:
                st["has_dir"] = False
            return
        if dot > st["tip_dot"]:
            st["tip"], st["tip_dot"] = p, dot
        st["pending"], st["pending_dot"] = p, dot

    def finish():
        if st["count"] >= 3:
            emit_tip()
        if st["count"] >= 2 and (st["count"] == 2 or st["last"] != st["emitted"]):
            emit(st["last"])
        st.update(count=0, has_dir=False)

    st.update(count=0, has_dir=False)
    for x, y in zip(xs.tolist(), ys.tolist()):
        if math.isfinite(x) and math.isfinite(y):
            push((x, y))
        else:
            finish()
    finish()
    return out


def reduction_case(kind, n, rng):
    xs = np.arange(n) * 0.125  # exact in the SVG output
    if kind == "walk":
        ys = np.cumsum(rng.normal(size=n)) * 3
    elif kind == "noise":
        ys = rng.normal(size=n) * 40
    elif kind == "steps":  # whole numbers: equal projections and ties for the tip
        ys = np.cumsum(rng.integers(-3, 4, size=n)).astype(float)
    elif kind == "gaps":  # runs of every short length between non-finite points
        ys = np.cumsum(rng.normal(size=n))
        ys[np.cumsum(rng.integers(1, 12, size=n))[: n // 6] % n] = np.nan
        xs[rng.integers(0, n, size=n // 50)] = np.inf
    elif kind == "smooth":  # long reduced segments: pieces rarely agree on where one ends
        ys = 40 * np.sin(xs / 300) + 0.001 * rng.normal(size=n)
    elif kind == "spiky":
        ys = np.where(rng.random(n) < 0.02, rng.normal(size=n) * 500, rng.normal(size=n))
    elif kind == "ties":  # a few columns and rows: many points share their projection
        xs = rng.integers(0, 3, size=n) * 0.125
        ys = np.cumsum(rng.integers(-1, 2, size=n) * 0.125) + rng.integers(0, 2, size=n) * 0.125
    else:  # "back": out and back along one line, and runs back behind the origin
        ys = np.cos(np.arange(n) * 0.3) * np.arange(n) * 0.2
        xs = xs * np.where(np.arange(n) % 97 < 50, 1, -1)
    return xs, ys


@pytest.mark.parametrize("kind,n,tau,seed", [
    ("walk", 5000, 0.5, 1), ("walk", 3000, 5.0, 2), ("noise", 4000, 2.0, 3), ("steps", 5000, 1.0, 4),
    ("steps", 600, 0.25, 5), ("gaps", 5000, 1.0, 6), ("spiky", 5000, 3.0, 7), ("back", 2000, 1.0, 8),
    ("ties", 5000, 0.2, 12), ("ties", 5000, 0.4, 13), ("walk", 7, 0.5, 9),
    ("noise", 5, 0.1, 10), ("noise", 2, 0.1, 11),
    ("gaps", 300_007, 1.0, 14), ("walk", 400_000, 0.5, 15),  # long enough to be reduced in pieces
    ("smooth", 400_000, 0.5, 16),
])
def test_reduction_matches_the_point_by_point_statement(kind, n, tau, seed):
    # The builder takes points in groups where it can; the kept points must
    # be exactly those of the one-point-at-a-time statement above.
    xs, ys = reduction_case(kind, n, np.random.default_rng(seed))
    got = line_points(xs, ys, simplify_threshold=tau)
    want = reduced_reference(xs, ys, tau)
    assert [c for c, _ in got] == [c for c, _, _ in want]
    assert [p[0] for _, p in got] == [x for _, x, _ in want]
    assert np.allclose([p[1] for _, p in got], [y for _, _, y in want], rtol=0, atol=1e-3)


# ---- bands ----

def band(seq, lo, hi, **kw):
    s = qb.Scene(100, 100)
    s.add_band_xform(seq, lo, hi, 1, 0, 1, 0, BLUE, **kw)
    return path_data(s.to_svg()), s.to_svg()


def test_band_polygon_and_swap():
    (d,), svg = band([0, 1, 2], [0, 0, 0], [1, 1, 1])
    assert d == "M0.000 0.000 L1.000 0.000 L2.000 0.000 L2.000 1.000 L1.000 1.000 L0.000 1.000 Z"
    assert 'fill="#0000ff" stroke="none"' in svg
    (d,), _ = band([0, 1, 2], [0, 0, 0], [1, 1, 1], swap_axes=True)
    assert d == "M0.000 0.000 L0.000 1.000 L0.000 2.000 L1.000 2.000 L1.000 1.000 L1.000 0.000 Z"


@pytest.mark.parametrize("seq,lo,hi,n_points", [
    ([0.0], [0.0], [1.0], None),                         # n = 1
    ([0, 1], [0, 0], [math.nan, math.nan], None),        # two points left
    ([0, 1, 2], [0, 0, 0], [math.nan] * 3, 3),           # forward edge alone
    ([0, 1, 2, 3], [0, math.nan, 0, 0], [1, 1, 1], 5),   # not split: neighbours joined
    ([0, 1, 2, 3], [0, 0], [1, 1, 1], 4),                # shortest array wins
])
def test_band_drops_points(seq, lo, hi, n_points):
    ds, _ = band(seq, lo, hi)
    if n_points is None:
        assert ds == []
    else:
        (d,) = ds
        assert len(commands(d)) == n_points + 1


def test_band_log_scale_drops_nonpositive():
    ds, _ = band([1, 10, 100, 1000], [0, 1, 1, 1], [2, 2, 2, 2], x_scale="log", y_scale="log")
    (d,) = ds
    assert len(commands(d)) == 3 + 4 + 1


# ---- markers ----

def markers(marker, diameter=10, xs=(1.0,), ys=(2.0,), **kw):
    s = qb.Scene(100, 100)
    s.add_markers_xform(list(xs), list(ys), 1, 0, 1, 0, marker, diameter, RED, **kw)
    return s.to_svg()


@pytest.mark.parametrize("marker,expected", [
    ("+", [("M", [-5, 0]), ("L", [5, 0]), ("M", [0, -5]), ("L", [0, 5])]),
    ("x", [("M", [-5, -5]), ("L", [5, 5]), ("M", [-5, 5]), ("L", [5, -5])]),
    ("s", [("M", [-5, -5]), ("L", [5, -5]), ("L", [5, 5]), ("L", [-5, 5]), ("Z", [])]),
    ("D", [("M", [0, -5]), ("L", [4, 0]), ("L", [0, 5]), ("L", [-4, 0]), ("Z", [])]),
    ("^", [("M", [0, -5]), ("L", [4.75, 4]), ("L", [-4.75, 4]), ("Z", [])]),
    ("v", [("M", [0, 5]), ("L", [-4.75, -4]), ("L", [4.75, -4]), ("Z", [])]),
])
def test_marker_stamps(marker, expected):
    stamp, uses = stamp_and_uses(markers(marker))
    assert stamp == expected
    assert uses == [("1.000", "2.000", "", "")]


@pytest.mark.parametrize("marker", ["o", "", "circle", "ss", "X"])
def test_other_codes_are_circles(marker):
    stamp, _ = stamp_and_uses(markers(marker, diameter=6))
    assert [c for c, _ in stamp] == ["M", "C", "C", "C", "C", "Z"]
    assert stamp[0][1] == [3, 0] and stamp[4][1][4:] == [3, 0]
    assert stamp[1][1] == pytest.approx([3, 3 * 0.551915024494, 3 * 0.551915024494, 3, 0, 3], abs=1e-3)


def test_large_circle_uses_more_arcs():
    # r = 1100: s = 5500 >= 5099.96, n = ceil((1.1163 * 5500) ** (1/6)) = 5
    stamp, _ = stamp_and_uses(markers("o", diameter=2200))
    assert [c for c, _ in stamp] == ["M"] + ["C"] * 5 + ["Z"]


@pytest.mark.parametrize("marker,edge,edge_width,stroke,width", [
    ("x", None, 1.0, "#ff0000", "1.000"),
    ("x", None, 0.5, "#ff0000", "1.000"),
    ("+", None, 2.5, "#ff0000", "2.500"),
    ("+", BLUE, math.nan, "#0000ff", "1.000"),
])
def test_open_codes_are_stroked(marker, edge, edge_width, stroke, width):
    svg = markers(marker, edge_color=edge, edge_width=edge_width)
    assert (f'<g fill="none" stroke="{stroke}" stroke-width="{width}" '
            'stroke-linecap="round" stroke-linejoin="round">') in svg


@pytest.mark.parametrize("edge,edge_width,paint", [
    (None, 3.0, ' fill="#ff0000" stroke="none"'),
    (BLUE, 0.25, ' fill="#ff0000" stroke="#0000ff" stroke-width="0.250" stroke-linecap="round" '
                  'stroke-linejoin="round"'),
])
def test_closed_codes_fill_and_edge(edge, edge_width, paint):
    assert f"<g{paint}>" in markers("s", edge_color=edge, edge_width=edge_width)


def test_markers_drop_non_finite_and_out_of_domain_points():
    svg = markers("o", xs=[1, math.nan, 3, 0, -2, 5], ys=[1, 2, 3, 4, 5], x_scale="log")
    _, uses = stamp_and_uses(svg)
    assert [u[:2] for u in uses] == [("0.000", "1.000"), ("0.477", "3.000")]


def test_markers_node_without_positions_writes_nothing():
    s = qb.Scene(100, 100)
    s.add_markers_xform([], [], 1, 0, 1, 0, "o", 5, RED)
    s.add_markers_xform([math.nan], [1.0], 1, 0, 1, 0, "o", 5, RED)
    s.add_markers_xform([1.0], [1.0], 1, 0, 1, 0, "s", 5, RED)
    svg = s.to_svg()
    assert svg.count("<use") == 1 and 'id="m0"' in svg and 'id="m1"' not in svg


def colored(xs, ys, colors, marker="o", **kw):
    s = qb.Scene(100, 100)
    s.add_markers_xform_colored(xs, ys, 1, 0, 1, 0, marker, 4, colors, **kw)
    return s.to_svg()


def test_colored_markers_drop_colour_with_point():
    c = [(1, 1, 1, 255), (2, 2, 2, 255), (3, 3, 3, 128)]
    svg = colored([1, math.nan, 3], [1, 2, 3], c)
    _, uses = stamp_and_uses(svg)
    assert uses == [("1.000", "1.000", ' fill="#010101"', ""),
                    ("3.000", "3.000", ' fill="#030303"', ' fill-opacity="0.502"')]
    assert '<g fill="#010101" stroke="none">' in svg  # first kept colour


def test_colored_markers_shortest_of_three():
    svg = colored([1, 2, 3, 4, 5], [1, 2, 3, 4, 5], [RED, BLUE, RED])
    assert svg.count("<use") == 3
    svg = colored([1, 2], [1, 2, 3], [RED, BLUE, RED])
    assert svg.count("<use") == 2


def test_colored_markers_without_kept_points():
    svg = colored([math.nan, math.inf], [1, 2], [RED, BLUE])
    assert "<use" not in svg and "<g" not in svg


def test_colored_markers_edge():
    svg = colored([1], [1], [RED], marker="s", edge_color=BLUE, edge_width=0.5)
    assert '<g fill="#ff0000" stroke="#0000ff" stroke-width="0.500" stroke-linecap="round"' in svg


@pytest.mark.parametrize("bad", [[(1, 2, 3)], [[1, 2, 3, 4]], "abcd", [(1, 2, 3, 256)]])
def test_colored_markers_bad_colours_append_nothing(bad):
    s = qb.Scene(100, 100)
    with pytest.raises((TypeError, ValueError, OverflowError)):
        s.add_markers_xform_colored([1], [1], 1, 0, 1, 0, "o", 4, bad)
    assert "<g" not in s.to_svg()


@pytest.mark.parametrize("colour, error", [
    ((True, 0, 0, 255), None),                  # a bool is an int
    ((np.int64(200), np.uint8(3), 0, 255), None),  # integer-like objects
    ((0, 0, 255, 255), None),
    ((-1, 0, 0, 255), OverflowError),
    ((0, 0, 0, 256), OverflowError),
    ((2**70, 0, 0, 0), OverflowError),
    ((1.0, 0, 0, 255), TypeError),
    ((1, 2, 3), ValueError),
    ((1, 2, 3, 4, 5), ValueError),
])
def test_colored_markers_colour_kinds(colour, error):
    # Plain tuples of small ints are read by a short way; every other kind
    # takes the general conversion, with its errors, whatever its position.
    plain = (0, 0, 255, 255)
    for colours in ([colour, plain], [plain, colour]):
        s = qb.Scene(100, 100)
        if error:
            with pytest.raises(error):
                s.add_markers_xform_colored([1, 2], [1, 2], 1, 0, 1, 0, "o", 4, colours)
            assert "<g" not in s.to_svg()
        else:
            s.add_markers_xform_colored([1, 2], [1, 2], 1, 0, 1, 0, "o", 4, colours)
            want = "#%02x%02x%02x" % tuple(int(v) for v in colour[:3])
            assert 'fill="%s"' % want in s.to_svg()


# ---- images ----

def test_add_image_rejects_wrong_byte_length():
    s = qb.Scene(100, 100)
    for n in (0, 7, 9, 16):
        with pytest.raises(ValueError, match=r"\b%d bytes.*1 x 2 x 4 = 8\b" % n):
            s.add_image(bytes(n), 1, 2, 0, 0, 10, 10)
    with pytest.raises(ValueError, match="4294967295 x 4294967295"):
        s.add_image(b"", 2**32 - 1, 2**32 - 1, 0, 0, 1, 1)
    s.add_image(b"", 0, 5, 0, 0, 10, 10)  # an empty image is consistent, and draws nothing
    s.add_image(bytes(8), 1, 2, 0, 0, 10, 10)


@pytest.mark.parametrize("kw", [dict(width=-1), dict(height=2**32), dict(width=1.0)])
def test_add_image_size_conversion(kw):
    args = dict(rgba=bytes(8), width=1, height=2, x=0, y=0, w=1, h=1)
    args.update(kw)
    with pytest.raises((OverflowError, TypeError)):
        qb.Scene(10, 10).add_image(**args)


def test_colormapped_image_short_values_is_a_caller_error():
    s = qb.Scene(100, 100)
    lut = bytes(range(256)) * 4
    with pytest.raises(BaseException) as info:
        s.add_colormapped_image([1.0, 2.0, 3.0], 2, 2, 0, 1, lut, True, 0, 0, 10, 10)
    assert caller_error(info.value, ValueError)
    assert "3" in str(info.value) and "4" in str(info.value)


def test_colormapped_image_short_lut_is_a_caller_error():
    s = qb.Scene(100, 100)
    with pytest.raises(BaseException) as info:
        s.add_colormapped_image([0.0, 1.0], 2, 1, 0, 1, bytes(8), True, 0, 0, 10, 10)
    assert caller_error(info.value, ValueError)
    assert "255" in str(info.value) and "8 bytes" in str(info.value)
    # a short table that holds every needed entry is fine
    s.add_colormapped_image([0.0, 0.0], 2, 1, 0, 1, bytes(8), True, 0, 0, 10, 10)


@pytest.mark.parametrize("marker,edge_width,half", [("+", 1.0, 0.5), ("+", 0.2, 0.5), ("x", 3.0, 1.5)])
def test_colored_open_codes_without_edge_are_filled_outlines(marker, edge_width, half):
    svg = colored([1, 2], [1, 2], [RED, BLUE], marker=marker, edge_width=edge_width)
    stamp, uses = stamp_and_uses(svg)
    # each arm: two sides joined by round caps of two quarter arcs
    assert [c for c, _ in stamp] == ["M", "L", "C", "C", "L", "C", "C", "Z"] * 2
    assert [u[2] for u in uses] == [' fill="#ff0000"', ' fill="#0000ff"']
    assert '<g fill="#ff0000" stroke="none">' in svg
    r = 2.0  # diameter 4
    ends = np.array([p[-2:] for c, p in stamp if p])  # on-curve points
    d = r if marker == "+" else r * math.sqrt(2)      # half the arm's length
    if marker == "+":
        # the first arm runs along x: its sides at +-half, its caps reaching r + half
        assert ends[:6].ravel() == pytest.approx(np.ravel([[-r, half], [r, half], [r + half, 0], [r, -half],
                                                           [-r, -half], [-r - half, 0]]), abs=1e-3)
    # every on-curve point lies on the outline of the round-capped stroke
    for arm in (ends[:7], ends[7:]):
        axis = arm[1] - arm[0]
        axis /= np.linalg.norm(axis)
        along = arm @ axis
        across = arm @ np.array([-axis[1], axis[0]])
        dist = np.where(np.abs(along) <= d + 1e-9, np.abs(across),
                        np.hypot(np.abs(along) - d, across))
        assert dist == pytest.approx(np.full(len(arm), half), abs=1e-3)

    # both arms wind the same way, so they fill as their union
    def area(q):
        return 0.5 * sum(q[i][0] * q[(i + 1) % len(q)][1] - q[(i + 1) % len(q)][0] * q[i][1] for i in range(len(q)))
    assert np.sign(area(ends[:6])) == np.sign(area(ends[7:13]))


def test_colored_open_codes_with_edge_are_stroked():
    svg = colored([1], [1], [RED], marker="x", edge_color=BLUE, edge_width=0.5)
    stamp, _ = stamp_and_uses(svg)
    assert [c for c, _ in stamp] == ["M", "L", "M", "L"]
    assert 'stroke="#0000ff" stroke-width="0.500"' in svg


@pytest.mark.parametrize("diameter", [0.0, math.nan, math.inf])
def test_colored_open_codes_degenerate_size_draw_nothing(diameter):
    s = qb.Scene(100, 100)
    s.add_markers_xform_colored([1], [1], 1, 0, 1, 0, "+", diameter, [RED])
    stamp, uses = stamp_and_uses(s.to_svg())
    assert stamp == [] and len(uses) == 1


# ---- hostile data never raises beyond conversion ----

NASTY = [0.0, -0.0, 1.0, -1.0, 0.5, math.nan, math.inf, -math.inf, 1e308, -1e308, 5e-324, 1e-300, 2.0, 1e15]


@pytest.mark.parametrize("seed", range(6))
def test_builders_accept_any_lengths_and_values(seed):
    rng = np.random.default_rng(seed)

    def arr():
        return rng.choice(NASTY, size=int(rng.integers(0, 70)))

    scales = ["linear", "log", "symlog", "symlog:0.01", "logit", "bogus"]
    s = qb.Scene(120, 80)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(5.5, 5.5, 100, 60))
    for _ in range(8):
        m = tuple(float(v) for v in rng.choice([1.0, -1.0, 0.0, 1e6, 20.0, math.nan], size=4))
        sc = dict(x_scale=str(rng.choice(scales)), y_scale=str(rng.choice(scales)))
        s.add_line_xform(arr(), arr(), *m, RED, float(rng.choice(NASTY)),
                         simplify_threshold=float(rng.choice(NASTY)), **sc)
        s.add_band_xform(arr(), arr(), arr(), *m, BLUE, swap_axes=bool(rng.integers(2)), **sc)
        marker = str(rng.choice(["o", "+", "x", "s", "D", "^", "v", "?"]))
        d = float(rng.choice([4.0, 0.0, -3.0, math.nan, math.inf, 1e6]))
        s.add_markers_xform(arr(), arr(), *m, marker, d, RED, edge_color=BLUE, edge_width=float(rng.choice(NASTY)), **sc)
        colors = [tuple(int(c) for c in rng.integers(0, 256, 4)) for _ in range(int(rng.integers(0, 70)))]
        s.add_markers_xform_colored(arr(), arr(), *m, marker, d, colors, **sc)
        w, h = int(rng.integers(0, 5)), int(rng.integers(0, 5))
        # (a huge rectangle would only make the SVG writer embed a 16-megapixel image)
        rect = tuple(float(v) for v in rng.choice([1.0, -7.0, 0.0, 20.0, math.nan, math.inf], size=4))
        s.add_colormapped_image(rng.choice(NASTY, size=w * h + int(rng.integers(0, 3))), w, h,
                                float(rng.choice(NASTY)), float(rng.choice(NASTY)), LUT_FULL, bool(rng.integers(2)),
                                *rect, norm=sc["x_scale"], flip_x=bool(rng.integers(2)))
        s.add_image(bytes(w * h * 4), w, h, *rect, flip_x=bool(rng.integers(2)), flip_y=bool(rng.integers(2)))
    s.end_group()
    assert s.to_svg().endswith("</svg>\n")
    if hasattr(s, "to_png"):
        assert s.to_png(dpi=72).startswith(b"\x89PNG")


LUT_FULL = bytes(range(256)) * 4


@pytest.mark.parametrize("w,h", [(0, 0), (0, 3), (4, 0)])
def test_empty_images_draw_nothing(w, h):
    s = qb.Scene(50, 50)
    s.add_image(b"", w, h, 0, 0, 10, 10)
    s.add_colormapped_image([], w, h, 0, 1, LUT_FULL, True, 0, 0, 10, 10)
    assert "<image" not in s.to_svg()
    if hasattr(s, "to_png"):
        assert s.to_png(dpi=72).startswith(b"\x89PNG")
