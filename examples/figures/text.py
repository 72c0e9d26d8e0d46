"""Text: a title, axis labels, tick labels, a rotated label in a group, an
underlined note, and a label whose symbols come from the fallback chain."""
import math

import _quorbane_core as qb
from _common import save

W, H = 432.0, 288.0
PLOT = (62.0, 40.0, 340.0, 196.0)  # x, y, w, h
BLACK = (0, 0, 0, 255)
GREY = (90, 90, 90, 255)


def centred(scene, x, y, text, size, font="body", color=BLACK):
    scene.add_text(x - scene.measure_text(text, size, font) / 2, y, text, size, color=color, font=font)


def right_aligned(scene, x, y, text, size, color=BLACK):
    scene.add_text(x - scene.measure_text(text, size), y, text, size, color=color)


def render(out_dir):
    s = qb.Scene(W, H)
    s.add_path([(0, 0), (W, 0), (W, H), (0, H)], fill_color=(255, 255, 255, 255), close=True)
    px, py, pw, ph = PLOT
    s.add_path([(px, py), (px + pw, py), (px + pw, py + ph), (px, py + ph)], stroke_color=BLACK,
               stroke_width=0.8, close=True, join="miter")

    # A damped wave to label.
    xs = [i / 199 * 10 for i in range(200)]
    pts = [(px + x / 10 * pw, py + ph / 2 - math.exp(-x / 4) * math.cos(2 * x) * ph * 0.42) for x in xs]
    s.add_path(pts, stroke_color=(31, 119, 180, 255), stroke_width=1.5, join="round", cap="round")

    # Tick marks and labels, placed with the body face's metrics.
    ascent, descent, _ = s.font_vmetrics(9)
    for value, label in qb.nice_ticks(0, 10, 6):
        x = px + value / 10 * pw
        s.add_path([(x, py + ph), (x, py + ph + 3.5)], stroke_color=BLACK, stroke_width=0.8)
        centred(s, x, py + ph + 5 + ascent, label, 9)
    for value, label in qb.nice_ticks(-1, 1, 5):
        y = py + ph / 2 - value * ph * 0.42
        s.add_path([(px - 3.5, y), (px, y)], stroke_color=BLACK, stroke_width=0.8)
        right_aligned(s, px - 5, y + (ascent - descent) / 2, label, 9)

    centred(s, W / 2, 24, "Damped oscillation", 14, font="body-bold")
    centred(s, px + pw / 2, py + ph + 34, "time t (s)", 11)

    # The y label: a group rotated by -90 degrees about its anchor.
    ax, ay = 18.0, py + ph / 2
    s.begin_group(0, -1, 1, 0, ax, ay)
    centred(s, 0, 0, "amplitude A(t) / A\u2080", 11, font="body-italic")
    s.end_group()

    # An underlined note, with the face's own underline placement.
    note = "measured"
    nx, ny = px + pw - 70, py + 18
    s.add_text(nx, ny, note, 10, color=GREY)
    u_off, u_th, _, _ = s.text_decorations(10)
    s.add_path([(nx, ny + u_off + u_th / 2), (nx + s.measure_text(note, 10), ny + u_off + u_th / 2)],
               stroke_color=GREY, stroke_width=u_th)

    # Symbols the body face lacks come from the fallback chain.
    label = "A(t) \u2248 exp(\u2212t/4) \u00b7 cos 2t   \u231a \u2654 \u2609 \u2713"
    s.add_text(px + 10, py + ph - 12, label, 10)
    missing = s.missing_glyphs(label)
    if missing:
        s.add_text(px + 10, py + ph - 26, "no face for: " + " ".join(missing), 8, color=(200, 0, 0, 255))

    return save(s, out_dir, "text")
