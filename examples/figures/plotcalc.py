"""Plot computations on real data, each panel drawn from one module call:
contour lines over a filled-contour image, a histogram with its density curve,
a 2D histogram, hexagonal binning, a kernel density estimate and a 3D
wireframe surface projected by the camera."""
import math

import numpy as np

import _quorbane_core as qc
from _common import Box, frame, save

PAGE = (720.0, 480.0)
PANEL = (250, 250, 252, 255)
INK = (40, 40, 40, 255)
BLUE = (31, 119, 180, 255)
ORANGE = (255, 127, 14, 255)


def _lut():
    """A 256-entry RGBA table (1024 bytes) and a colour lookup for values in [0, 1]."""
    table = None
    if hasattr(qc, "colormap_table"):
        table = qc.colormap_table("viridis")
    if not table:
        table = [(int(68 + 185 * t), int(1 + 230 * t), int(84 + 60 * math.sin(math.pi * t))) for t in
                 (i / 255 for i in range(256))]
    lut = bytes(c for rgb in table for c in (*rgb, 255))

    def color(t, alpha=255):
        r, g, b = table[min(255, max(0, int(round(t * 255))))]
        return (r, g, b, alpha)

    return lut, color


LUT, COLOR = _lut()


def panel(scene, box, text):
    scene.add_path([(box.x, box.y), (box.x1, box.y), (box.x1, box.y1), (box.x, box.y1)], fill_color=PANEL,
                   close=True)
    if hasattr(scene, "add_text"):
        scene.add_text(box.x, box.y - 6, text, 9)


def mapper(box, xlim, ylim):
    sx = box.w / (xlim[1] - xlim[0])
    sy = box.h / (ylim[1] - ylim[0])
    return lambda x, y: (box.x + (x - xlim[0]) * sx, box.y1 - (y - ylim[0]) * sy)


def contour_panel(scene, box):
    w, h = 120, 90
    y, x = np.mgrid[-2:2:complex(0, h), -3:3:complex(0, w)]
    z = np.exp(-((x - 1) ** 2 + y**2)) - 0.9 * np.exp(-((x + 1.2) ** 2 + (y - 0.4) ** 2) * 1.4) + 0.1 * x
    z[40:46, 55:62] = np.nan  # a hole: no data, no colour, lines stop at its rim
    edges = np.linspace(np.nanmin(z), np.nanmax(z), 9)
    bands = len(edges) - 1
    band_lut = b"".join(bytes(COLOR(b / (bands - 1), 255)) for b in range(bands))
    rgba, iw, ih = qc.contourf_image(z.ravel(), w, h, edges, band_lut, 4)
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(box.x, box.y, box.w, box.h))
    if hasattr(scene, "add_image"):
        scene.add_image(rgba, iw, ih, box.x, box.y, box.w, box.h)
    # Grid index -> page: column 0 at the left, row 0 at the bottom (as the image).
    to_page = lambda gx, gy: (box.x + gx / (w - 1) * box.w, box.y1 - gy / (h - 1) * box.h)
    for _level, closed, pts in qc.contour_lines(z.ravel(), w, h, edges[1:-1]):
        scene.add_path([to_page(px, py) for px, py in pts], stroke_color=INK, stroke_width=0.6, close=closed)
    scene.end_group()
    frame(scene, box)


def histogram_panel(scene, box):
    rng = np.random.default_rng(11)
    data = np.concatenate([rng.normal(-1.0, 0.6, 40_000), rng.normal(1.5, 0.9, 60_000)])
    edges, dens = qc.histogram(data, 40, (-4.0, 5.0), True)
    top = max(dens) * 1.1
    m = mapper(box, (-4, 5), (0, top))
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(box.x, box.y, box.w, box.h))
    for i, d in enumerate(dens):
        x0, y0 = m(edges[i], 0)
        x1, y1 = m(edges[i + 1], d)
        scene.add_path([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], fill_color=(31, 119, 180, 150),
                       stroke_color=(255, 255, 255, 255), stroke_width=0.4, close=True)
    grid = np.linspace(-4, 5, 300)
    kde = qc.gaussian_kde(data[::20].tolist(), grid.tolist(), 0.0)
    scene.add_path([m(gx, gy) for gx, gy in zip(grid, kde)], stroke_color=ORANGE, stroke_width=1.5, join="round")
    scene.end_group()
    frame(scene, box)


def hist2d_panel(scene, box):
    rng = np.random.default_rng(12)
    n = 400_000
    xs = rng.normal(size=n)
    ys = 0.6 * xs + rng.normal(scale=0.7, size=n)
    nx, ny = 60, 45
    counts = np.array(qc.hist2d(xs, ys, nx, ny, -3, 3, -3, 3))
    values = np.log1p(counts)
    values[counts == 0] = np.nan  # empty bins stay transparent
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(box.x, box.y, box.w, box.h))
    if hasattr(scene, "add_colormapped_image"):
        scene.add_colormapped_image(values, nx, ny, 0.0, float(np.nanmax(values)), LUT, False, box.x, box.y,
                                    box.w, box.h)
    scene.end_group()
    frame(scene, box)


def hexbin_panel(scene, box):
    rng = np.random.default_rng(13)
    n = 200_000
    r = rng.normal(2.0, 0.4, n)
    t = rng.uniform(0, 2 * math.pi, n)
    xs, ys = r * np.cos(t), r * np.sin(t) * 0.8 + rng.normal(scale=0.2, size=n)
    lim = (-3.2, 3.2)
    gridsize = 24
    cells = qc.hexbin(xs, ys, gridsize, *lim, *lim)
    top = max(c for _, _, c in cells)
    m = mapper(box, lim, lim)
    # Lattice steps in data units; a hexagon reaches sx / 2 to the sides and
    # sy / 3 up and down, so neighbours of both lattices tile the plane.
    ny = max(int(gridsize / math.sqrt(3)), 1)
    sx = (lim[1] - lim[0]) / gridsize
    sy = (lim[1] - lim[0]) / ny
    hx, hy = sx / 2, sy / 6
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(box.x, box.y, box.w, box.h))
    for cx, cy, c in cells:
        if c == 0:
            continue
        pts = [m(cx + dx, cy + dy) for dx, dy in
               [(0, 2 * hy), (hx, hy), (hx, -hy), (0, -2 * hy), (-hx, -hy), (-hx, hy)]]
        scene.add_path(pts, fill_color=COLOR(math.log1p(c) / math.log1p(top)), close=True)
    scene.end_group()
    frame(scene, box)


def kde_panel(scene, box):
    rng = np.random.default_rng(14)
    grid = np.linspace(-5, 7, 400)
    m = mapper(box, (-5, 7), (0, 0.55))
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(box.x, box.y, box.w, box.h))
    samples = np.concatenate([rng.normal(-1.5, 0.5, 300), rng.normal(2.5, 1.2, 500)])
    for bw, color in [(0.15, (44, 160, 44, 255)), (0.0, BLUE), (1.2, ORANGE)]:
        dens = qc.gaussian_kde(samples.tolist(), grid.tolist(), bw)
        scene.add_path([m(gx, gy) for gx, gy in zip(grid, dens)], stroke_color=color, stroke_width=1.3)
    # A rug of the samples along the bottom.
    for s in samples[::4]:
        x, y = m(s, 0)
        scene.add_path([(x, y), (x, y - 4)], stroke_color=(0, 0, 0, 90), stroke_width=0.4)
    scene.end_group()
    frame(scene, box)


def wireframe_panel(scene, box):
    elev, azim = 28.0, -55.0
    n = 41
    u = np.linspace(-3, 3, n)
    gx, gy = np.meshgrid(u, u)
    gz = np.sin(np.hypot(gx, gy) * 1.6) / (1 + 0.3 * np.hypot(gx, gy))
    lims = (-3.0, 6.0, -3.0, 6.0, -1.0, 2.0)  # (min, span) per axis
    bx0, bx1, by0, by1 = qc.cube_screen_bbox(elev, azim)
    scale = 0.92 * min(box.w / (bx1 - bx0), box.h / (by1 - by0))
    cx, cy = box.x + box.w / 2, box.y + box.h / 2
    scx, scy = (bx0 + bx1) / 2, (by0 + by1) / 2

    def project(xs, ys, zs):
        return qc.project3d(xs, ys, zs, elev, azim, *lims, cx, cy, scx, scy, scale)

    # The data box: its 12 edges, drawn faintly behind the surface.
    corners = [(x, y, z) for z in (-1, 1) for y in (-3, 3) for x in (-3, 3)]
    px, py, _ = project(*zip(*corners))
    for a, b in [(0, 1), (2, 3), (4, 5), (6, 7), (0, 2), (1, 3), (4, 6), (5, 7), (0, 4), (1, 5), (2, 6), (3, 7)]:
        scene.add_path([(px[a], py[a]), (px[b], py[b])], stroke_color=(0, 0, 0, 70), stroke_width=0.5)
    # All surface vertices in one call, then the rows and columns as polylines,
    # the farther ones first.
    dx, dy, depth = project(gx.ravel(), gy.ravel(), gz.ravel())
    dx, dy, depth = (np.array(v).reshape(n, n) for v in (dx, dy, depth))
    lines = [(dx[i], dy[i], depth[i].mean()) for i in range(n)] + [(dx[:, j], dy[:, j], depth[:, j].mean())
                                                                   for j in range(n)]
    zmin, zmax = depth.min(), depth.max()
    for lx, ly, d in sorted(lines, key=lambda t: t[2]):
        shade = (d - zmin) / (zmax - zmin)
        scene.add_path(list(zip(lx.tolist(), ly.tolist())), stroke_color=COLOR(0.15 + 0.8 * shade), stroke_width=0.7)


def render(out_dir):
    scene = qc.Scene(*PAGE)
    scene.add_path([(0, 0), (PAGE[0], 0), PAGE, (0, PAGE[1])], fill_color=(255, 255, 255, 255), close=True)
    w, h = 200.0, 170.0
    xs, ys = (30.0, 260.0, 490.0), (40.0, 275.0)
    boxes = [Box(x, y, w, h) for y in ys for x in xs]
    titles = ["contour lines over filled contours", "histogram (density) and KDE", "2D histogram (log counts)",
              "hexagonal binning", "KDE, three bandwidths", "3D wireframe (project3d)"]
    for b, t in zip(boxes, titles):
        panel(scene, b, t)
    contour_panel(scene, boxes[0])
    histogram_panel(scene, boxes[1])
    hist2d_panel(scene, boxes[2])
    hexbin_panel(scene, boxes[3])
    kde_panel(scene, boxes[4])
    wireframe_panel(scene, boxes[5])
    frame(scene, boxes[5], color=(0, 0, 0, 60))
    return save(scene, out_dir, "plotcalc")
