"""Animation export: scenes_to_gif and scenes_to_apng, read back block by
block and decoded with Pillow."""
import hashlib
import io
import math
import os
import struct
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from PIL import Image

import _quorbane_core as qb
from conftest import borrow_conflict, output_on_one_processor, run_capped
from test_raster import chunks as png_chunks
from test_raster import pixels

BLUE = (31, 119, 180, 255)
BLACK = (0, 0, 0, 255)

# ---- reading the files back ----


def gif_blocks(data):
    """The screen size and every block after the global table: ("loop", count),
    ("gce", packed, delay, transparent) and ("image", descriptor fields,
    local table, min code size, compressed bytes)."""
    assert data[:6] == b"GIF89a"
    w, h, packed, bg, aspect = struct.unpack("<HHBBB", data[6:13])
    assert (packed, bg, aspect) == (0x80, 0, 0)
    assert data[13:19] == bytes(6)
    pos, blocks = 19, []

    def sub_blocks(pos):
        out = b""
        while data[pos]:
            out += data[pos + 1 : pos + 1 + data[pos]]
            assert data[pos] <= 255
            pos += 1 + data[pos]
        return out, pos + 1

    while data[pos] != 0x3B:
        if data[pos : pos + 2] == b"\x21\xff":
            assert data[pos + 2 : pos + 16] == b"\x0bNETSCAPE2.0\x03\x01"
            blocks.append(("loop", struct.unpack("<H", data[pos + 16 : pos + 18])[0]))
            assert data[pos + 18] == 0
            pos += 19
        elif data[pos : pos + 3] == b"\x21\xf9\x04":
            packed, delay, transparent, end = struct.unpack("<BHBB", data[pos + 3 : pos + 8])
            assert end == 0
            blocks.append(("gce", packed, delay, transparent))
            pos += 8
        else:
            assert data[pos] == 0x2C
            left, top, fw, fh, packed = struct.unpack("<HHHHB", data[pos + 1 : pos + 10])
            assert packed & 0x80
            size = 2 << (packed & 7)
            table = data[pos + 10 : pos + 10 + 3 * size]
            pos += 10 + 3 * size
            min_code = data[pos]
            lzw, pos = sub_blocks(pos + 1)
            blocks.append(("image", (left, top, fw, fh, packed), table, min_code, lzw))
    assert pos == len(data) - 1
    return (w, h), blocks


def frames_of(data):
    im = Image.open(io.BytesIO(data))
    out = []
    for i in range(getattr(im, "n_frames", 1)):
        im.seek(i)
        out.append(np.asarray(im.convert("RGBA")).copy())
    return out


# ---- scenes ----


def wave_scene(phase, w=200, h=120):
    """A line plot frame: axes box, a sine wave moving with `phase`, a title."""
    s = qb.Scene(w, h)
    s.add_path([(20, 10), (w - 10, 10), (w - 10, h - 20), (20, h - 20)], stroke_color=BLACK, close=True)
    xs = np.linspace(0, 2 * math.pi, 200)
    ys = np.sin(xs + phase)
    ax, bx = (w - 30) / (2 * math.pi), 20
    ay, by = -(h - 40) / 2.2, 10 + (h - 30) / 2
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(20, 10, w - 30, h - 30))
    s.add_line_xform(xs, ys, ax, bx, ay, by, BLUE, 1.5)
    s.end_group()
    s.add_text(w / 2 - 30, h - 5, f"phase {phase:.2f}", 9)
    return s


def blocks_scene(k, w=40, h=30):
    """Pixel-aligned solid rectangles only: a handful of exact colours."""
    s = qb.Scene(w, h)
    s.add_path([(k, 5), (k + 10, 5), (k + 10, 15), (k, 15)], fill_color=(200, 30, 30, 255), close=True)
    s.add_path([(2, 20), (30, 20), (30, 28), (2, 28)], fill_color=(10, 10 * k % 256, 90, 255), close=True)
    return s


def palette_scene(colors, w=None, h=None):
    """Each colour (r, g, b) as one pixel of an image drawn at its own size;
    the page around it stays white."""
    n = len(colors)
    side = math.ceil(math.sqrt(n))
    rows = math.ceil(n / side)
    img = np.full((rows, side, 4), 255, np.uint8)
    for i, c in enumerate(colors):
        img[i // side, i % side, :3] = c
    s = qb.Scene(w or side, h or rows)
    s.add_image(img.tobytes(), side, rows, 0, 0, side, rows)
    return s


def distinct_colors(n, seed=3):
    rng = np.random.default_rng(seed)
    picked = set()
    while len(picked) < n:
        c = tuple(int(v) for v in rng.integers(0, 255, 3))  # never pure white
        picked.add(c)
    return sorted(picked)


# ---- errors ----


@pytest.mark.parametrize("call", [lambda: qb.scenes_to_gif([], 1.0, 10), lambda: qb.scenes_to_apng([], 72.0, 1, 10)],
                         ids=["gif", "apng"])
def test_no_frames(call):
    with pytest.raises(ValueError, match="^animation needs at least one frame$"):
        call()


SIZE_ERRORS = [
    (lambda a, b: qb.scenes_to_gif([a, b], 1.0, 10),
     "every animation frame must be 100 x 50 px, got 100 x 60"),
    (lambda a, b: qb.scenes_to_apng([a, b], 72.0, 1, 10),
     "every animation frame must be 100 x 50 px, got 100 x 60 at frame 1"),
    (lambda a, b: qb.scenes_to_apng([a, a, b, a, b], 72.0, 1, 10),
     "every animation frame must be 100 x 50 px, got 100 x 60 at frame 2"),
    (lambda a, b: qb.scenes_to_gif([a, a, a, b], 1.0, 10),
     "every animation frame must be 100 x 50 px, got 100 x 60"),
]


@pytest.mark.parametrize("call, message", SIZE_ERRORS)
def test_frames_of_another_size(call, message):
    a, b = qb.Scene(100, 50), qb.Scene(100, 60)
    with pytest.raises(ValueError) as e:
        call(a, b)
    assert str(e.value) == message
    # The failed export released every borrow.
    a.add_path([(0, 0), (1, 1)], stroke_color=BLACK)
    b.add_path([(0, 0), (1, 1)], stroke_color=BLACK)


@pytest.mark.parametrize("w, h, size", [(1000, 1, "70000 x 70"), (1, 1000, "70 x 70000")])
def test_gif_side_limit(w, h, size):
    with pytest.raises(ValueError) as e:
        qb.scenes_to_gif([qb.Scene(w, h)], 70.0, 10)
    assert str(e.value) == (
        f"a GIF frame can be at most 65535 x 65535 px; this animation is {size}. Reduce the figure size "
        "or the dpi, or save an APNG (`.png`), which has no such limit.")


def test_gif_side_limit_comes_before_the_size_comparison():
    with pytest.raises(ValueError, match="^a GIF frame can be at most"):
        qb.scenes_to_gif([qb.Scene(1000, 1), qb.Scene(5, 5)], 70.0, 10)


@pytest.mark.parametrize("call", [lambda s: qb.scenes_to_gif(s, 1.0, 10), lambda s: qb.scenes_to_apng(s, 72.0, 1, 10)],
                         ids=["gif", "apng"])
def test_render_failure_is_raised_from_the_first_failing_frame(call):
    small, huge, larger = qb.Scene(10, 10), qb.Scene(1e6, 1e6), qb.Scene(2e6, 2e6)
    with pytest.raises(ValueError, match=r"^raster would be 1000000 x 1000000 px \("):
        call([small, huge, larger, huge])


ARG_ERRORS = [
    (lambda s: qb.scenes_to_gif([s, 3], 1.0, 10), TypeError,
     "argument 'scenes': 'int' object is not an instance of 'Scene'"),
    (lambda s: qb.scenes_to_gif("abc", 1.0, 10), TypeError, "argument 'scenes': "),
    (lambda s: qb.scenes_to_gif(s, 1.0, 10), TypeError, "argument 'scenes': "),
    (lambda s: qb.scenes_to_gif([s], "1", 10), TypeError, "argument 'scale': "),
    (lambda s: qb.scenes_to_gif([s], 1.0, 65536), OverflowError, "out of range integral type conversion attempted"),
    (lambda s: qb.scenes_to_gif([s], 1.0, -1), OverflowError, "out of range integral type conversion attempted"),
    (lambda s: qb.scenes_to_gif([s], 1.0, 1.5), TypeError, "argument 'delay_cs': "),
    (lambda s: qb.scenes_to_gif([s], 1.0, 10, 1), TypeError, "argument 'infinite': "),
    (lambda s: qb.scenes_to_apng([s], 72.0, 65536, 1), OverflowError, "out of range integral type conversion attempted"),
    (lambda s: qb.scenes_to_apng([s], 72.0, 1, -1), OverflowError, "out of range integral type conversion attempted"),
    (lambda s: qb.scenes_to_apng([s, None], 72.0, 1, 10), TypeError,
     "argument 'scenes': 'None' is not an instance of 'Scene'"),
    (lambda s: qb.scenes_to_apng([s], 72.0, 1), TypeError, "scenes_to_apng()"),
]


@pytest.mark.parametrize("call, exc, message", ARG_ERRORS)
def test_argument_errors(call, exc, message):
    s = qb.Scene(10, 10)
    with pytest.raises(exc) as e:
        call(s)
    assert str(e.value).startswith(message) or message in str(e.value)
    s.add_path([(0, 0), (1, 1)], stroke_color=BLACK)  # not left borrowed


class LongerThanItsItems:
    """A sequence whose __len__ reports far more items than it yields."""

    def __init__(self, items, length):
        self.items, self.length = items, length

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        return self.items[i]


@pytest.mark.parametrize("length", [1000, 2**40, 2**62])
@pytest.mark.parametrize("call", [lambda seq: qb.scenes_to_gif(seq, 1.0, 10),
                                  lambda seq: qb.scenes_to_apng(seq, 72.0, 1, 10)], ids=["gif", "apng"])
def test_a_reported_length_only_sizes_the_frames_in_advance(call, length):
    # The frames are the items the sequence yields; its length once reserved
    # that many slots and failed for want of memory.
    s = blocks_scene(3)
    assert len(frames_of(call(LongerThanItsItems([s, s], length)))) == 2


# ---- GIF bytes ----

EMPTY_GIF = bytes.fromhex(
    "474946383961" "0a000a00" "800000" "000000000000"
    "21ff0b" "4e45545343415045322e30" "0301" "0000" "00"
    "21f904" "04" "0a00" "00" "00"
    "2c" "0000" "0000" "0a00" "0a00" "80" "ffffff" "000000"
    "02" "08" "848fa9cbed0f632b" "00"
    "3b")


def test_empty_scene_gif_to_the_byte():
    data = qb.scenes_to_gif([qb.Scene(10, 10)], 1.0, 10)
    assert data == EMPTY_GIF
    (frame,) = frames_of(data)
    assert (frame == 255).all()


def test_gif_playing_once_has_no_loop_block():
    data = qb.scenes_to_gif([qb.Scene(10, 10)], 1.0, 10, infinite=False)
    loop = bytes.fromhex("21ff0b4e45545343415045322e300301000000")
    assert data == EMPTY_GIF.replace(loop, b"")
    assert "loop" not in Image.open(io.BytesIO(data)).info


@pytest.mark.parametrize("scale", [0.0, -2.0, math.nan, math.inf])
def test_gif_unusable_scale_renders_at_scale_one(scale):
    assert qb.scenes_to_gif([qb.Scene(10, 10)], scale, 10) == EMPTY_GIF


@pytest.mark.parametrize("delay", [0, 7, 65535])
def test_gif_frame_blocks(delay):
    scenes = [blocks_scene(k) for k in range(3)]
    size, blocks = gif_blocks(qb.scenes_to_gif(scenes, 2.0, delay))
    assert size == (80, 60)
    assert blocks[0] == ("loop", 0)
    assert [b[0] for b in blocks[1:]] == ["gce", "image"] * 3
    for gce in blocks[1::2]:
        assert gce == ("gce", 0x04, delay, 0)
    for image in blocks[2::2]:
        assert image[1][:4] == (0, 0, 80, 60)
        assert image[1][4] & 0x40 == 0  # not interlaced


@pytest.mark.parametrize("n, table_bits, min_code", [
    (1, 0, 2), (2, 0, 2), (3, 1, 2), (4, 1, 2), (5, 2, 3), (8, 2, 3), (9, 3, 4), (17, 4, 5),
    (129, 7, 8), (256, 7, 8),
])
def test_exact_palette_sizes(n, table_bits, min_code):
    # n colours in all: n - 1 image pixels and the white page around them.
    colors = distinct_colors(n - 1, seed=n)
    side = math.ceil(math.sqrt(max(n - 1, 1)))
    s = palette_scene(colors, side + 1, side) if n > 1 else qb.Scene(4, 4)
    data = qb.scenes_to_gif([s], 1.0, 10)
    _, blocks = gif_blocks(data)
    _, descriptor, table, code_size, _ = blocks[2]
    assert descriptor[4] & 7 == table_bits
    assert code_size == min_code
    expected = sorted(set(colors) | {(255, 255, 255)})
    entries = [tuple(table[i : i + 3]) for i in range(0, len(table), 3)]
    assert entries[:n] == expected
    assert all(e == (0, 0, 0) for e in entries[n:])
    (frame,) = frames_of(data)
    assert (frame == pixels(s.to_png(dpi=72))).all()


def test_257_colours_get_a_learned_palette():
    # A smooth ramp of 256 colours beside a white column: 257 in all.
    v = np.arange(256)
    ramp = list(zip(v, 255 - v, v // 2))
    s = palette_scene(ramp, 17, 16)
    ref = pixels(s.to_png(dpi=72))[..., :3].astype(int)
    assert len({tuple(p) for p in ref.reshape(-1, 3)}) == 257
    data = qb.scenes_to_gif([s], 1.0, 10)
    _, blocks = gif_blocks(data)
    _, descriptor, table, code_size, _ = blocks[2]
    assert descriptor[4] & 7 == 7 and len(table) == 768 and code_size == 8
    (frame,) = frames_of(data)
    err = np.abs(frame[..., :3].astype(int) - ref).sum(axis=2)
    assert err.mean() < 6
    assert np.percentile(err, 90) <= 12


@pytest.mark.parametrize("n, min_code", [(2, 2), (5, 3), (40, 6), (200, 8)])
def test_lzw_across_table_resets(n, min_code):
    # 60,000 pixels drawn at random from n colours: far more codes than one
    # 4096-entry table holds, so the coder starts afresh many times, at every
    # code width from the smallest up.
    rng = np.random.default_rng(n)
    colors = np.array(distinct_colors(n, seed=n), np.uint8)
    img = np.full((200, 300, 4), 255, np.uint8)
    img[..., :3] = colors[rng.integers(0, n, (200, 300))]
    s = qb.Scene(300, 200)
    s.add_image(img.tobytes(), 300, 200, 0, 0, 300, 200)
    data = qb.scenes_to_gif([s], 1.0, 10)
    _, blocks = gif_blocks(data)
    assert blocks[2][3] == min_code
    assert len(blocks[2][4]) > 4096 * 2
    (frame,) = frames_of(data)
    assert (frame == img).all()


def test_gif_frames_decode_to_their_scenes():
    exact = [blocks_scene(k) for k in range(4)]
    for frame, scene in zip(frames_of(qb.scenes_to_gif(exact, 1.5, 5)), exact):
        assert (frame == pixels(scene.to_png(dpi=108))).all()
    waves = [wave_scene(0.4 * k) for k in range(4)]
    for frame, scene in zip(frames_of(qb.scenes_to_gif(waves, 2.0, 5)), waves):
        ref = pixels(scene.to_png(dpi=144))
        err = np.abs(frame[..., :3].astype(int) - ref[..., :3])
        assert err.mean() < 2
        assert (err.max(axis=2) <= 40).mean() > 0.99


# ---- APNG bytes ----


def test_apng_chunks_of_three_frames():
    scenes = [blocks_scene(k) for k in range(3)]
    chunks = png_chunks(qb.scenes_to_apng(scenes, 144.0, 3, 40))
    assert [c for c, _ in chunks] == ["IHDR", "pHYs", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL", "fdAT", "IEND"]
    assert chunks[0][1] == struct.pack(">IIBBBBB", 80, 60, 8, 6, 0, 0, 0)
    assert chunks[1][1] == struct.pack(">IIB", 5669, 5669, 1)
    assert chunks[2][1] == struct.pack(">II", 3, 0)
    fctl = [struct.unpack(">IIIIIHHBB", d) for c, d in chunks if c == "fcTL"]
    assert fctl == [(seq, 80, 60, 0, 0, 3, 40, 0, 0) for seq in (0, 2 - 1, 4 - 1)]
    assert [struct.unpack(">I", d[:4])[0] for c, d in chunks if c == "fdAT"] == [2, 4]
    assert chunks[-1][1] == b""


def test_apng_chunks_of_one_frame():
    chunks = png_chunks(qb.scenes_to_apng([qb.Scene(10, 10)], 72.0, 1, 10))
    assert [c for c, _ in chunks] == ["IHDR", "pHYs", "acTL", "fcTL", "IDAT", "IEND"]
    assert chunks[2][1] == struct.pack(">II", 1, 0)
    assert struct.unpack(">I", chunks[3][1][:4])[0] == 0


@pytest.mark.parametrize("dpi, side, ppm", [(0.0, 100, 2835), (-5.0, 100, 2835), (math.nan, 100, 2835),
                                            (math.inf, 100, 2835), (144.0, 200, 5669)])
def test_apng_resolution(dpi, side, ppm):
    chunks = png_chunks(qb.scenes_to_apng([qb.Scene(100, 50)], dpi, 1, 10))
    assert struct.unpack(">II", chunks[0][1][:8]) == (side, side // 2)
    assert chunks[1][1] == struct.pack(">IIB", ppm, ppm, 1)


def test_apng_playing_once_and_raw_delays():
    chunks = dict(png_chunks(qb.scenes_to_apng([qb.Scene(10, 10)], 72.0, 0, 0, infinite=False)))
    assert chunks["acTL"] == struct.pack(">II", 1, 1)
    assert struct.unpack(">HH", chunks["fcTL"][20:24]) == (0, 0)


def test_apng_frames_decode_to_their_scenes():
    scenes = [wave_scene(0.5 * k) for k in range(3)] + [blocks_scene(2, 200, 120)]
    data = qb.scenes_to_apng(scenes, 150.0, 1, 20)
    frames = frames_of(data)
    assert len(frames) == len(scenes)
    for frame, scene in zip(frames, scenes):
        assert (frame == pixels(scene.to_png(dpi=150))).all()
    # Frame 0 is the image of viewers without animation support: the IDAT
    # stream alone decodes to it.
    idat = [d for c, d in png_chunks(data) if c == "IDAT"]
    still = png_chunks(scenes[0].to_png(dpi=150))
    assert idat == [d for c, d in still if c == "IDAT"]


# ---- threads and workers ----


def test_every_scene_is_borrowed_for_the_whole_export():
    scenes = [wave_scene(0.1 * k, 600, 400) for k in range(6)]
    last = scenes[-1]
    seen = borrow_conflict(lambda: qb.scenes_to_apng(scenes, 200.0, 1, 10),
                           lambda: last.add_path([], stroke_color=BLACK))
    assert seen == "Already borrowed"
    last.add_path([], stroke_color=BLACK)


def test_concurrent_exports_agree():
    scenes = [wave_scene(0.3 * k) for k in range(5)]

    def export(_):
        return qb.scenes_to_gif(scenes, 2.0, 4), qb.scenes_to_apng(scenes, 144.0, 1, 25)

    with ThreadPoolExecutor(4) as pool:
        assert len(set(pool.map(export, range(4)))) == 1


def animation_digests():
    scenes = [wave_scene(0.3 * k, 300, 200) for k in range(8)]
    return (hashlib.sha256(qb.scenes_to_gif(scenes, 3.0, 4)).hexdigest(),
            hashlib.sha256(qb.scenes_to_apng(scenes, 216.0, 1, 25)).hexdigest())


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 2,
                    reason="needs two processors to compare worker counts")
def test_same_bytes_on_one_worker():
    out = output_on_one_processor("import test_animation\nprint(*test_animation.animation_digests())")
    assert out.split() == list(animation_digests())


# ---- memory: only the frames in flight are held as pixels ----

# Three frames of 9000 x 8000 px (288 MB each, one in flight at a time) with a
# handful of colours, so the GIF needs no colour network. Holding every frame
# until the file is written would need 864 MB of pixels.
_BIG_FRAMES = """
    frames = []
    for i in range(3):
        s = qb.Scene(9000, 8000)
        s.add_path([(100 * i, 0), (100 * i + 500, 0), (100 * i + 500, 8000), (100 * i, 8000)],
                   fill_color=(200, 0, 0, 255), close=True)
        frames.append(s)
    data = {call}
    print(len(data) > 0)
"""


@pytest.mark.not_under_asan(reason="an address-space cap leaves no room for the sanitizer's shadow memory")
@pytest.mark.parametrize("call, extra_mb", [
    ("qb.scenes_to_gif(frames, 1.0, 10)", 640),
    ("qb.scenes_to_apng(frames, 72, 1, 10)", 640),
])
def test_frames_are_encoded_as_they_finish(call, extra_mb):
    code = _BIG_FRAMES.format(call=call)
    assert run_capped(code, extra_mb) == "True\nok"
    # Without room for one frame's pixels the call fails at once, before
    # anything is drawn, with the frame size.
    assert run_capped(code, 200) == "ValueError cannot allocate a 9000 x 8000 px raster"


def test_streamed_frames_give_the_same_file_in_any_order_of_work():
    # Frames in flight are rendered and encoded together: the file is the
    # same with one worker as with many, and every frame decodes to its scene.
    code = """
import hashlib
import _quorbane_core as qb
frames = []
for i in range(7):
    s = qb.Scene(60, 40)
    s.add_path([(5, 5), (55, 5 + 4 * i), (30, 35)], stroke_color=(10 * i, 100, 200, 255), stroke_width=2)
    frames.append(s)
print(hashlib.sha256(qb.scenes_to_gif(frames, 2.0, 5)).hexdigest())
print(hashlib.sha256(qb.scenes_to_apng(frames, 144, 1, 5)).hexdigest())
"""
    frames = []
    for i in range(7):
        s = qb.Scene(60, 40)
        s.add_path([(5, 5), (55, 5 + 4 * i), (30, 35)], stroke_color=(10 * i, 100, 200, 255), stroke_width=2)
        frames.append(s)
    here = [hashlib.sha256(qb.scenes_to_gif(frames, 2.0, 5)).hexdigest(),
            hashlib.sha256(qb.scenes_to_apng(frames, 144, 1, 5)).hexdigest()]
    assert output_on_one_processor(code).split() == here
    apng = qb.scenes_to_apng(frames, 144, 1, 5)
    with Image.open(io.BytesIO(apng)) as im:
        for j, s in enumerate(frames):
            im.seek(j)
            assert np.array_equal(np.asarray(im.convert("RGBA")), pixels(s.to_png(dpi=144)))
