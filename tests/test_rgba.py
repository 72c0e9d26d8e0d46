"""Pixels without a file (to_rgba) and the PNG compression level."""
import sys
import threading
import zlib
from pathlib import Path

import numpy as np
import pytest

import _quorbane_core as qc
from conftest import borrow_conflict, decode_png, load_script

EXAMPLES = Path(__file__).parent.parent / "examples"


def chart(w=300, h=200):
    """Text, a clipped group with opacity, a translucent fill and markers: every
    kind of pixel a figure has (opaque, anti-aliased, partly transparent)."""
    s = qc.Scene(w, h)
    s.add_path([(10, 10), (w - 10, 10), (w - 10, h - 10), (10, h - 10)], fill_color=(255, 0, 0, 100), close=True)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(20, 20, w - 40, h - 40), opacity=0.6)
    xs = np.linspace(0, 10, 500)
    s.add_line_xform(xs, np.sin(xs), (w - 40) / 10, 20, -(h - 40) / 2.5, h / 2, (31, 119, 180, 255), 2.0)
    s.add_markers_xform(xs[::10], np.cos(xs[::10]), (w - 40) / 10, 20, -(h - 40) / 2.5, h / 2, "o", 6,
                        (255, 127, 14, 200), edge_color=(0, 0, 0, 255))
    s.end_group()
    s.add_text(20, 16, "Pixels 0123", 11, color=(0, 0, 0, 180))
    return s


@pytest.mark.parametrize("dpi", [72.0, 100.0, 200.0, 0.0, float("nan")])
@pytest.mark.parametrize("transparent", [False, True])
def test_to_rgba_is_the_decoded_png(dpi, transparent):
    s = chart()
    px = s.to_rgba(dpi=dpi, transparent=transparent)
    a = np.asarray(px)
    ref = decode_png(s.to_png(dpi=dpi, transparent=transparent))
    assert a.shape == ref.shape == (px.height, px.width, 4)
    assert a.dtype == np.uint8
    assert np.array_equal(a, ref)
    # Translucent and anti-aliased pixels are there to convert.
    assert (a[..., 3] < 255).any() == transparent


def test_to_rgba_straight_alpha():
    s = qc.Scene(10, 10)
    s.add_path([(0, 0), (10, 0), (10, 10), (0, 10)], fill_color=(255, 0, 0, 128), close=True)
    a = np.asarray(s.to_rgba(dpi=72, transparent=True))
    assert (a == (255, 0, 0, 128)).all()
    assert (np.asarray(qc.Scene(3, 2).to_rgba(dpi=72, transparent=True)) == 0).all()
    assert (np.asarray(qc.Scene(3, 2).to_rgba(dpi=72)) == 255).all()


def test_buffer_is_read_only_c_contiguous_and_shared():
    px = chart().to_rgba(dpi=100)
    assert type(px).__name__ == "RgbaPixels" and px is not None
    assert (px.width, px.height) == (417, 278)
    assert repr(px) == "RgbaPixels(width=417, height=278)"
    m = memoryview(px)
    assert m.readonly and m.format == "B" and m.itemsize == 1
    assert m.shape == (278, 417, 4) and m.strides == (417 * 4, 4, 1)
    assert m.c_contiguous and m.nbytes == 278 * 417 * 4
    a = np.asarray(px)
    b = np.asarray(px)
    # No copy: both arrays look at the object's own pixels.
    assert np.shares_memory(a, b)
    assert a.base is not None and not a.flags.writeable and a.flags.c_contiguous
    with pytest.raises(ValueError):
        a[0, 0, 0] = 1
    # The array keeps the pixels alive after the object itself is dropped.
    del px, m
    assert a.sum() > 0


@pytest.mark.parametrize("flags, message", [
    (0x0001, "read-only"),                   # PyBUF_WRITABLE
    (0x0040 | 0x0018, "Fortran"),            # PyBUF_F_CONTIGUOUS
])
def test_writable_and_fortran_requests_are_refused(flags, message):
    import ctypes

    px = qc.Scene(4, 3).to_rgba(dpi=72)
    view = ctypes.create_string_buffer(256)  # room for a Py_buffer
    get = ctypes.pythonapi.PyObject_GetBuffer
    get.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_int]
    with pytest.raises(BufferError, match=message):
        get(px, ctypes.addressof(view), flags)
    with pytest.raises(AttributeError):
        px.width = 3
    with pytest.raises(TypeError):
        type(px)()


def test_to_rgba_bad_arguments_and_limits():
    s = qc.Scene(10, 10)
    with pytest.raises(TypeError, match="^argument 'dpi': "):
        s.to_rgba(dpi="high")
    with pytest.raises(TypeError, match="^argument 'transparent': "):
        s.to_rgba(transparent=1)
    with pytest.raises(ValueError, match=r"^raster would be 1000000 x 1000000 px"):
        qc.Scene(1000, 1000).to_rgba(dpi=72000)


def test_to_rgba_releases_the_interpreter_lock_and_borrows_shared():
    s = chart(2000, 2000)
    conflict = borrow_conflict(lambda: s.to_rgba(dpi=100), lambda: s.add_text(0, 0, "x", 10))
    assert conflict == "Already borrowed"
    # Two threads rendering the same scene at once get the same pixels.
    out = [None, None]

    def run(i):
        out[i] = np.asarray(s.to_rgba(dpi=50))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert np.array_equal(out[0], out[1])


def gallery_scenes(tmp_path):
    """Every scene the gallery saves, with the dpi it saves it at."""
    sys.path.insert(0, str(EXAMPLES / "figures"))
    try:
        common = load_script("_common", EXAMPLES / "figures" / "_common.py")
        scenes = []

        def capture(scene, out_dir, stem, dpi=150.0):
            scenes.append((stem, scene, dpi))
            return []

        common.save = capture
        gallery = load_script("gallery_for_rgba", EXAMPLES / "gallery.py")
        for module in gallery.figure_modules():
            if module.__name__ == "animation":
                continue  # writes animations only
            module.render(tmp_path)
        return scenes
    finally:
        sys.path.remove(str(EXAMPLES / "figures"))
        sys.modules.pop("_common", None)


def test_to_rgba_equals_the_decoded_png_on_every_gallery_figure(tmp_path):
    scenes = gallery_scenes(tmp_path)
    assert len(scenes) >= 8
    for stem, scene, dpi in scenes:
        a = np.asarray(scene.to_rgba(dpi=dpi))
        assert np.array_equal(a, decode_png(scene.to_png(dpi=dpi))), stem


# ---- compression level ----


def idat(png):
    pos, data = 8, b""
    while pos < len(png):
        n = int.from_bytes(png[pos:pos + 4], "big")
        if png[pos + 4:pos + 8] == b"IDAT":
            data += png[pos + 8:pos + 8 + n]
        pos += 12 + n
    return data


def test_default_level_is_six_and_keeps_the_bytes():
    s = chart()
    png = s.to_png(dpi=150)
    assert png == s.to_png(dpi=150, compress_level=6) == s.to_png(150, False, 6)
    assert idat(png)[:2] == b"\x78\x9c"


@pytest.mark.parametrize("transparent", [False, True])
def test_every_level_decodes_to_the_same_pixels(transparent):
    s = chart(600, 400)  # several deflate pieces at 200 dpi
    ref = decode_png(s.to_png(dpi=200, transparent=transparent))
    sizes, filters = {}, {}
    for level in range(10):
        png = s.to_png(dpi=200, transparent=transparent, compress_level=level)
        z = idat(png)
        # A valid zlib header whose level field says how hard it tried.
        assert z[0] == 0x78 and (z[0] * 256 + z[1]) % 31 == 0
        assert z[1] >> 6 == [0, 0, 1, 1, 1, 1, 2, 3, 3, 3][level]
        filters[level] = set(zlib.decompress(z)[::ref.shape[1] * 4 + 1])
        assert np.array_equal(decode_png(png), ref), level
        sizes[level] = len(png)
    assert sizes[0] > sizes[1] > sizes[9]
    # The rows' filters by level: none where the data is only stored, Sub or
    # Up (None for a row that is zero and repeats) at the fast levels, and
    # any of the five from the default up, Average and Paeth included.
    assert filters[0] == {0}
    for level in range(1, 6):
        assert {1, 2} <= filters[level] <= {0, 1, 2}, level
    for level in range(6, 10):
        assert filters[level] == filters[6] and filters[6] & {3, 4}, level
    # Level 0 stores: the file is at least as large as the filtered rows.
    h, w = ref.shape[:2]
    assert sizes[0] > h * (w * 4 + 1)


@pytest.mark.parametrize("level, exc, message", [
    (-1, ValueError, "^compress_level must be 0 to 9, got -1$"),
    (10, ValueError, "^compress_level must be 0 to 9, got 10$"),
    (2**70, OverflowError, None),
    (1.0, TypeError, "^argument 'compress_level': "),
    ("1", TypeError, "^argument 'compress_level': "),
])
def test_bad_levels_fail_before_rendering(level, exc, message):
    # A raster far too large would fail after rendering; the level is refused first.
    with pytest.raises(exc, match=message):
        qc.Scene(1000, 1000).to_png(dpi=1e5, compress_level=level)


@pytest.mark.parametrize("width", [3000.0, 12000.0])
def test_wide_rows_decode_at_every_level(width):
    # Rows wider than a deflate piece's share are filtered in groups of
    # pieces; the stream still decodes to the rendered pixels.
    s = qc.Scene(width, 40)
    s.add_path([(5, 35), (width / 2, 5), (width - 5, 30)], stroke_color=(31, 119, 180, 255), stroke_width=3)
    s.add_text(10, 20, "wide " * 50, 10)
    ref = np.asarray(s.to_rgba(dpi=200, transparent=True))
    for level in (0, 1, 6, 9):
        png = s.to_png(dpi=200, transparent=True, compress_level=level)
        assert np.array_equal(decode_png(png), ref), level
