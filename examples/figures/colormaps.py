"""Colormaps and palettes: every built-in colormap as a labelled strip, with
how it looks under protanopia, deuteranopia and tritanopia beside it, then
every categorical palette as a row of swatches."""
import _quorbane_core as qb
from _common import save

KINDS = ["protanopia", "deuteranopia", "tritanopia"]
CATEGORIES = ["perceptually_uniform", "sequential", "diverging", "cyclic", "miscellaneous"]

MARGIN = 24.0
LABEL_W = 96.0
STRIP_W = 120.0
GAP = 8.0
ROW_H = 9.0
ROW_GAP = 2.5
HEAD_H = 16.0
WHITE = (255, 255, 255, 255)
BLACK = (0, 0, 0, 255)
GREY = (90, 90, 90, 255)
WIDTH = MARGIN * 2 + LABEL_W + 4 * STRIP_W + 3 * GAP


def rect(scene, x, y, w, h, color):
    scene.add_path([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], fill_color=color, close=True)


def label(scene, x, y, text, size, color=BLACK, font="body"):
    if hasattr(scene, "add_text"):
        scene.add_text(x, y, text, size, color=color, font=font)


def strip(scene, table, x, y, w, h):
    """A 256-entry table as one horizontal strip: an image when the scene
    takes images, otherwise one rectangle per run of equal colours."""
    if hasattr(scene, "add_image"):
        rgba = bytes(b for c in table for b in (*c, 255))
        scene.add_image(rgba, len(table), 1, x, y, w, h)
        return
    step = w / len(table)
    start = 0
    for k in range(1, len(table) + 1):
        if k == len(table) or table[k] != table[start]:
            rect(scene, x + start * step, y, (k - start) * step + 0.05, h, (*table[start], 255))
            start = k


def colormap_rows():
    rows = []
    for cat in CATEGORIES:
        rows.append(("head", cat.replace("_", " ")))
        rows.extend(("map", name) for name in qb.list_colormaps(cat))
    return rows


def render(out_dir):
    rows = colormap_rows()
    palettes = qb.list_palettes()
    height = (MARGIN * 2 + 24 + sum(HEAD_H if kind == "head" else ROW_H + ROW_GAP for kind, _ in rows)
              + HEAD_H + len(palettes) * (ROW_H + ROW_GAP) + 12)
    s = qb.Scene(WIDTH, height)
    rect(s, 0, 0, WIDTH, height, WHITE)

    x0 = MARGIN + LABEL_W
    y = MARGIN + 10
    label(s, MARGIN, y, "Built-in colormaps", 12, font="body-bold")
    y += 14
    for i, title in enumerate(["as stored"] + KINDS):
        label(s, x0 + i * (STRIP_W + GAP), y, title, 8, GREY)

    for kind, name in rows:
        if kind == "head":
            label(s, MARGIN, y + HEAD_H - 4, name, 9, font="body-bold")
            y += HEAD_H
            continue
        table = qb.colormap_table(name)
        label(s, MARGIN, y + ROW_H - 1.5, name, 7)
        strip(s, table, x0, y, STRIP_W, ROW_H)
        for i, cvd in enumerate(KINDS, start=1):
            simulated = [qb.simulate_cvd(c, cvd) for c in table]
            strip(s, simulated, x0 + i * (STRIP_W + GAP), y, STRIP_W, ROW_H)
        y += ROW_H + ROW_GAP

    y += 12
    label(s, MARGIN, y + HEAD_H - 4, "Categorical palettes", 12, font="body-bold")
    y += HEAD_H
    span = 4 * STRIP_W + 3 * GAP
    for name in palettes:
        colours = qb.categorical_palette(name)
        label(s, MARGIN, y + ROW_H - 1.5, f"{name} ({len(colours)})", 7)
        w = min(ROW_H * 1.6, span / len(colours))
        for k, c in enumerate(colours):
            rect(s, x0 + k * w, y, w - (0.6 if w > 3 else 0), ROW_H, (*c, 255))
        y += ROW_H + ROW_GAP

    return save(s, out_dir, "colormaps", dpi=150.0)
