"""Markers and images in raster output: stamp tiles against marker-by-marker
drawing, tile offsets, clipped and layered blits, image orientation."""
import base64
import math
import re

import numpy as np
import pytest

import _quorbane_core as qb
from conftest import decode_png

pytest.importorskip("PIL.Image")
pytestmark = pytest.mark.skipif(not hasattr(qb.Scene, "to_png"), reason="needs raster output")

RED = (255, 0, 0, 255)
BLUE = (0, 0, 255, 255)


def pixels(scene, dpi=72.0, transparent=False):
    return decode_png(scene.to_png(dpi=dpi, transparent=transparent)).astype(int)


def draw_markers(scene, xs, ys, chunk, marker="o", diameter=7.0, colors=None, **kw):
    """Markers in nodes of `chunk` positions: 63 or fewer are drawn as paths,
    64 or more from stamp tiles."""
    fill = kw.pop("fill", BLUE)
    for i in range(0, len(xs), chunk):
        sx, sy = xs[i:i + chunk], ys[i:i + chunk]
        if colors is None:
            scene.add_markers_xform(sx, sy, 1, 0, 1, 0, marker, diameter, fill, **kw)
        else:
            scene.add_markers_xform_colored(sx, sy, 1, 0, 1, 0, marker, diameter, colors[i:i + chunk], **kw)


def pair(build, w=200, h=120, dpi=72.0, transparent=False):
    """The same markers rendered from tiles (one node) and path by path."""
    out = []
    for chunk in (10**9, 63):
        s = qb.Scene(w, h)
        build(s, chunk)
        out.append(pixels(s, dpi, transparent))
    return out


def grid(n, x0=10.0, y0=10.0, step=11.0, cols=16, eighths=True, seed=0):
    """n positions on a grid, each with its own sub-pixel offset."""
    rng = np.random.default_rng(seed)
    k = np.arange(n)
    if eighths:
        fx, fy = (k % 8) / 8, (k // 8 % 8) / 8
    else:
        fx, fy = rng.uniform(0, 1, n), rng.uniform(0, 1, n)
    return x0 + (k % cols) * step + fx, y0 + (k // cols) * step + fy


@pytest.mark.parametrize("marker", ["o", "s", "D", "^", "v", "+", "x"])
def test_tiles_at_eighth_pixel_offsets_match_paths(marker):
    xs, ys = grid(64)
    tiled, paths = pair(lambda s, c: draw_markers(s, xs, ys, c, marker=marker, edge_color=RED, edge_width=0.8))
    assert np.abs(tiled - paths).max() <= 3
    assert (paths[..., 2] < 250).sum() > 64 * 8  # something was drawn


def test_tiles_at_any_offset_agree_within_snapping():
    xs, ys = grid(96, eighths=False)
    tiled, paths = pair(lambda s, c: draw_markers(s, xs, ys, c, diameter=6.0))
    diff = np.abs(tiled - paths)
    # positions snap to 1/8 pixel: an edge moves by at most 1/16 pixel
    assert diff.max() <= 40
    assert diff.mean() < 1.0


def test_63_and_64_markers_agree():
    xs, ys = grid(64, eighths=False, seed=4)
    images = []
    for n in (63, 64):
        s = qb.Scene(200, 120)
        s.add_markers_xform(xs[:n], ys[:n], 1, 0, 1, 0, "o", 6.0, BLUE)
        s.add_markers_xform(xs[n:], ys[n:], 1, 0, 1, 0, "o", 6.0, BLUE)
        images.append(pixels(s))
    diff = np.abs(images[0] - images[1])
    assert diff.max() <= 40 and diff.mean() < 1.0


def test_tile_offset_wraps_to_next_pixel():
    # x = 10.97: the offset rounds to 8 eighths, i.e. the unshifted tile one pixel on
    xs = np.full(64, 10.97) + np.repeat(np.arange(8) * 12.0, 8)
    ys = np.tile(np.arange(8) * 12.0 + 10.0, 8)
    tiled, paths = pair(lambda s, c: draw_markers(s, xs, ys, c, marker="s", diameter=5.0))
    assert np.abs(tiled - paths).max() <= 40
    s = qb.Scene(200, 120)
    draw_markers(s, xs + 0.03, ys, 10**9, marker="s", diameter=5.0)
    assert np.abs(pixels(s) - tiled).max() <= 3  # 10.97 draws as 11.0


@pytest.mark.parametrize("alpha", [255, 128])
def test_coloured_tiles_match_paths(alpha):
    xs, ys = grid(80)
    rng = np.random.default_rng(1)
    colors = [tuple(int(v) for v in c) + (alpha,) for c in rng.integers(0, 256, size=(80, 3))]
    tiled, paths = pair(lambda s, c: draw_markers(s, xs, ys, c, colors=colors, edge_color=(0, 0, 0, 200),
                                                  edge_width=0.7))
    assert np.abs(tiled - paths).max() <= 3


def test_coloured_open_markers_show_their_colours():
    xs, ys = grid(64)
    colors = [(200, 30, 30, 255)] * 32 + [(30, 30, 200, 255)] * 32
    tiled, paths = pair(lambda s, c: draw_markers(s, xs, ys, c, marker="x", colors=colors, diameter=8.0))
    assert np.abs(tiled - paths).max() <= 3
    assert ((tiled[..., 0] > 150) & (tiled[..., 2] < 100)).sum() > 100
    assert ((tiled[..., 2] > 150) & (tiled[..., 0] < 100)).sum() > 100


def clip_edges(w, h, open_group):
    """Pixels where the clips in force cover only part of the pixel."""
    s = qb.Scene(w, h)
    depth = open_group(s)
    s.add_path([(-10, -10), (w + 10, -10), (w + 10, h + 10), (-10, h + 10)], fill_color=(0, 0, 0, 255), close=True)
    for _ in range(depth):
        s.end_group()
    cover = pixels(s)[..., 0]
    return (cover > 0) & (cover < 255)


def assert_match_off_clip_edges(tiled, paths, edges, tol=4):
    # Tiles multiply the clip's coverage into each pixel; a path is clipped
    # geometrically. The two agree except on pixels the clip edge crosses.
    diff = np.abs(tiled - paths).max(axis=2)
    assert diff[~edges].max() <= tol
    assert diff[~edges].mean() < 0.5
    assert edges.sum() < 0.05 * edges.size


@pytest.mark.parametrize("clip", [
    dict(clip=(23.3, 17.6, 101.45, 55.2)),          # anti-aliased rectangle
    dict(clip=(20, 20, 100, 60)),                   # pixel-aligned rectangle
    dict(clip_circle=(80.3, 50.2, 33.7)),           # round
])
@pytest.mark.parametrize("opacity", [1.0, 0.6])
def test_clipped_blits_match_clipped_paths(clip, opacity):
    xs, ys = grid(128, x0=5, y0=5, step=9.0)

    def open_group(s):
        s.begin_group(1, 0, 0, 1, 0, 0, opacity=opacity, **clip)
        return 1

    def build(s, chunk):
        open_group(s)
        draw_markers(s, xs, ys, chunk, diameter=8.0, fill=(20, 120, 40, 255))
        s.end_group()

    tiled, paths = pair(build)
    edges = clip_edges(200, 120, lambda s: (s.begin_group(1, 0, 0, 1, 0, 0, **clip), 1)[1])
    assert_match_off_clip_edges(tiled, paths, edges)
    if "clip" in clip and clip["clip"] == (20, 20, 100, 60):
        assert np.abs(tiled - paths).max() <= 3
    assert (tiled[0:5, :, :3] == 255).all()  # outside the clip nothing is drawn


def test_under_clip_coverage_half_strength():
    # a clip edge through the middle of a pixel column: coverage about 128
    xs, ys = grid(64, x0=20, y0=10, step=9.0, cols=8)
    s = qb.Scene(200, 120)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, 50.5, 120))
    s.add_markers_xform(xs, ys, 1, 0, 1, 0, "s", 8.0, (0, 0, 0, 255))
    s.end_group()
    img = pixels(s)
    column = img[:, 50, 0]
    inside = img[:, 49, 0]
    hit = inside == 0  # rows where a marker covers the pixels fully
    assert hit.sum() > 10
    assert np.abs(column[hit] - 127).max() <= 2
    assert (img[:, 51:, :3] == 255).all()


def test_nested_clips_and_transformed_group():
    xs, ys = grid(100, x0=2, y0=2, step=5.5)

    def open_groups(s):
        s.begin_group(1, 0, 0, 1, 0, 0, clip=(10.5, 10.5, 150, 80))
        s.begin_group(1.5, 0, 0, 1.5, 3.25, 1.75, clip_circle=(40, 30, 25))
        return 2

    def build(s, chunk):
        open_groups(s)
        draw_markers(s, xs, ys, chunk, diameter=4.0, fill=(200, 0, 100, 200))
        s.end_group()
        s.end_group()

    tiled, paths = pair(build)
    # positions scaled by 1.5 and shifted are no longer on eighths: snapping shows
    assert_match_off_clip_edges(tiled, paths, clip_edges(200, 120, open_groups), tol=40)


def test_banded_render_with_cached_tiles_matches_paths():
    # 2000 markers of 20 px on a 600 x 600 px raster: banded, tiles from the cache
    xs, ys = grid(2000, x0=10, y0=10, step=14.0, cols=42)

    def build(s, chunk):
        s.begin_group(1, 0, 0, 1, 0, 0, clip=(15.5, 15.5, 560, 560))
        draw_markers(s, xs, ys, chunk, diameter=20.0, colors=[(i % 256, 90, 255 - i % 256, 230) for i in range(2000)],
                     edge_color=(0, 0, 0, 255), edge_width=1.0)
        s.end_group()

    tiled, paths = pair(build, 600, 600)
    edges = clip_edges(600, 600, lambda s: (s.begin_group(1, 0, 0, 1, 0, 0, clip=(15.5, 15.5, 560, 560)), 1)[1])
    assert_match_off_clip_edges(tiled, paths, edges)


def test_large_stamps_are_drawn_marker_by_marker():
    # a 100 px stamp exceeds the 96 px tile cap
    xs, ys = grid(64, x0=50, y0=50, step=3.0)
    tiled, paths = pair(lambda s, c: draw_markers(s, xs, ys, c, diameter=100.0), 300, 200)
    assert np.array_equal(tiled, paths)


def test_thick_edges_are_not_cut_by_the_tile():
    xs, ys = grid(64, step=12.0)
    tiled, paths = pair(lambda s, c: draw_markers(s, xs, ys, c, diameter=6.0, edge_color=RED, edge_width=3.0),
                        dpi=144.0)
    assert np.abs(tiled - paths).max() <= 3


def test_markers_far_outside_and_at_the_edges():
    xs = np.array([-1e12, 1e12, -3.0, 199.5, 100.0] * 13)
    ys = np.array([50.0, 50.0, -2.0, 119.0, 1e300] * 13)
    tiled, paths = pair(lambda s, c: draw_markers(s, xs, ys, c, diameter=9.0))
    assert np.abs(tiled - paths).max() <= 3


# ---- images ----

def image_pixels(scene):
    """The first embedded SVG image, decoded."""
    m = re.search(r'xlink:href="data:image/png;base64,([^"]*)"', scene.to_svg())
    return decode_png(base64.b64decode(m.group(1))).astype(int)


A, B, C, D = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 0, 128)


@pytest.mark.parametrize("w,h,px,flips,expected", [
    (1, 2, [A, B], {}, [[A], [B]]),
    (1, 2, [A, B], dict(flip_y=True), [[B], [A]]),
    (2, 1, [A, B], dict(flip_x=True), [[B, A]]),
    (2, 2, [A, B, C, D], dict(flip_x=True, flip_y=True), [[D, C], [B, A]]),
])
def test_image_flips(w, h, px, flips, expected):
    s = qb.Scene(100, 100)
    s.add_image(bytes(v for p in px for v in p), w, h, 10, 10, 0.75 * w, 0.75 * h, **flips)
    assert image_pixels(s).tolist() == [[list(p) for p in row] for row in expected]
    # the raster: each source pixel is a 20 x 20 px block at dpi 72
    s = qb.Scene(100, 100)
    s.add_image(bytes(v for p in px for v in p), w, h, 10, 10 + 20 * h, 20 * w, -20 * h, **flips)
    img = pixels(s, transparent=True)
    for r, row in enumerate(expected):
        for c, p in enumerate(row):
            got = img[10 + 20 * r + 10, 10 + 20 * c + 10]
            assert np.abs(got - np.array(p)).max() <= 1


LUT = bytes(v for i in range(256) for v in (i, 255 - i, 7, 255))


def cm_pixels(values, w, h, **kw):
    s = qb.Scene(100, 100)
    s.add_colormapped_image(np.asarray(values, dtype=float), w, h, kw.pop("vmin", 0.0), kw.pop("vmax", 1.0), LUT,
                            kw.pop("origin_upper", True), 10, 10, 0.75 * w, 0.75 * h, **kw)
    return image_pixels(s)


@pytest.mark.parametrize("kw,expected_rows", [
    (dict(origin_upper=True), [[0, 1], [2, 3]]),
    (dict(origin_upper=False), [[2, 3], [0, 1]]),
    (dict(flip_x=True), [[1, 0], [3, 2]]),
    (dict(origin_upper=False, flip_x=True), [[3, 2], [1, 0]]),
])
def test_colormapped_orientation(kw, expected_rows):
    values = [0.0, 0.25, 0.5, 1.0]
    got = cm_pixels(values, 2, 2, **kw)
    idx = [[round(values[k] * 255) for k in row] for row in expected_rows]
    assert got[..., 0].tolist() == idx


def test_colormapped_transparency_and_norms():
    values = [math.nan, math.inf, -math.inf, 0.0, -1.0, 10.0, 100.0, 1000.0]
    got = cm_pixels(values, 8, 1, norm="log", vmin=10.0, vmax=1000.0)
    assert got[0, :5, 3].tolist() == [0] * 5  # non-finite and out of the log domain
    assert got[0, 5:, 0].tolist() == [0, 128, 255] and got[0, 5:, 3].tolist() == [255] * 3


def test_colormapped_equal_bounds_use_span_one():
    got = cm_pixels([1.0, 1.5, 2.5, 0.0], 4, 1, vmin=1.0, vmax=1.0)
    assert got[0, :, 0].tolist() == [0, 128, 255, 0]


def test_colormapped_heatmap_in_png():
    z = np.linspace(0, 1, 64 * 32).reshape(32, 64)
    z[5, 7] = np.nan
    s = qb.Scene(64, 32)
    s.add_colormapped_image(z.ravel(), 64, 32, 0.0, 1.0, LUT, True, 0, 0, 64, 32)
    img = pixels(s, transparent=True)
    assert img[5, 7, 3] == 0 and img[6, 7, 3] == 255
    expected = np.round(np.float32(z) * np.float32(255))
    assert np.abs(img[20, :, 0] - expected[20]).max() <= 1


@pytest.mark.parametrize("group", [dict(a=1.3, d=1.3, e=5.25, f=3.5, opacity=0.7),
                                   dict(a=0.0, b=1.1, c=-1.1, d=0.0, e=590.0, f=8.0, opacity=1.0)])
def test_banded_render_in_transformed_layer(group):
    xs, ys = grid(1500, x0=10, y0=10, step=11.0, cols=40, eighths=False, seed=7)
    g = dict(a=1.0, b=0.0, c=0.0, d=1.0, e=0.0, f=0.0)
    g.update(group)
    opacity = g.pop("opacity")

    def build(s, chunk):
        s.begin_group(g["a"], g["b"], g["c"], g["d"], g["e"], g["f"], opacity=opacity)
        # overlapping markers (drawing order shows), work above the banding threshold
        draw_markers(s, xs, ys, chunk, diameter=16.0, colors=[(i % 200, 40, 250 - i % 200, 255) for i in range(1500)])
        s.end_group()

    tiled, paths = pair(build, 600, 600)
    diff = np.abs(tiled - paths)
    assert diff.max() <= 48 and diff.mean() < 1.0
    assert (tiled[..., 0] < 250).sum() > 50000


def test_concurrent_renders_of_one_marker_scene_agree():
    from concurrent.futures import ThreadPoolExecutor

    xs, ys = grid(3000, x0=5, y0=5, step=7.5, cols=70, eighths=False, seed=3)
    s = qb.Scene(560, 340)
    s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(280, 170, 160))
    s.add_markers_xform_colored(xs, ys, 1, 0, 1, 0, "D", 9.0, [(i % 256, 100, 30, 200) for i in range(3000)],
                                edge_color=(0, 0, 0, 255), edge_width=0.5)
    s.end_group()
    with ThreadPoolExecutor(4) as pool:
        outs = list(pool.map(lambda _: s.to_png(dpi=100), range(6)))
    assert len(set(outs)) == 1


# ---- tile blits against the documented integer arithmetic, exactly ----

def div255(v):
    return (v + 127) // 255


TURN_E = 1000.0  # a quarter turn: device (x, y) = (TURN_E - y, x)


def add_device_markers(s, dx, dy, turn, marker, diameter, fill=None, colors=None):
    """Markers at device points (dx, dy), drawn upright or under a group that
    turns them a quarter turn (a transform with a b term)."""
    if turn:
        s.begin_group(0, 1, -1, 0, TURN_E, 0)
        xs, ys = dy, TURN_E - dx
    else:
        xs, ys = dx, dy
    if colors is None:
        s.add_markers_xform(xs, ys, 1, 0, 1, 0, marker, diameter, fill)
    else:
        s.add_markers_xform_colored(xs, ys, 1, 0, 1, 0, marker, diameter, colors)
    if turn:
        s.end_group()


def tile_coverage(marker, diameter, colored, turn=False):
    """The alpha of the 64 tiles of a stamp, as 32 x 32 patches centred on
    the marker's whole pixel: 64 markers at the 64 eighth-pixel offsets, far
    apart on a transparent page, opaque white (coloured node) or black."""
    k = np.arange(64)
    xs = 24.0 + (k % 8) * 36 + (k % 8) / 8
    ys = 24.0 + (k // 8) * 36 + (k // 8) / 8
    s = qb.Scene(8 * 36 + 48, 8 * 36 + 48)
    if colored:
        add_device_markers(s, xs, ys, turn, marker, diameter, colors=[(255, 255, 255, 255)] * 64)
    else:
        add_device_markers(s, xs, ys, turn, marker, diameter, fill=(0, 0, 0, 255))
    alpha = pixels(s, transparent=True)[..., 3]
    patches = [alpha[int(y) - 16:int(y) + 16, int(x) - 16:int(x) + 16].copy() for x, y in zip(xs, ys)]
    assert sum(int(p.sum()) for p in patches) == int(alpha.sum())  # nothing reaches past a patch
    return patches


@pytest.mark.parametrize("colored, marker, diameter, clip, size, n, turn", [
    (True, "o", 9.0, None, (300, 200), 400, False),             # one band
    (True, "o", 14.0, None, (600, 500), 2400, False),           # banded, tiles cut by band edges
    (True, "s", 7.0, (37, 29, 400, 300), (600, 500), 9000, False),
    (True, "^", 12.0, (37, 29, 250, 150), (300, 200), 700, False),
    (False, "o", 14.0, None, (600, 500), 2400, False),
    (False, "D", 10.0, (37, 29, 400, 300), (600, 500), 4500, False),
    (False, "o", 6.0, None, (300, 200), 500, False),
    (True, "^", 11.0, (37, 29, 400, 300), (600, 500), 4000, True),  # banded, transform with a b term
    (False, "v", 13.0, None, (600, 500), 2600, True),
    (True, "D", 8.0, None, (300, 200), 600, True),
])
def test_overlapping_tile_blits_follow_the_integer_arithmetic(colored, marker, diameter, clip, size, n, turn):
    # Markers on eighth-pixel offsets reuse the tiles of tile_coverage() moved
    # by whole pixels, so the page is predictable exactly: each marker in turn,
    # source-over in 8-bit integers with (v + 127) / 255 rounding, over white.
    patches = tile_coverage(marker, diameter, colored, turn)
    w, h = size
    rng = np.random.default_rng(n)
    # dense in the middle (heavy overdraw), sparse elsewhere, some off the page
    dense = rng.random(n) < 0.7
    px = np.where(dense, rng.integers(w // 3, w // 2, n), rng.integers(-10, w + 10, n))
    py = np.where(dense, rng.integers(h // 3, h // 2, n), rng.integers(-10, h + 10, n))
    offset = rng.integers(0, 64, n)
    xs = px + (offset % 8) / 8
    ys = py + (offset // 8) / 8
    colors = [(int(r), int(g), int(b), int(a)) for r, g, b, a in
              zip(*rng.integers(0, 256, (3, n)), rng.choice([255, 255, 255, 254, 200, 90, 1, 0], n))]
    s = qb.Scene(w, h)
    if clip:
        s.begin_group(1, 0, 0, 1, 0, 0, clip=clip)
    if colored:
        add_device_markers(s, xs, ys, turn, marker, diameter, colors=colors)
    else:
        add_device_markers(s, xs, ys, turn, marker, diameter, fill=(0, 0, 0, 255))
    if clip:
        s.end_group()
    got = pixels(s)

    page = np.full((h + 96, w + 96, 3), 255, dtype=np.int64)  # 48 pixels of margin all round
    for i in range(n):
        cov = patches[offset[i]].astype(np.int64)[..., None]
        view = page[py[i] + 32:py[i] + 64, px[i] + 32:px[i] + 64]
        if colored:
            c = np.array(colors[i][:3], dtype=np.int64)
            a = div255(cov * colors[i][3])
            view[...] = div255(a * c) + div255(view * (255 - a))
        else:
            view[...] = div255(view * (255 - cov))
    want = page[48:48 + h, 48:48 + w]
    if clip:
        x, y, cw, ch = clip
        inside = np.zeros((h, w), dtype=bool)
        inside[y:y + ch, x:x + cw] = True
        want[~inside] = 255
    assert (got[..., 3] == 255).all()
    assert np.array_equal(got[..., :3], want)


@pytest.mark.parametrize("far", [
    [(1e12, 50.0), (-1e12, 60.0), (70.0, 1e12), (80.0, -3e9)],   # beyond any strip or placement range
    [(3e7, 40.0), (50.0, 2e7), (-2e7, -2e7)],                    # past the rows strips are made for
    [(5e8, 5e8), (-9.9e8, 30.0)],
])
@pytest.mark.parametrize("colored", [False, True])
@pytest.mark.parametrize("dpi, clip", [(72.0, (20, 15, 540, 460)),          # a box: hidden markers left out
                                       (100.0, (20.5, 15.25, 540, 460))])  # a coverage mask
def test_far_away_markers_change_nothing_in_a_banded_render(far, colored, dpi, clip):
    # Markers far off the page are dropped or walked past without harm: the
    # page is the same byte for byte as without them.
    xs, ys = grid(2500, x0=10, y0=10, step=9.0, cols=60, eighths=False, seed=11)
    near = list(zip(xs, ys))
    mixed = near[:700] + far + near[700:]
    pages = []
    for pts in (near, mixed):
        s = qb.Scene(600, 500)
        s.begin_group(1, 0, 0, 1, 0, 0, clip=clip)
        px = np.array([p[0] for p in pts])
        py = np.array([p[1] for p in pts])
        if colored:
            colors = [(i * 37 % 256, 120, 200, 255 if i % 3 else 160) for i in range(len(pts))]
            # the far markers take colours too: keep the near ones' colours the same in both
            if pts is mixed:
                base = [(i * 37 % 256, 120, 200, 255 if i % 3 else 160) for i in range(len(near))]
                colors = base[:700] + [(0, 0, 0, 255)] * len(far) + base[700:]
            s.add_markers_xform_colored(px, py, 1, 0, 1, 0, "o", 14.0, colors)
        else:
            s.add_markers_xform(px, py, 1, 0, 1, 0, "o", 14.0, (30, 90, 160, 255))
        s.end_group()
        pages.append(pixels(s, dpi=dpi))
    assert np.array_equal(pages[0], pages[1])


# ---- dense series strokes ----

def union_coverage(runs, r, w, h, ss=4):
    """Coverage of the pixels by the points within r of the polylines (lists
    of (x, y) arrays), sampled ss x ss times per pixel."""
    inside = np.zeros((h * ss, w * ss), bool)
    for xs, ys in runs:
        for i in range(len(xs) - 1):
            ax, ay, bx, by = xs[i], ys[i], xs[i + 1], ys[i + 1]
            x0 = max(0, int((min(ax, bx) - r) * ss)); x1 = min(w * ss, int((max(ax, bx) + r) * ss) + 2)
            y0 = max(0, int((min(ay, by) - r) * ss)); y1 = min(h * ss, int((max(ay, by) + r) * ss) + 2)
            if x0 >= x1 or y0 >= y1:
                continue
            gx = (np.arange(x0, x1) + 0.5) / ss
            gy = (np.arange(y0, y1) + 0.5) / ss
            X, Y = np.meshgrid(gx, gy)
            dx, dy = bx - ax, by - ay
            l2 = dx * dx + dy * dy
            t = np.clip(((X - ax) * dx + (Y - ay) * dy) / (l2 if l2 > 0 else 1.0), 0, 1)
            inside[y0:y1, x0:x1] |= (ax + t * dx - X) ** 2 + (ay + t * dy - Y) ** 2 <= r * r
    return inside.reshape(h, ss, w, ss).mean(axis=(1, 3))


def dense_line(scene, xs, ys, width):
    scene.add_line_xform(xs, ys, 1, 0, 1, 0, (0, 0, 0, 255), width, simplify=False)


def runs_of(xs, ys):
    ok = np.isfinite(xs) & np.isfinite(ys)
    out, start = [], None
    for i in range(len(xs) + 1):
        if i < len(xs) and ok[i]:
            start = i if start is None else start
        elif start is not None:
            out.append((xs[start:i], ys[start:i]))
            start = None
    return out


@pytest.mark.parametrize("case", ["walk", "gaps", "falling", "past the edges", "vertical", "steps"])
@pytest.mark.parametrize("width", [1.5, 4.0])
def test_dense_series_stroke_covers_its_union(case, width):
    # Thousands of segments over a hundred pixel columns: the stroke is the
    # union of discs along the path, to a small fraction of a pixel.
    rng = np.random.default_rng(len(case))
    n = 3000
    xs = np.linspace(10, 110, n)
    ys = 40 + np.cumsum(rng.normal(size=n)) * 0.4
    if case == "gaps":  # wider than the pen: the subpaths' ends stay apart
        for i in rng.integers(0, n - 300, size=5):
            ys[i:i + 250] = np.nan
    elif case == "falling":
        xs = xs[::-1].copy()
    elif case == "past the edges":
        xs = np.linspace(-40, 160, n)
    elif case == "vertical":  # one column: a capsule standing up
        xs = np.full(n, 60.3)
        ys = 40 + 25 * np.sin(np.arange(n) * 0.01)
    elif case == "steps":  # runs of equal x, then jumps: flat tops and long segments
        xs = np.repeat(np.linspace(10, 110, n // 30), 30)
        ys = 40 + 20 * np.sin(np.arange(n) * 0.7)
    s = qb.Scene(120, 80)
    dense_line(s, xs, ys, width)
    alpha = pixels(s, transparent=True)[:, :, 3] / 255
    want = union_coverage(runs_of(xs, ys), width / 2, 120, 80)
    err = np.abs(alpha - want)
    assert err.mean() < 0.01
    assert err.max() < 0.2, np.unravel_index(err.argmax(), err.shape)


def test_dense_series_stroke_banded_matches_unbanded():
    # The same dense line in a render cut into bands (laid out once for all
    # of them) and in one piece.
    rng = np.random.default_rng(5)
    n = 40_000
    xs = np.linspace(20, 340, n)
    ys = 180 + np.cumsum(rng.normal(size=n)) * 0.3
    pages = []
    for heavy in (False, True):
        s = qb.Scene(360, 360)  # 1000 x 1000 px at 200 dpi
        s.begin_group(1, 0, 0, 1, 0, 0, clip=(10, 10, 340, 340))
        s.add_line_xform(xs, ys, 1, 0, 1, 0, (20, 60, 200, 255), 1.5)
        s.end_group()
        if heavy:
            # adds work enough to band the render, and draws nothing
            ys2 = np.linspace(0, 360, 100_000)
            s.add_path(list(zip(np.zeros_like(ys2), ys2)))
        pages.append(pixels(s, dpi=200))
    assert np.array_equal(pages[0], pages[1])


@pytest.mark.parametrize("xs, ys, width", [
    (np.linspace(-1e12, 1e12, 5000), np.linspace(0, 80, 5000), 2.0),     # far past both sides
    (np.linspace(0, 100, 5000), np.tile([-1e30, 1e30], 2500), 2.0),      # far above and below
    (np.linspace(50, 50 + 1e-9, 5000), np.linspace(0, 80, 5000), 2.0),  # less than a bin wide
    (np.linspace(0, 100, 5000), np.linspace(0, 80, 5000), 0.3),          # hairline: stroked as it is
    (np.linspace(0, 100, 5000), np.linspace(0, 80, 5000), 400.0),        # thick: stroked as it is
])
def test_dense_series_stroke_extremes(xs, ys, width):
    s = qb.Scene(120, 80)
    s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(60, 40, 35))
    dense_line(s, xs, ys, width)
    s.end_group()
    px = pixels(s, dpi=100)
    assert px.shape == (111, 167, 4)
