"""Images in raster output and embedded in SVG: the sizing rules, the
resampler and the embedded PNG."""
import base64
import io
import math
import re
import struct
import zlib

import numpy as np
import pytest
from PIL import Image

import _quorbane_core as qb
from conftest import decode_png as png_pixels

IMAGE_RE = re.compile(
    r'<image x="([^"]*)" y="([^"]*)" width="([^"]*)" height="([^"]*)" preserveAspectRatio="none" '
    r'xlink:href="data:image/png;base64,([^"]*)"/>\n')


def embedded(svg):
    """(x, y, w, h) texts and the decoded PNG bytes of each embedded image."""
    return [(m.groups()[:4], base64.b64decode(m.group(5))) for m in IMAGE_RE.finditer(svg)]


def rgba(a):
    return np.ascontiguousarray(a, dtype=np.uint8).tobytes()


def checker(n, cell=1, c0=(255, 0, 0, 255), c1=(0, 0, 255, 255)):
    y, x = np.mgrid[0:n, 0:n] // cell
    out = np.empty((n, n, 4), np.uint8)
    out[(x + y) % 2 == 0] = c0
    out[(x + y) % 2 == 1] = c1
    return out


# ---- the raster renderer ----

def test_upsampled_beyond_eight_times_is_drawn_blocky():
    # 10 x 10 pixels on 200 x 200 px (20 times): drawn as it is, nearest.
    s = qb.Scene(200, 200)
    s.add_image(rgba(checker(10)), 10, 10, 0, 0, 200, 200)
    px = png_pixels(s.to_png(dpi=72))
    cells = px.reshape(10, 20, 10, 20, 4)
    assert (cells == cells[:, :1, :, :1]).all()  # every 20 x 20 cell is uniform
    assert (px[0, 0] == (255, 0, 0, 255)).all() and (px[0, 20] == (0, 0, 255, 255)).all()


def test_moderate_upsampling_is_resampled_first():
    # 10 x 10 pixels on 25 x 25 px: resampled to 25 x 25 by the box filter,
    # which blends the two pixels a destination pixel straddles.
    s = qb.Scene(25, 25)
    s.add_image(rgba(checker(10)), 10, 10, 0, 0, 25, 25)
    px = png_pixels(s.to_png(dpi=72)).astype(int)
    assert px.shape == (25, 25, 4)
    mixed = (px[..., 0] > 10) & (px[..., 2] > 10)
    assert mixed.any()
    assert (px[..., 3] == 255).all()


def test_downsampling_averages_premultiplied():
    # Opaque red beside fully transparent blue, 2 x 1 onto one device pixel:
    # no blue bleeds in.
    img = np.array([[[255, 0, 0, 255], [0, 0, 255, 0]]], np.uint8)
    s = qb.Scene(1, 1)
    s.add_image(rgba(img), 2, 1, 0, 0, 1, 1)
    px = png_pixels(s.to_png(dpi=72, transparent=True))
    assert tuple(px[0, 0]) == (255, 0, 0, 128)


def test_image_placement_and_flip():
    img = np.zeros((2, 2, 4), np.uint8)
    img[0, 0] = (255, 0, 0, 255)
    img[1, 1] = (0, 255, 0, 255)
    img[..., 3] = 255
    s = qb.Scene(40, 40)
    s.add_image(rgba(img), 2, 2, 10, 10, 20, 20, flip_y=True)
    px = png_pixels(s.to_png(dpi=72))
    assert (px[:10] == 255).all() and (px[30:] == 255).all()
    assert tuple(px[15, 15]) == (0, 0, 0, 255)  # row 1, column 0 is on top now
    assert tuple(px[25, 15]) == (255, 0, 0, 255)
    assert tuple(px[15, 25]) == (0, 255, 0, 255)


def test_image_under_group_transform_and_clip():
    s = qb.Scene(60, 60)
    s.begin_group(2, 0, 0, 2, 10, 10, clip=(0, 0, 10, 20))
    s.add_image(rgba(np.full((4, 4, 4), 255, np.uint8) * [1, 0, 0, 1]), 4, 4, 0, 0, 20, 20)
    s.end_group()
    px = png_pixels(s.to_png(dpi=72))
    red = (px[..., 1] == 0)
    ys, xs = np.nonzero(red)
    assert (xs.min(), xs.max(), ys.min(), ys.max()) == (10, 29, 10, 49)


def test_image_in_opacity_group():
    s = qb.Scene(20, 20)
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.5)
    s.add_image(rgba(np.full((2, 2, 4), [0, 0, 0, 255], np.uint8)), 2, 2, 0, 0, 20, 20)
    s.end_group()
    px = png_pixels(s.to_png(dpi=72)).astype(int)
    assert (abs(px[..., 0] - 127) <= 1).all()


@pytest.mark.parametrize("rect", [(0, 0, 0, 10), (0, 0, 10, 0), (math.nan, 0, 10, 10), (0, 0, math.inf, 10),
                                  (0, 0, 1e-9, 10), (1e12, 0, 10, 10)])
def test_degenerate_image_rectangles_draw_nothing(rect):
    s = qb.Scene(20, 20)
    s.add_image(rgba(np.zeros((2, 2, 4), np.uint8) + [0, 0, 0, 255]), 2, 2, *rect)
    assert (png_pixels(s.to_png(dpi=72)) == 255).all()


def test_image_far_larger_than_the_page():
    # A zoomed-in image: 4 x 4 pixels, each a million points wide.
    img = checker(4)
    s = qb.Scene(100, 100)
    s.add_image(rgba(img), 4, 4, -2e6 + 50, -2e6 + 50, 4e6, 4e6)
    px = png_pixels(s.to_png(dpi=72))
    # The page shows the corner where cells (1, 1), (1, 2), (2, 1), (2, 2) meet.
    assert tuple(px[10, 10]) == (255, 0, 0, 255) and tuple(px[10, 90]) == (0, 0, 255, 255)
    assert tuple(px[90, 90]) == (255, 0, 0, 255)


def test_colormapped_image_renders_its_table():
    lut = bytes(v for i in range(256) for v in (i, 0, 255 - i, 255))
    values = [0.0, 1.0, 0.5, float("nan")]
    s = qb.Scene(20, 20)
    s.add_colormapped_image(values, 2, 2, 0.0, 1.0, lut, True, 0, 0, 20, 20)
    px = png_pixels(s.to_png(dpi=72, transparent=True))
    assert tuple(px[2, 2]) == (0, 0, 255, 255)
    assert tuple(px[2, 15]) == (255, 0, 0, 255)
    assert px[15, 2, 0] in (127, 128)
    assert tuple(px[15, 15]) == (0, 0, 0, 0)


def test_banded_image_matches_unbanded():
    img = (np.random.default_rng(5).integers(0, 256, (300, 300, 4))).astype(np.uint8)
    img[..., 3] = 255

    def scene(heavy):
        s = qb.Scene(360, 360)
        s.add_image(rgba(img), 300, 300, 13.3, 17.7, 300, 300)
        if heavy:
            ys = np.linspace(0, 360, 100_000)
            s.add_path(list(zip(np.zeros_like(ys), ys)))  # work, no pixels
        return s

    assert (png_pixels(scene(False).to_png()) == png_pixels(scene(True).to_png())).all()


@pytest.mark.parametrize("scale", [72 / 200, 1.0])  # drawn at their own size, and resampled
@pytest.mark.parametrize("bounds", [(0.0, 1.0), (math.nan, 1.0)])  # pixels made from the field, and kept
def test_banded_colormapped_images_of_one_size_keep_their_own_pixels(scale, bounds):
    # A banded render prepares each image once, keyed by what identifies its
    # pixels: two fields of the same size must not share an entry.
    rng = np.random.default_rng(8)
    fields = [rng.uniform(0, 1, 120 * 90), rng.uniform(0, 1, 120 * 90)]
    fields[1][:50] = np.nan

    def scene(heavy, which=(0, 1)):
        s = qb.Scene(360, 200)  # 1000 x 556 px at 200 dpi
        for k in which:
            s.add_colormapped_image(fields[k], 120, 90, *bounds, FIELD_LUT, True, 7.2 + 180 * k, 7.2,
                                    120 * scale, 90 * scale)
        if heavy:
            ys = np.linspace(0, 200, 100_000)
            s.add_path(list(zip(np.zeros_like(ys), ys)))  # work, no pixels
        return png_pixels(s.to_png(dpi=200, transparent=True))

    both = scene(True)
    assert (both == scene(False)).all()
    alone = [scene(False, (0,)), scene(False, (1,))]
    assert (both[:, :500] == alone[0][:, :500]).all()
    assert (both[:, 500:] == alone[1][:, 500:]).all()


# ---- embedded in SVG ----

@pytest.mark.parametrize("n, dpi, size", [(10, 200, 278), (1000, 72, 100), (150, 200, 150), (1, 200, 1)])
def test_svg_image_sizes(n, dpi, size):
    s = qb.Scene(100, 100)
    s.add_image(rgba(checker(n)), n, n, 0, 0, 100, 100)
    [(rect, png)] = embedded(s.to_svg(dpi=dpi))
    assert rect == ("0.000", "0.000", "100.000", "100.000")
    assert Image.open(io.BytesIO(png)).size == (size, size)


def test_svg_image_in_scaled_group_is_sized_from_the_device():
    s = qb.Scene(200, 200)
    s.begin_group(2, 0, 0, 2, 0, 0)
    s.add_image(rgba(checker(1000)), 1000, 1000, 0, 0, 50, 50)
    s.end_group()
    [(rect, png)] = embedded(s.to_svg(dpi=72))
    assert rect == ("0.000", "0.000", "50.000", "50.000")
    assert Image.open(io.BytesIO(png)).size == (100, 100)


def test_svg_png_has_only_the_three_chunks_and_exact_pixels():
    img = checker(7, c0=(10, 20, 30, 40), c1=(200, 100, 0, 255))
    s = qb.Scene(7, 7)
    s.add_image(rgba(img), 7, 7, 0, 0, 7, 7)
    [(rect, png)] = embedded(s.to_svg(dpi=72))
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pos, types = 8, []
    while pos < len(png):
        (n,) = struct.unpack(">I", png[pos:pos + 4])
        types.append(png[pos + 4:pos + 8])
        assert struct.unpack(">I", png[pos + 8 + n:pos + 12 + n])[0] == zlib.crc32(png[pos + 4:pos + 8 + n])
        pos += 12 + n
    assert types == [b"IHDR", b"IDAT", b"IEND"]
    assert (png_pixels(png) == img).all()


def test_svg_resampled_colormapped_image_keeps_to_its_table():
    # Downsampled in value space: every colour is an entry of the table.
    lut = bytes(v for i in range(256) for v in (i, 255 - i, 0, 255))
    values = np.random.default_rng(1).uniform(0, 1, 400 * 400)
    s = qb.Scene(100, 100)
    s.add_colormapped_image(values, 400, 400, 0.0, 1.0, lut, True, 0, 0, 100, 100)
    [(rect, png)] = embedded(s.to_svg(dpi=72))
    px = png_pixels(png)
    assert px.shape == (100, 100, 4)
    assert ((px[..., 0].astype(int) + px[..., 1]) == 255).all()


def test_svg_colormapped_missing_values_fade():
    lut = bytes(v for i in range(256) for v in (i, 0, 0, 200))
    s = qb.Scene(1, 1)
    s.add_colormapped_image([0.0, float("nan")], 2, 1, 0.0, 1.0, lut, True, 0, 0, 1, 1)
    [(rect, png)] = embedded(s.to_svg(dpi=72))
    assert tuple(png_pixels(png)[0, 0]) == (0, 0, 0, 100)


@pytest.mark.parametrize("rect", [(0, 0, 294, 1e300), (0, 0, 1e300, 2)])
def test_svg_image_size_holds_the_pixel_budget_at_extreme_aspect(rect):
    # One side scaled down to a single pixel leaves the other capped too.
    s = qb.Scene(100, 100)
    s.add_image(rgba(checker(5)), 5, 5, *rect)
    [(_, png)] = embedded(s.to_svg(dpi=1))
    w, h = Image.open(io.BytesIO(png)).size
    assert 1 <= w and 1 <= h and w * h <= 16_000_000


def test_svg_tall_field_into_a_wide_short_image_stays_in_memory():
    # 4000 source rows squeezed into one row 16 million pixels wide: filtering
    # every row to the full width first once asked for hundreds of gigabytes.
    lut = bytes(v for i in range(256) for v in (i, 0, 0, 255))
    s = qb.Scene(100, 100)
    s.add_colormapped_image([1.0] * (16 * 4000), 16, 4000, 0.0, 1.0, lut, True, 0, 0, 1.6e7, 0.5)
    [(_, png)] = embedded(s.to_svg(dpi=72))
    im = Image.open(io.BytesIO(png))
    assert im.size == (16_000_000, 1)
    assert im.getpixel((8_000_000, 0)) == (255, 0, 0, 255)


# ---- colormapped fields against a plain reference of the documented arithmetic ----

F32 = np.float32
FIELD_LUT = bytes(v for i in range(256) for v in (i, (7 * i) % 256, 255 - i, 40 + (i * 13) % 216))


def round_half_away(x):
    """A non-negative float32 rounded to the nearest integer, halves up."""
    return int(math.floor(float(x) + 0.5))


def ref_normalised(v, vmin, vmax):
    """The normalised value of a linear-scale value (None when not finite)."""
    if not math.isfinite(v):
        return None
    span = vmax - vmin if vmin < vmax else 1.0
    x = (v - vmin) / span
    if x < 0:
        x = 0.0
    if x > 1:
        x = 1.0
    return F32(x)


def ref_entry(t):
    x = t * F32(255)
    if not x > 0:
        return 0
    return min(255, round_half_away(x))


def ref_box_filter(n, m):
    b = n / m
    out = []
    for j in range(m):
        e = b * j
        g = e + b
        lo = min(n - 1, math.floor(e))
        end = min(n, max(lo + 1, math.ceil(g)))
        taps, total = [], 0.0
        for k in range(lo, end):
            overlap = min(g, k + 1) - max(e, k)
            if overlap > 0:
                taps.append((k, F32(overlap)))
                total += overlap
        if total > 0:
            inv = F32(1.0 / total)
            taps = [(k, F32(w * inv)) for k, w in taps]
        else:
            taps = [(lo, F32(1.0))]
        out.append(taps)
    return out


def ref_resampled_field(field, w, h, tw, th):
    """Value-space resampling of a field of float32 values (NaN = missing),
    one single-precision operation at a time: (tw x th x 4) RGBA bytes."""
    fx, fy = ref_box_filter(w, tw), ref_box_filter(h, th)
    mid = []
    for y in range(h):
        row = []
        for taps in fx:
            s = c = F32(0)
            for k, wt in taps:
                v = field[y][k]
                fin = math.isfinite(v)
                s = F32(s + F32(wt * (v if fin else F32(0))))
                c = F32(c + F32(wt * F32(1 if fin else 0)))
            row.append((s, c))
        mid.append(row)
    lut = np.frombuffer(FIELD_LUT, np.uint8).reshape(256, 4)
    out = np.zeros((th, tw, 4), np.uint8)
    for j, taps in enumerate(fy):
        for i in range(tw):
            s = c = F32(0)
            for k, wt in taps:
                s = F32(s + F32(wt * mid[k][i][0]))
                c = F32(c + F32(wt * mid[k][i][1]))
            if not c > 0:
                continue
            t = min(max(F32(s / c), F32(0)), F32(1))
            e = ref_entry(t)
            a = float(F32(F32(F32(int(lut[e, 3])) * c) + F32(0.5)))
            out[j, i] = (*lut[e, :3], 0 if not a > 0 else min(255, int(a)))
    return out


def field_values(w, h, missing_rows, seed):
    """Values in [0, 1] with NaN and infinities scattered over the given rows
    and every other row complete."""
    rng = np.random.default_rng(seed)
    z = rng.uniform(0, 1, (h, w))
    z[rng.integers(0, h), rng.integers(0, w)] = 1.0
    for r in missing_rows:
        cols = rng.choice(w, size=max(1, w // 4), replace=False)
        z[r, cols] = rng.choice([np.nan, np.inf, -np.inf], size=len(cols))
    return z


@pytest.mark.parametrize("w,h,tw,th,missing_rows", [
    (37, 23, 11, 7, [3, 4, 20]),       # about 3.4 source pixels per destination pixel
    (40, 30, 20, 10, []),              # exactly 2, all values present
    (9, 5, 20, 13, [1]),               # enlarged about 2.2 times
    (31, 19, 31, 6, [0, 18]),          # one axis only
    (50, 4, 6, 3, [2]),                # more than eight source pixels per destination pixel
    (17, 17, 16, 15, list(range(17))),  # every row has missing values
    (8, 3, 3, 2, [0, 1, 2]),
    (60, 2, 7, 1, []),
])
def test_svg_resampled_field_matches_the_documented_arithmetic(w, h, tw, th, missing_rows):
    z = field_values(w, h, missing_rows, seed=w * 1000 + h)
    s = qb.Scene(tw, th)
    s.add_colormapped_image(z.ravel(), w, h, 0.0, 1.0, FIELD_LUT, True, 0, 0, tw, th)
    [(_, png)] = embedded(s.to_svg(dpi=72))
    got = png_pixels(png)
    assert got.shape == (th, tw, 4)
    field = [[F32(v) if math.isfinite(v) else F32(np.nan) for v in row] for row in z]
    want = ref_resampled_field(field, w, h, tw, th)
    assert (got == want).all(), np.argwhere((got != want).any(axis=2))[:5].tolist()


EDGE_VALUES = [0.0, -0.0, 1.0, -1.0, 0.5, math.nan, math.inf, -math.inf, 1e308, -1e308, 5e-324, 2.5, -2.5,
               1.0 / 255, 0.5 / 255, 1.5 / 255, 254.5 / 255, 0.2, 0.7, 3.0]


@pytest.mark.parametrize("w,h,origin_upper,flip_x,vmin,vmax", [
    (8, 3, True, False, -1.0, 1.0),
    (13, 4, False, False, -1.0, 1.0),
    (13, 4, True, True, 0.0, 1.0),
    (21, 5, False, True, 0.0, 1.0),
    (3, 7, True, True, -2.5, 2.5),
    (16, 2, False, True, 1.0, 1.0),            # equal bounds: span 1
    (19, 3, True, False, math.nan, 1.0),       # finite values map to entry 0 through NaN
    (19, 3, False, True, -math.inf, 1.0),
    (17, 2, True, False, 0.0, math.inf),
    (24, 2, True, True, 2.0, -2.0),            # reversed bounds: span 1
])
def test_colormapped_pixels_match_the_documented_mapping(w, h, origin_upper, flip_x, vmin, vmax):
    """Every pixel of a field drawn 1:1 (whole vectors and leftover columns,
    each orientation) is the table entry of its own value."""
    rng = np.random.default_rng(w * 31 + h)
    z = rng.choice(np.array(EDGE_VALUES + list(rng.normal(size=20))), size=(h, w))
    n = min(w, len(EDGE_VALUES))
    z[0, :n] = EDGE_VALUES[:n]
    s = qb.Scene(w, h)
    s.add_colormapped_image(z.ravel(), w, h, vmin, vmax, FIELD_LUT, origin_upper, 0, 0, w, h, flip_x=flip_x)
    [(_, png)] = embedded(s.to_svg(dpi=72))
    got = png_pixels(png)
    lut = np.frombuffer(FIELD_LUT, np.uint8).reshape(256, 4)
    for r in range(h):
        for c in range(w):
            v = float(z[r if origin_upper else h - 1 - r, w - 1 - c if flip_x else c])
            if not math.isfinite(v):
                assert tuple(got[r, c]) == (0, 0, 0, 0), (r, c, v)
                continue
            t = ref_normalised(v, vmin, vmax)
            assert tuple(got[r, c]) == tuple(lut[ref_entry(t)]), (r, c, v)


@pytest.mark.parametrize("w,h,origin_upper,flip_x", [(13, 7, True, False), (40, 3, False, True), (1, 1, True, True)])
def test_field_only_pixels_match_kept_pixels_at_their_own_size(w, h, origin_upper, flip_x):
    # A 1024-byte table keeps only the field and makes the pixels when drawn;
    # a longer table (only its first 1024 bytes used) keeps the pixels
    # themselves. Drawn at their own size, both show the same pixels.
    rng = np.random.default_rng(w * 7 + h)
    z = rng.choice(np.array(EDGE_VALUES + list(rng.normal(size=10))), size=w * h)

    def draw(lut):
        s = qb.Scene(w, h)
        s.add_colormapped_image(z, w, h, -1.0, 1.0, lut, origin_upper, 0, 0, w, h, flip_x=flip_x)
        [(_, png)] = embedded(s.to_svg(dpi=72))
        return png_pixels(s.to_png(dpi=72, transparent=True)), png_pixels(png)

    field_only, kept = draw(FIELD_LUT), draw(FIELD_LUT + bytes(4))
    assert (field_only[0] == kept[0]).all() and (field_only[1] == kept[1]).all()
