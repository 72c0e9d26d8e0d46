"""Shared helpers of the gallery figures."""
import pathlib
import time

# Output methods of a Scene and the file suffix each writes.
FORMATS = [("to_svg", ".svg", "w"), ("to_png", ".png", "wb"), ("to_pdf", ".pdf", "wb")]


# (wall seconds, CPU seconds) each file written took to render, by path; the
# gallery's index page shows them.
TIMINGS = {}


def write_timed(path, render, mode="wb"):
    """Writes what `render()` returns to `path`, recording how long the call took."""
    wall, cpu = time.perf_counter(), time.process_time()
    data = render()
    TIMINGS[str(path)] = (time.perf_counter() - wall, time.process_time() - cpu)
    with open(path, mode, **({"encoding": "utf-8"} if mode == "w" else {})) as f:
        f.write(data)
    return str(path)


def save(scene, out_dir, stem, dpi=150.0):
    """Writes the scene in every format the module offers; returns the paths."""
    written = []
    for method, suffix, mode in FORMATS:
        fn = getattr(scene, method, None)
        if fn is None:
            continue
        path = pathlib.Path(out_dir) / f"{stem}{suffix}"
        written.append(write_timed(path, lambda: fn(dpi=dpi), mode))
    return written


class Box:
    """A rectangle with the attributes the layout's Rect offers: x, y, w, h, x1, y1."""

    def __init__(self, x, y, w, h):
        self.x, self.y, self.w, self.h = x, y, w, h
        self.x1, self.y1 = x + w, y + h


def frame(scene, r, color=(0, 0, 0, 255), width=0.8):
    """Strokes the outline of a layout rectangle."""
    scene.add_path([(r.x, r.y), (r.x1, r.y), (r.x1, r.y1), (r.x, r.y1)], stroke_color=color,
                   stroke_width=width, close=True, join="miter")
