"""Raster output against matplotlib's Agg backend, end to end on the same page
(6 x 4 in at 200 dpi): ours builds the scene through its Python calls and
renders a PNG; matplotlib draws the same content into an axes covering the
page, with its decorations switched off, and saves a PNG.

The PNG-encoding workload times the encoder alone on a rendered 4000 x 3000
figure, on every worker ("ours") against one worker ("peer"), so its ratio is
the parallel speed-up; it also prints the compressed size against one zlib
stream at level 6 over the same filtered rows. It needs the helper library of
bench/native (built here on first use, target qb_bench_png).
"""
import ctypes
import io
import pathlib
import shutil
import subprocess
import sys

import numpy as np

import _quorbane_core as qc

from _page import DPI, PAGE, mpl_axes, mpl_bytes


def _page_axes(rect=(0, 0, 1, 1), xlim=(0, PAGE[0]), ylim=(PAGE[1], 0)):
    plt, fig, ax = mpl_axes(rect)
    ax.set_xlim(*xlim)
    ax.set_ylim(*ylim)
    return plt, fig, ax


# ---- 20,000 filled and stroked polygons ----

def polygons_setup():
    # A jittered triangle mesh over the page, coloured by a smooth field (what
    # a triangulated surface plot draws): 125 x 80 quads, two triangles each.
    rng = np.random.default_rng(7)
    nx, ny = 125, 80
    gx, gy = np.meshgrid(np.linspace(0, PAGE[0], nx + 1), np.linspace(0, PAGE[1], ny + 1))
    jitter = 0.3 * min(PAGE[0] / nx, PAGE[1] / ny)
    gx = gx + rng.uniform(-jitter, jitter, gx.shape)
    gy = gy + rng.uniform(-jitter, jitter, gy.shape)
    polys = []
    for j in range(ny):
        for i in range(nx):
            a, b = (gx[j, i], gy[j, i]), (gx[j, i + 1], gy[j, i + 1])
            c, d = (gx[j + 1, i + 1], gy[j + 1, i + 1]), (gx[j + 1, i], gy[j + 1, i])
            polys.append(np.array([a, b, c]))
            polys.append(np.array([a, c, d]))
    centres = np.array([p.mean(axis=0) for p in polys])
    v = 0.5 + 0.5 * np.sin(centres[:, 0] / 40) * np.cos(centres[:, 1] / 30)
    faces = np.column_stack([255 * v, 80 + 100 * v, 255 * (1 - v), np.full(v.size, 230)]).astype(int)
    return {
        "polys": polys,
        "points": [[(float(x), float(y)) for x, y in p] for p in polys],
        "faces": [tuple(int(c) for c in f) for f in faces],
        "faces_f": faces / 255.0,
    }


def polygons_ours(d):
    s = qc.Scene(*PAGE)
    edge = (0, 0, 0, 255)
    for pts, face in zip(d["points"], d["faces"]):
        s.add_path(pts, stroke_color=edge, stroke_width=0.5, fill_color=face, close=True)
    return s.to_png(dpi=DPI)


def polygons_peer(d):
    from matplotlib.collections import PolyCollection

    plt, fig, ax = _page_axes()
    ax.add_collection(PolyCollection(d["polys"], facecolors=d["faces_f"], edgecolors="black", linewidths=0.5))
    return mpl_bytes(plt, fig)


# ---- a 2000 x 2000 RGBA image in a 4 x 4 in rectangle ----

IMAGE_RECT = (72.0, 0.0, 288.0, 288.0)  # points: 4 x 4 in, centred across the page


def image_setup():
    y, x = np.mgrid[0:2000, 0:2000] / 2000.0
    rgba = np.empty((2000, 2000, 4), np.uint8)
    rgba[..., 0] = (255 * x).astype(np.uint8)
    rgba[..., 1] = (255 * (0.5 + 0.5 * np.sin(12 * x * y * np.pi))).astype(np.uint8)
    rgba[..., 2] = (255 * y).astype(np.uint8)
    rgba[..., 3] = 255
    return {"array": rgba, "bytes": rgba.tobytes()}


def image_ours(d):
    s = qc.Scene(*PAGE)
    s.add_image(d["bytes"], 2000, 2000, *IMAGE_RECT)
    return s.to_png(dpi=DPI)


def image_peer(d):
    x, y, w, h = IMAGE_RECT
    plt, fig, ax = _page_axes(rect=(x / PAGE[0], 1 - (y + h) / PAGE[1], w / PAGE[0], h / PAGE[1]))
    ax.imshow(d["array"], extent=(0, 1, 1, 0))
    ax.set_xlim(0, 1)
    ax.set_ylim(1, 0)
    return mpl_bytes(plt, fig)


# ---- PNG encoding alone: every worker against one ----

def _helper():
    build = pathlib.Path(qc.__file__).resolve().parent
    found = sorted(build.glob("*qb_bench_png*.so"))
    if not found:
        cmake = pathlib.Path(sys.executable).parent / "cmake"
        cmake = str(cmake) if cmake.exists() else shutil.which("cmake")
        subprocess.run([cmake, "--build", str(build), "--target", "qb_bench_png"], check=True,
                       stdout=subprocess.DEVNULL)
        found = sorted(build.glob("*qb_bench_png*.so"))
    lib = ctypes.CDLL(str(found[0]))
    lib.qb_bench_frame_zlib.restype = ctypes.c_size_t
    lib.qb_bench_frame_zlib.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int]
    lib.qb_bench_single_stream.restype = ctypes.c_size_t
    lib.qb_bench_single_stream.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_uint32]
    return lib


def encode_setup():
    from PIL import Image

    # A busy 4000 x 3000 figure (1440 x 1080 pt at 200 dpi): a grid of panels
    # with lines, translucent polygons and a gradient image.
    rng = np.random.default_rng(11)
    s = qc.Scene(1440, 1080)
    for row in range(3):
        for col in range(4):
            x0, y0 = 20 + col * 355, 20 + row * 355
            s.begin_group(1, 0, 0, 1, x0, y0, clip=(0, 0, 330, 330))
            s.add_path([(0, 0), (330, 0), (330, 330), (0, 330)], fill_color=(245, 245, 250, 255), close=True)
            for k in range(6):
                t = np.linspace(0, 330, 400)
                v = 165 + 60 * np.sin(t / (15 + 7 * k) + k) + rng.normal(0, 6, t.size)
                s.add_path(list(zip(t.tolist(), v.tolist())), stroke_color=(40 * k, 90, 200 - 30 * k, 255),
                           stroke_width=1.2)
            for _ in range(40):
                cx, cy, r = rng.uniform(0, 330), rng.uniform(0, 330), rng.uniform(5, 25)
                s.add_path([(cx - r, cy), (cx, cy - r), (cx + r, cy), (cx, cy + r)], close=True,
                           fill_color=(int(cx) % 256, 120, int(cy) % 256, 120))
            s.end_group()
    grad = np.zeros((64, 256, 4), np.uint8)
    grad[..., 0] = np.arange(256)
    grad[..., 2] = 255 - np.arange(256)
    grad[..., 3] = 255
    s.add_image(grad.tobytes(), 256, 64, 20, 1075 - 20, 1400, 20)
    png = s.to_png(dpi=DPI)
    img = Image.open(io.BytesIO(png)).convert("RGBA")
    w, h = img.size
    lib = _helper()
    data = {"lib": lib, "px": img.tobytes(), "w": w, "h": h}
    ours_len = lib.qb_bench_frame_zlib(data["px"], w, h, 64)
    one_len = lib.qb_bench_frame_zlib(data["px"], w, h, 1)
    single = lib.qb_bench_single_stream(data["px"], w, h)
    assert ours_len == one_len, "the encoder's output depends on the worker count"
    print(f"  ({w} x {h}: {ours_len:,} bytes in pieces, {single:,} as one zlib stream, "
          f"{100.0 * (ours_len / single - 1):+.2f}%)", flush=True)
    return data


def encode_all(d):
    return d["lib"].qb_bench_frame_zlib(d["px"], d["w"], d["h"], 64)


def encode_one(d):
    return d["lib"].qb_bench_frame_zlib(d["px"], d["w"], d["h"], 1)


WORKLOADS = [
    ("raster: 20,000 filled+stroked triangles (mesh)", polygons_ours, polygons_peer, polygons_setup),
    ("raster: 2000x2000 RGBA image in 4x4 in", image_ours, image_peer, image_setup),
    ("png encode 4000x3000: all workers vs one", encode_all, encode_one, encode_setup),
]
