"""Raster output: to_png decoded with zlib, Pillow and numpy."""
import io
import math
import os
import struct
import threading
import zlib

import numpy as np
import pytest
from PIL import Image

import _quorbane_core as qb
from conftest import decode_png as pixels
from conftest import output_on_one_processor

WHITE = (255, 255, 255, 255)
RED = (255, 0, 0, 255)
BLUE = (0, 0, 255, 255)


def chunks(png):
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    out, pos = [], 8
    while pos < len(png):
        (length,) = struct.unpack(">I", png[pos : pos + 4])
        ctype = png[pos + 4 : pos + 8]
        data = png[pos + 8 : pos + 8 + length]
        (crc,) = struct.unpack(">I", png[pos + 8 + length : pos + 12 + length])
        assert crc == zlib.crc32(ctype + data), ctype
        out.append((ctype.decode(), data))
        pos += 12 + length
    return out


def filtered_rows(png):
    """The decompressed IDAT data, one row (filter byte first) per entry."""
    cs = dict(chunks(png))
    w, h = struct.unpack(">II", cs["IHDR"][:8])
    raw = zlib.decompress(cs["IDAT"])
    assert len(raw) == (4 * w + 1) * h
    return np.frombuffer(raw, np.uint8).reshape(h, 4 * w + 1)


def square(scene, x, y, size, **kw):
    scene.add_path([(x, y), (x + size, y), (x + size, y + size), (x, y + size)], close=True, **kw)


# ---- sizes, chunks, pHYs ----

@pytest.mark.parametrize(
    "dpi, size, ppm",
    [(200.0, (278, 139), 7874), (72.0, (100, 50), 2835), (144, (200, 100), 5669),
     (0.0, (100, 50), 2835), (-5.0, (100, 50), 2835), (math.nan, (100, 50), 2835),
     (math.inf, (100, 50), 2835)],
)
def test_size_and_phys_follow_dpi(dpi, size, ppm):
    png = qb.Scene(100, 50).to_png(dpi=dpi)
    cs = chunks(png)
    assert [c for c, _ in cs] == ["IHDR", "pHYs", "IDAT", "IEND"]
    ihdr = cs[0][1]
    assert struct.unpack(">II", ihdr[:8]) == size
    assert ihdr[8:] == bytes([8, 6, 0, 0, 0])
    assert cs[1][1] == struct.pack(">IIB", ppm, ppm, 1)
    assert cs[3][1] == b""
    assert Image.open(io.BytesIO(png)).size == size


@pytest.mark.parametrize("w, h, size", [(0.2, 0.2, (1, 1)), (math.nan, 10, (1, 10)), (-50, 10, (1, 10))])
def test_degenerate_page_sizes_give_at_least_one_pixel(w, h, size):
    png = qb.Scene(w, h).to_png(dpi=72)
    assert Image.open(io.BytesIO(png)).size == size


def test_one_pixel_image_is_one_small_zlib_stream():
    png = qb.Scene(1, 1).to_png(dpi=72)
    idat = dict(chunks(png))["IDAT"]
    assert idat[:2] == b"\x78\x9c"
    assert zlib.decompress(idat) == b"\x00\xff\xff\xff\xff"  # Sub gives the same bytes: None wins the tie


@pytest.mark.parametrize("transparent, value", [(False, 255), (True, 0)])
def test_empty_scene_is_background(transparent, value):
    px = pixels(qb.Scene(30, 20).to_png(dpi=72, transparent=transparent))
    assert px.shape == (20, 30, 4)
    assert (px == value).all()


# ---- errors ----

def test_too_large_raster_fails_before_allocating():
    s = qb.Scene(40000, 40000)
    with pytest.raises(ValueError) as e:
        s.to_png(dpi=72)
    assert str(e.value) == (
        "raster would be 40000 x 40000 px (6.4 GB, limit 4 GB); reduce the figure size or the dpi")


def test_too_large_raster_message_at_huge_dpi():
    with pytest.raises(ValueError, match=r"^raster would be 4294967295 x 4294967295 px"):
        qb.Scene(100, 100).to_png(dpi=1e300)


def test_dpi_must_be_a_float():
    with pytest.raises(TypeError, match=r"^argument 'dpi': "):
        qb.Scene(10, 10).to_png(dpi="high")


# ---- the filter choice ----

def expected_filters(px):
    """Reference per-row filter choice over straight RGBA rows."""
    h, w, _ = px.shape
    rows = px.reshape(h, 4 * w).astype(np.int64)
    out = []
    prev = np.zeros(4 * w, np.int64)
    for r in range(h):
        x = rows[r]
        a = np.concatenate([np.zeros(4, np.int64), x[:-4]])
        c = np.concatenate([np.zeros(4, np.int64), prev[:-4]])
        b = prev
        p = a + b - c
        pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
        pred = np.where((pa <= pb) & (pa <= pc), a, np.where(pb <= pc, b, c))
        cands = [x, x - a, x - b, x - (a + b) // 2, x - pred]
        scores = [int(np.abs(((v % 256) ^ 128) - 128).sum()) for v in cands]
        t = scores.index(min(scores))
        out.append((t, (cands[t] % 256).astype(np.uint8)))
        prev = x
    return out


def test_filter_choice_matches_reference_scores():
    s = qb.Scene(60, 40)
    for i in range(12):
        square(s, 3 * i, 2 * i, 17, fill_color=(20 * i, 255 - 20 * i, 7 * i, 100 + 10 * i),
               stroke_color=(0, 0, 0, 255), stroke_width=0.7)
    s.add_path([(0, 40), (60, 0)], stroke_color=(10, 200, 30, 180), stroke_width=3)
    png = s.to_png(dpi=100)
    rows = filtered_rows(png)
    for (t, data), row in zip(expected_filters(pixels(png)), rows):
        assert row[0] == t
        assert (row[1:] == data).all()
    assert len(set(rows[:, 0])) >= 2  # the picture exercises more than one filter


def test_filter_choice_on_noise_and_repeated_rows():
    # Full-range bytes (every filter's output wraps and reads as negative)
    # beside rows repeating the one above, drawn 1:1 so the pixels are exact.
    rng = np.random.default_rng(7)
    w, h = 301, 24
    img = rng.integers(0, 256, (h, w, 4), dtype=np.uint8)
    img[..., 3] = 255
    img[5:9] = img[4]  # repeats of a noisy row
    img[12:16] = (200, 30, 90, 255)  # a flat band: Sub, then repeats
    img[18:, : w // 2] = img[17, : w // 2]  # half of each row repeats
    img[20:, :, :3] //= 3  # smooth-ish values
    s = qb.Scene(w, h)
    s.add_image(img.tobytes(), w, h, 0, 0, w, h)
    png = s.to_png(dpi=72)
    assert (pixels(png) == img).all()
    rows = filtered_rows(png)
    for (t, data), row in zip(expected_filters(img), rows):
        assert row[0] == t
        assert (row[1:] == data).all()
    assert set(rows[:, 0]) >= {1, 2}


def test_uniform_rows_pick_sub_then_up():
    rows = filtered_rows(qb.Scene(20, 5).to_png(dpi=72))
    assert list(rows[:, 0]) == [1, 2, 2, 2, 2]


def test_all_zero_rows_tie_to_none():
    rows = filtered_rows(qb.Scene(20, 5).to_png(dpi=72, transparent=True))
    assert list(rows[:, 0]) == [0] * 5


# ---- deflate pieces ----

@pytest.mark.parametrize("width, height, pieces", [(2, 29127, 1), (1, 52429, 2), (16, 16000, 4)])
def test_deflate_pieces_join_into_one_stream(width, height, pieces):
    # Filtered data: (4 * width + 1) * height bytes: 262,143, 262,145 and 1,040,000.
    png = qb.Scene(width, height).to_png(dpi=72)
    idat = dict(chunks(png))["IDAT"]
    raw = zlib.decompress(idat)
    assert len(raw) == (4 * width + 1) * height
    assert struct.unpack(">I", idat[-4:])[0] == zlib.adler32(raw)
    # Every piece but the last ends with a sync flush: an empty stored block.
    assert idat.count(b"\x00\x00\xff\xff") == pieces - 1


def test_compressed_size_stays_near_single_stream():
    # Each piece starts without history; on a small, very compressible picture
    # that costs a few per cent (the benchmark reports the figure for a large one).
    s = qb.Scene(400, 300)
    rng = np.random.default_rng(3)
    for x, y, r in rng.uniform(0, 300, (300, 3)):
        square(s, x, y, r / 10, fill_color=(int(x) % 256, int(y) % 256, 90, 255))
    png = s.to_png(dpi=200)
    idat = dict(chunks(png))["IDAT"]
    single = zlib.compress(zlib.decompress(idat), 6)
    assert len(idat) <= len(single) * 1.10


# ---- alpha ----

def test_transparent_output_holds_straight_alpha():
    s = qb.Scene(20, 20)
    square(s, 0, 0, 20, fill_color=(255, 0, 0, 128))
    px = pixels(s.to_png(dpi=72, transparent=True))
    assert (px[5:15, 5:15] == (255, 0, 0, 128)).all()


def test_translucent_fill_over_white():
    s = qb.Scene(20, 20)
    square(s, 0, 0, 20, fill_color=(0, 0, 255, 128))
    px = pixels(s.to_png(dpi=72))
    r, g, b, a = px[10, 10]
    assert a == 255 and b == 255 and abs(int(r) - 127) <= 1 and r == g


# ---- groups ----

def test_opacity_group_is_composited_once():
    s = qb.Scene(40, 20)
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.5)
    square(s, 0, 0, 20, fill_color=RED)
    square(s, 10, 0, 20, fill_color=RED)
    s.end_group()
    px = pixels(s.to_png(dpi=72)).astype(int)
    alone, overlap = px[10, 5], px[10, 15]
    assert (abs(alone - overlap) <= 1).all()
    assert abs(alone[1] - 127) <= 1 and alone[0] == 255


@pytest.mark.parametrize("opacity", [1.5, math.nan, 1.0])
def test_opacity_of_one_or_more_or_nan_draws_directly(opacity):
    s = qb.Scene(20, 20)
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=opacity)
    square(s, 0, 0, 20, fill_color=RED)
    s.end_group()
    assert (pixels(s.to_png(dpi=72))[2:18, 2:18] == RED).all()


@pytest.mark.parametrize("opacity", [0.0, -1.0])
def test_opacity_zero_or_less_hides_the_group(opacity):
    s = qb.Scene(20, 20)
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=opacity)
    square(s, 0, 0, 20, fill_color=RED)
    s.end_group()
    assert (pixels(s.to_png(dpi=72)) == 255).all()


def test_group_transform_maps_children():
    s = qb.Scene(40, 40)
    s.begin_group(2, 0, 0, 2, 10, 20)  # scale 2, then move
    square(s, 0, 0, 5, fill_color=RED)
    s.end_group()
    px = pixels(s.to_png(dpi=72))
    ys, xs = np.nonzero((px[:, :, 1] < 128))
    assert (xs.min(), xs.max(), ys.min(), ys.max()) == (10, 19, 20, 29)


@pytest.mark.parametrize("delta", [1e-7, -1e-7, 2e-4, -2e-4])
def test_clip_rectangle_within_rounding_of_pixels(delta):
    # Clip rectangles in points rarely land on whole pixels exactly (32-bit
    # coordinates); this close, they clip exactly as the whole-pixel box.
    def render(d):
        s = qb.Scene(80, 60)
        s.begin_group(1, 0, 0, 1, 0, 0, clip=(10 + d, 12 - d, 50 + 2 * d, 30 - d), opacity=0.999)
        s.add_path([(0, 0), (80, 0), (80, 60), (0, 60)], fill_color=(0, 0, 255, 200), close=True)
        s.add_path([(5, 40), (75, 10)], stroke_color=(200, 0, 0, 255), stroke_width=3)
        s.end_group()
        return pixels(s.to_png(dpi=72))

    exact = render(0)
    assert (render(delta) == exact).all()
    assert (render(0.01) != exact).any()  # a hundredth of a pixel shows


def test_nested_clips_show_only_the_intersection():
    s = qb.Scene(100, 100)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, 50, 100))
    s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(50, 50, 30))
    square(s, 0, 0, 100, fill_color=BLUE)
    s.end_group()
    s.end_group()
    px = pixels(s.to_png(dpi=72)).astype(int)
    cover = 255 - px[:, :, 0]  # blue over white: red falls with coverage
    yy, xx = np.mgrid[0:100, 0:100] + 0.5
    inside = ((xx - 50) ** 2 + (yy - 50) ** 2 < 29 ** 2) & (xx < 49)
    outside = ((xx - 50) ** 2 + (yy - 50) ** 2 > 31 ** 2) | (xx > 51)
    assert (cover[inside] == 255).all()
    assert (cover[outside] == 0).all()
    edge = cover[~inside & ~outside]
    assert ((edge > 0) & (edge < 255)).any()  # anti-aliased edge


def test_unbuildable_clip_leaves_the_outer_clip():
    s = qb.Scene(40, 40)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, 20, 40))
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(math.nan, 0, 10, 10))
    square(s, 0, 0, 40, fill_color=RED)
    s.end_group()
    s.end_group()
    px = pixels(s.to_png(dpi=72))
    assert (px[:, :20] == RED).all() and (px[:, 20:] == WHITE).all()


def test_open_groups_are_not_drawn():
    s = qb.Scene(20, 20)
    s.begin_group(1, 0, 0, 1, 0, 0)
    square(s, 0, 0, 20, fill_color=RED)
    assert (pixels(s.to_png(dpi=72)) == 255).all()


# ---- strokes ----

def stroke_row(dash, cap="butt"):
    s = qb.Scene(100, 10)
    s.add_path([(0, 5), (100, 5)], stroke_color=(0, 0, 0, 255), stroke_width=4, dash=dash, cap=cap)
    return pixels(s.to_png(dpi=72))[5, :, 0]


@pytest.mark.parametrize("dash, dashed", [
    (None, False), ((3, 1, 1), True), ((3, 1), True), ((0, 0), False), ((3, -1), False),
    ((math.inf, 1), False), ((math.nan, 1), False), ((10, 10), True), ((5,), False)])
def test_dash_validity(dash, dashed):
    row = stroke_row(dash)
    assert ((row == 255).any()) == dashed
    assert (row == 0).any()


def test_dash_pattern_lengths():
    row = stroke_row((10, 10))
    assert (row[1:9] == 0).all() and (row[11:19] == 255).all() and (row[21:29] == 0).all()


def test_odd_dash_pattern_is_the_pattern_twice_over():
    # 6 on, 2 off, 2 on, then 6 off, 2 on, 2 off: the on and off roles swap
    # on the second pass.
    row = stroke_row((6, 2, 2))
    assert (row == stroke_row((6, 2, 2, 6, 2, 2))).all()
    on = [0] * 6 + [255] * 2 + [0] * 2 + [255] * 6 + [0] * 2 + [255] * 2
    assert row[:20].tolist() == on


def test_miter_limit_is_four():
    # A 60-degree corner (miter ratio 2) keeps its miter; a 10-degree one
    # (ratio 11.5) is bevelled.
    def tip(angle):
        s = qb.Scene(200, 100)
        half = math.radians(angle) / 2
        pts = [(20 + 80 * math.cos(half), 50 - 80 * math.sin(half)), (20, 50),
               (20 + 80 * math.cos(half), 50 + 80 * math.sin(half))]
        s.add_path(pts, stroke_color=(0, 0, 0, 255), stroke_width=10, join="miter")
        px = pixels(s.to_png(dpi=72))
        return np.nonzero(px[50, :, 0] < 128)[0].min()
    assert tip(60) <= 20 - 5 * 2 + 1
    assert tip(10) >= 20 - 5


# ---- bad geometry draws nothing and raises nothing ----

BAD_PATHS = [
    [],
    [(5, 5)],
    [(math.nan, 1), (10, 10), (0, 10)],
    [(0, 0), (math.inf, 10), (0, 10)],
    [(0, 0), (1e39, 10), (0, 10)],  # not finite as a 32-bit float
]


@pytest.mark.parametrize("points", BAD_PATHS)
def test_undrawable_paths_draw_nothing(points):
    s = qb.Scene(30, 30)
    s.add_path(points, fill_color=RED, stroke_color=BLUE, stroke_width=3, close=True)
    assert (pixels(s.to_png(dpi=72)) == 255).all()


@pytest.mark.parametrize("transform", [
    (math.nan, 0, 0, 1, 0, 0), (0, 0, 0, 0, 0, 0), (1, 0, 0, 0, 0, 0), (math.inf, 0, 0, 1, 0, 0),
    (1, 0, 0, 1, 1e300, 0)])
def test_degenerate_group_transforms_draw_nothing(transform):
    s = qb.Scene(30, 30)
    s.begin_group(*transform, clip=(0, 0, 30, 30))
    square(s, 0, 0, 30, fill_color=RED, stroke_color=BLUE, stroke_width=2, dash=[1, 1])
    s.end_group()
    assert (pixels(s.to_png(dpi=72)) == 255).all()


@pytest.mark.parametrize("a, d", [(1e300, 1e30), (1e300, 1e-300), (1e30, 1e-30), (-1e300, 1e30)])
def test_steep_scales_with_hair_thin_edges_render(a, d):
    # An edge far wider than high (1e302 px across, 1e-8 px down) is clipped
    # to the box into a piece whose slope overflows a double.
    s = qb.Scene(200, 150)
    s.begin_group(a, 0, 0, d, 0, 0, clip=(0, 0, 200, 150))
    s.add_path([(0, 0), (100, 1e-38), (100, 50), (0, 50)], close=True, fill_color=RED)
    s.end_group()
    assert pixels(s.to_png(dpi=72)).shape == (150, 200, 4)


@pytest.mark.parametrize("width", [0.0, -2.0, math.nan, math.inf])
def test_strokes_of_no_usable_width_draw_nothing(width):
    s = qb.Scene(30, 30)
    s.add_path([(0, 15), (30, 15)], stroke_color=RED, stroke_width=width)
    assert (pixels(s.to_png(dpi=72)) == 255).all()


@pytest.mark.parametrize("far", [1e6, 1e8, 1e15, 1e30])
def test_far_reaching_geometry_is_clipped_not_wrapped(far):
    s = qb.Scene(100, 100)
    # A line crossing the page, a huge triangle whose edge crosses it, and a
    # dashed line: all reaching far beyond what the rasteriser holds.
    s.add_path([(-far, 10), (far, 10)], stroke_color=RED, stroke_width=2)
    s.add_path([(-far, 50), (far, 50), (0, far)], fill_color=BLUE, close=True)
    s.add_path([(-far, 30), (far, 30)], stroke_color=(0, 0, 0, 255), stroke_width=2, dash=[4, 4])
    px = pixels(s.to_png(dpi=72))
    assert (px[10, :] == RED).all()
    assert (px[0:8] == 255).all() and (px[12:28] == 255).all() and (px[33:49] == 255).all()
    assert (px[51:] == BLUE).all()
    row = px[30, :, 0]
    assert (row == 0).any() and (row == 255).any()


def test_far_reaching_clip():
    s = qb.Scene(100, 100)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(-1e9, -1e9, 1e9 + 50, 2e9))
    square(s, 0, 0, 100, fill_color=RED)
    s.end_group()
    px = pixels(s.to_png(dpi=72))
    assert (px[:, :50] == RED).all() and (px[:, 50:] == WHITE).all()


def test_huge_stroke_width_covers_without_garbage():
    s = qb.Scene(50, 50)
    s.add_path([(25, 25), (26, 25)], stroke_color=RED, stroke_width=1e12, cap="round")
    assert (pixels(s.to_png(dpi=72)) == RED).all()


def test_tiny_dashes_do_not_hang():
    s = qb.Scene(50, 50)
    s.add_path([(0, 25), (50, 25)], stroke_color=(0, 0, 0, 255), stroke_width=2, dash=[1e-9, 1e-9])
    px = pixels(s.to_png(dpi=72))
    assert (px[25, 5:45, 0] == 0).all()  # stroked solid


def test_very_long_label_does_not_hang():
    # The outline of a label is gathered glyph by glyph; it once grew to the
    # exact size at every glyph, which took minutes for a long string.
    s = qb.Scene(50, 50)
    s.add_text(2, 30, "x" * 100_000, 10, color=(0, 0, 0, 255))
    px = pixels(s.to_png(dpi=72))
    assert (px[20:30, 2:48, 0] < 128).any()


# ---- banding ----

def banding_scene(heavy):
    s = qb.Scene(360, 360)  # 1000 x 1000 px at 200 dpi
    s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(180, 180, 170), opacity=0.8)
    t = np.linspace(0, 40 * math.pi, 3000)
    s.add_path(list(zip(180 + 160 * np.cos(t) * t / t[-1], 180 + 160 * np.sin(t) * t / t[-1])),
               stroke_color=(200, 30, 30, 255), stroke_width=1.3)
    s.end_group()
    # A long filled outline (a wavy star, even-odd) crossing every band.
    k = np.linspace(0, 2 * math.pi, 2400, endpoint=False)
    r = 120 + 50 * np.sin(7 * k) + 8 * np.sin(90 * k)
    s.add_path(list(zip(180 + r * np.cos(3 * k), 180 + r * np.sin(3 * k))), fill_color=(20, 160, 90, 170),
               close=True, fill_rule="evenodd")
    for i in range(30):
        square(s, 11.7 * i, 5.3 * i, 31.1, fill_color=(8 * i, 100, 255 - 8 * i, 140),
               stroke_color=(0, 0, 0, 255), stroke_width=0.9, join="miter")
    if heavy:
        # Adds 100,000 elements spanning the page to the work estimate, but
        # draws nothing (no fill, no stroke): the render is cut into bands.
        ys = np.linspace(0, 360, 100_000)
        s.add_path(list(zip(np.zeros_like(ys), ys)))
    return s


def test_banded_render_has_no_seams():
    plain = banding_scene(False).to_png()
    banded = banding_scene(True).to_png()
    assert (pixels(plain) == pixels(banded)).all()


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 2,
                    reason="needs two processors to compare worker counts")
def test_same_bytes_on_one_worker():
    import hashlib
    one = output_on_one_processor(
        "import hashlib, test_raster\n"
        "print(hashlib.sha256(test_raster.banding_scene(True).to_png()).hexdigest())")
    assert one.strip() == hashlib.sha256(banding_scene(True).to_png()).hexdigest()


def test_concurrent_renders_agree():
    s = banding_scene(False)
    results = [None] * 4

    def work(i):
        results[i] = s.to_png(dpi=150)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(set(results)) == 1


@pytest.mark.parametrize("w, h", [(40000, 12), (12, 40000)])
def test_rasters_beyond_one_cairo_surface(w, h):
    # Wider or taller than one cairo surface may be: drawn in tiles that
    # join without seams.
    s = qb.Scene(w, h)
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.5)
    if w > h:
        s.add_path([(0, 6), (w, 6)], stroke_color=(0, 0, 0, 255), stroke_width=4)
    else:
        s.add_path([(6, 0), (6, h)], stroke_color=(0, 0, 0, 255), stroke_width=4)
    s.end_group()
    s.add_path([(w / 2 - 3, h / 2 - 3), (w / 2 + 3, h / 2 - 3), (w / 2 + 3, h / 2 + 3), (w / 2 - 3, h / 2 + 3)],
               fill_color=RED, close=True)
    px = pixels(s.to_png(dpi=72))
    assert px.shape == (h, w, 4)
    line = px[6, :, 0] if w > h else px[:, 6, 0]
    mid = line[: len(line) // 2 - 10]
    assert (abs(mid.astype(int) - 127) <= 1).all()
    assert (px[h // 2, w // 2] == RED).all()


# ---- coverage ----

@pytest.mark.parametrize("rule, hole", [("nonzero", False), ("evenodd", True)])
def test_fill_rules_on_nested_contours(rule, hole):
    s = qb.Scene(40, 40)
    outer = [(0, 0), (40, 0), (40, 40), (0, 40), (0, 0)]
    inner = [(10, 10), (30, 10), (30, 30), (10, 30), (10, 10)]  # same direction
    s.add_path(outer + inner, fill_color=BLUE, fill_rule=rule)
    px = pixels(s.to_png(dpi=72))
    assert (px[20, 20] == (WHITE if hole else BLUE)).all()
    assert (px[5, 5] == BLUE).all()


@pytest.mark.parametrize("offset, cover", [(0.5, 128), (0.25, 191), (0.75, 64)])
def test_partial_pixels_get_their_area(offset, cover):
    s = qb.Scene(10, 10)
    square(s, 2 + offset, 2, 5, fill_color=(0, 0, 0, 255))
    px = pixels(s.to_png(dpi=72))
    assert abs(255 - int(px[4, 2, 0]) - cover) <= 1  # the left edge column
    assert (px[4, 3:7, 0] == 0).all()
    assert abs(255 - int(px[4, 7, 0]) - (255 - cover)) <= 1


def test_non_uniform_scale_gives_an_elliptical_pen():
    s = qb.Scene(100, 100)
    s.begin_group(4, 0, 0, 1, 0, 0)  # x stretched four times
    s.add_path([(10, 10), (10, 90)], stroke_color=(0, 0, 0, 255), stroke_width=2)  # vertical
    s.add_path([(15, 50), (24, 50)], stroke_color=(0, 0, 0, 255), stroke_width=2)  # horizontal
    s.end_group()
    px = pixels(s.to_png(dpi=72))
    assert (px[30, :, 0] < 128).sum() == 8   # 2 wide, times 4
    assert (px[:, 80, 0] < 128).sum() == 2   # 2 tall


def test_translucent_stroke_has_no_seams_at_joins():
    s = qb.Scene(60, 60)
    pts = [(10 + 40 * (i % 2), 10 + 4 * i) for i in range(11)]
    for join in ("miter", "round", "bevel"):
        s2 = qb.Scene(60, 60)
        s2.add_path(pts, stroke_color=(0, 0, 255, 128), stroke_width=6, join=join)
        px = pixels(s2.to_png(dpi=72))
        blue = px[..., 0][px[..., 0] < 250]
        # One stroke, one layer of colour: covered pixels are never darker
        # than a single coat.
        assert blue.min() >= 126


def test_dashed_closed_outline():
    s = qb.Scene(40, 40)
    square(s, 5, 5, 30, stroke_color=(0, 0, 0, 255), stroke_width=2, dash=[5, 5])
    px = pixels(s.to_png(dpi=72))
    top = px[5, 5:35, 0]
    assert (top[1:4] == 0).all() and (top[6:9] > 200).all()  # on, off along the top edge
    left = px[5:35, 5, 0]
    assert (left < 128).any() and (left > 200).any()  # the closing edge is dashed too


@pytest.mark.parametrize("join", ["miter", "round", "bevel"])
def test_gentle_turns_leave_no_gaps(join):
    s = qb.Scene(100, 100)
    t = np.linspace(0, math.pi, 40)
    s.add_path(list(zip(50 + 35 * np.cos(t), 80 - 35 * np.sin(t))), stroke_color=(0, 0, 255, 128),
               stroke_width=6, join=join)
    px = pixels(s.to_png(dpi=72)).astype(int)
    tt = np.linspace(0.05, math.pi - 0.05, 400)
    for r in (33.5, 35, 36.5):  # across the stroke, inside its edges
        xs, ys = (50 + r * np.cos(tt)).astype(int), (80 - r * np.sin(tt)).astype(int)
        red = px[ys, xs, 0]
        assert (abs(red - 127) <= 2).all(), (r, red.min(), red.max())


@pytest.mark.parametrize("width", [4.2, 20.0, 60.0])
def test_round_join_follows_its_circle(width):
    # A right-angle turn with butt ends: two bars and, outside the corner, a
    # quarter disc around the turning point, flattened to within a tenth of a
    # pixel of its circle on either side.
    r = width / 2
    s = qb.Scene(200, 200)
    bx, by = 120.3, 40.2
    s.add_path([(20.3, by), (bx, by), (bx, 150.2)], stroke_color=(0, 0, 0, 255), stroke_width=width, cap="butt")
    alpha = pixels(s.to_png(dpi=72, transparent=True))[:, :, 3].astype(float) / 255
    area = 100 * width + 110 * width - r * r + math.pi * r * r / 4
    assert abs(alpha.sum() - area) < 0.1 * math.pi * r / 2 + 0.05
    # Pixels of the quarter wholly outside or inside the circle, with a
    # margin for the flattening.
    for y in range(int(by - r) - 2, int(by)):
        for x in range(int(bx) + 1, int(bx + r) + 3):
            d = [math.hypot(cx - bx, cy - by) for cx in (x, x + 1) for cy in (y, y + 1)]
            if min(d) > r + 0.15:
                assert alpha[y, x] == 0, (x, y)
            elif max(d) < r - 0.15:
                assert alpha[y, x] == 1, (x, y)


def test_large_shapes_are_drawn_in_seamless_strips():
    # Shapes of millions of pixels are scan-converted strip by strip (here
    # rows 0..1996 and 1997..2099).
    n = 2100
    s = qb.Scene(n, n)
    s.add_path([(0, 0), (n, 0), (0, n)], fill_color=RED, close=True)
    s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(n / 2, n / 2, 1040))
    t = np.linspace(0, 2 * math.pi, 400)
    s.add_path(list(zip(n / 2 + 1040 * np.cos(t), n / 2 + 1040 * np.sin(t))), stroke_color=BLUE,
               stroke_width=10, close=True)
    s.end_group()
    px = pixels(s.to_png(dpi=72))
    for y in range(1985, 2010):
        row = px[y, :, 1]  # green: 0 under red, 255 on white
        x_end = np.nonzero(row > 128)[0][0]
        assert abs(x_end - (n - y)) <= 1, y
    # Inside the circle clip only the inner half of the ring shows.
    assert (px[n // 2, n // 2 + 1036:n // 2 + 1039] == BLUE).all()
    assert (px[n // 2, n // 2 + 1042:] == WHITE).all()


# ---- solid strokes as outlines ----

def _polyline(kind):
    rng = np.random.default_rng(len(kind))
    if kind == "walk":  # many short segments, turning back and forth
        ys = 30 + np.cumsum(rng.normal(size=400)) * 0.8
        return list(zip(np.linspace(5, 75, 400), ys))
    if kind == "zigzag":
        return [(10 + 50 * (i % 2), 8 + 5 * i) for i in range(12)]
    if kind == "gentle":
        t = np.linspace(0, 3, 30)
        return list(zip(10 + 20 * t, 40 - 12 * np.sin(t)))
    if kind == "reversal":
        return [(10, 40), (60, 40), (20, 40.5), (70, 39), (15, 41)]
    if kind == "short":
        return [(20, 20), (21, 22), (20, 24), (22, 25), (21, 27), (30, 30), (30.2, 30.1), (60, 50)]
    return [(10, 10), (60, 15), (55, 60), (12, 50)]  # "square"


@pytest.mark.parametrize("kind", ["walk", "zigzag", "gentle", "reversal", "short", "square"])
@pytest.mark.parametrize("join,cap", [("round", "round"), ("miter", "butt"), ("bevel", "square"),
                                      ("round", "butt"), ("miter", "square"), ("bevel", "round")])
@pytest.mark.parametrize("group", [None, (1.3, 0.2, -0.4, 0.8, 4, 2)])
def test_solid_stroke_outline_matches_its_pieces(kind, join, cap, group):
    # A solid stroke is scan-converted as one outline per side; a dash
    # longer than the path takes the piece-by-piece way (a polygon per
    # segment, join and cap). Both give the same coverage up to rounding.
    # (A closed path's one long dash would be an open one, with caps.)
    close = False
    def render(dash):
        s = qb.Scene(80, 70)
        if group:
            s.begin_group(*group)
        s.add_path(_polyline(kind), stroke_color=(0, 0, 200, 180), stroke_width=5, join=join, cap=cap,
                   close=close, dash=dash)
        if group:
            s.end_group()
        return pixels(s.to_png(dpi=144)).astype(int)

    solid, pieces = render(None), render([1e6, 1])
    assert (solid != 255).any()
    assert np.abs(solid - pieces).max() <= 2


# ---- long labels on very wide pages ----

TILE = 8192  # the widest tile the renderer draws at once


@pytest.mark.parametrize("start", [10.0, TILE - 300.5, 2 * TILE - 40.25])
def test_long_label_on_a_page_many_tiles_wide(start):
    # A label of several thousand glyphs crossing tiles is drawn, in each
    # tile, from the glyphs found to reach it: the pixels are those of the
    # same label drawn on a page one tile wide, moved to show that tile.
    label = ("Long label 0123456789 (wide page) " * 200)[:6000]
    wide = qb.Scene(3 * TILE + 100, 24)
    wide.add_text(start, 16, label, 9)
    px = pixels(wide.to_png(dpi=72))
    assert px.shape == (24, 3 * TILE + 100, 4)
    for k in range(3):
        narrow = qb.Scene(TILE, 24)
        narrow.begin_group(1, 0, 0, 1, -k * TILE, 0)
        narrow.add_text(start, 16, label, 9)
        narrow.end_group()
        assert np.array_equal(px[:, k * TILE:(k + 1) * TILE], pixels(narrow.to_png(dpi=72))), k
    ink = (px[..., :3] < 128).any(axis=(0, 2))
    assert ink[int(start):int(start) + 40].any() and ink[-200:].any()


def test_label_on_the_widest_page_renders():
    # 4294967295 x -inf points at dpi 1: a raster of 59,652,324 x 1 px, more
    # than seven thousand tiles, under a label of 120,000 characters.
    label = ("The quick brown fox jumps over the lazy dog 0123456789 " * 3000)[:120000]
    s = qb.Scene(4294967295, float("-inf"))
    s.add_text(10, 20, label, 10)
    png = s.to_png(dpi=1)
    assert struct.unpack(">II", png[16:24]) == (59652324, 1)
