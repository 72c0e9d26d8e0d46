"""Checks the SVG output of every gallery figure against a browser.

For each scene the gallery saves, and a page of strokes with odd-length dash
patterns (read as the pattern twice over in every format), the SVG is rendered by headless Chromium at
96 dpi (one CSS pixel per 0.75 pt) over white and compared with
`to_png(dpi=96)` over white: the mean absolute difference must stay below
2/255. Prints one line per figure (size of the SVG, the difference) and exits
non-zero when one fails. Needs chromium on PATH (or CHROMIUM=path).

    python examples/check_svg.py [name ...]   # only the figures named
"""
import io
import math
import os
import pathlib
import subprocess
import sys
import tempfile

import _quorbane_core as qb
import numpy as np
from PIL import Image

from check_pdf import scenes

CHROMIUM = os.environ.get("CHROMIUM", "chromium")
LIMIT = 2.0


def over_white(image):
    rgba = np.asarray(image.convert("RGBA"), dtype=float)
    alpha = rgba[..., 3:] / 255
    return rgba[..., :3] * alpha + 255 * (1 - alpha)


def browser_render(svg_path, width, height, work):
    shot = work / (svg_path.stem + ".chromium.png")
    # The page holds the SVG alone, at its own size, on a white ground.
    page = work / (svg_path.stem + ".html")
    page.write_text(
        "<!DOCTYPE html><html><body style=\"margin:0;background:#fff\">"
        f"<img src=\"{svg_path.name}\" style=\"display:block\"></body></html>"
    )
    subprocess.run(
        [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
         "--force-device-scale-factor=1", f"--window-size={width},{height}",
         f"--screenshot={shot}", page.as_uri()],
        check=True, capture_output=True, timeout=120,
        # A sanitizer run preloads its runtime into this process; the browser
        # must start without it.
        env={k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")},
    )
    return over_white(Image.open(shot))


def odd_dashes():
    """Lines, a curve and a closed outline stroked with odd-length dash patterns."""
    s = qb.Scene(300, 200)
    s.add_path([(0, 0), (300, 0), (300, 200), (0, 200)], fill_color=(255, 255, 255, 255), close=True)
    patterns = [[6, 2, 2], [9, 3, 1.5, 3, 1], [4, 4, 1], [12, 2, 2]]
    for k, (dash, cap) in enumerate(zip(patterns, ["butt", "round", "square", "butt"])):
        y = 20 + 22 * k
        s.add_path([(15, y), (285, y)], stroke_color=(31, 119, 180, 255), stroke_width=3, dash=dash, cap=cap)
    wave = [(15 + 270 * i / 199, 130 + 25 * math.sin(i / 199 * 4 * math.pi)) for i in range(200)]
    s.add_path(wave, stroke_color=(214, 39, 40, 255), stroke_width=2, dash=[8, 3, 2])
    s.add_path([(30, 170), (270, 170), (270, 192), (30, 192)], stroke_color=(0, 0, 0, 255), stroke_width=1.5,
               dash=[5, 2, 1], close=True, join="miter")
    return s


def check(name, scene, work):
    svg = work / f"{name}.svg"
    svg.write_text(scene.to_svg(), encoding="utf-8")
    png = over_white(Image.open(io.BytesIO(scene.to_png(dpi=96))))
    h, w = png.shape[:2]
    shown = browser_render(svg, w, h, work)
    hh, ww = min(h, shown.shape[0]), min(w, shown.shape[1])
    mad = float(np.abs(shown[:hh, :ww] - png[:hh, :ww]).mean())
    ok = mad < LIMIT and (hh, ww) == (h, w)
    print(f"{'ok  ' if ok else 'FAIL'} {name:12s} {svg.stat().st_size:>9,} bytes  "
          f"mean difference {mad:.3f}/255", flush=True)
    return ok


def main():
    wanted = sys.argv[1:]
    with tempfile.TemporaryDirectory() as tmp:
        pages = scenes() + [("odd_dashes", odd_dashes())]
        results = [check(name, scene, pathlib.Path(tmp)) for name, scene in pages
                   if not wanted or name in wanted]
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
