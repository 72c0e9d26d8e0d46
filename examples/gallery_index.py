"""Writes the gallery's index.html: every figure with its formats side by side
(PNG beside SVG, the PDF linked and shown, animations playing), each file's
size and the time it took to render. Plain static HTML with relative links."""
import html
import os
import pathlib

STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; }
section { margin-bottom: 2.5em; }
.formats { display: flex; flex-wrap: wrap; gap: 1em; align-items: flex-start; }
figure { margin: 0; border: 1px solid #ccc; padding: 0.5em; background: #fff; }
figure img, figure object { display: block; width: 480px; max-width: 90vw; height: auto; }
figure object { height: 500px; }
figcaption { font-size: 0.85em; margin-top: 0.4em; }
.note { color: #555; max-width: 60em; }
"""

# How each kind of file is shown, by suffix.
KINDS = {".png": "PNG", ".gif": "GIF", ".svg": "SVG", ".pdf": "PDF"}


def size_text(n):
    for unit in ("bytes", "KB", "MB"):
        if n < 1000 or unit == "MB":
            return f"{n} {unit}" if unit == "bytes" else f"{n:.1f} {unit}"
        n /= 1000


def kind_of(path, stems):
    """The format name of a written file: a PNG whose stem also has a GIF is the
    animated PNG of an animation."""
    kind = KINDS.get(path.suffix.lower(), path.suffix.lstrip(".").upper())
    if kind == "PNG" and (path.stem, ".gif") in stems:
        return "APNG"
    return kind


def file_figure(path, kind, timings):
    name = html.escape(path.name)
    href = html.escape(path.name, quote=True)
    if kind == "PDF":
        shown = f'<object data="{href}" type="application/pdf"><a href="{href}">{name}</a></object>'
    else:
        shown = f'<a href="{href}"><img src="{href}" alt="{name}" loading="lazy"></a>'
    facts = [f'<a href="{href}">{name}</a>', kind, size_text(os.path.getsize(path))]
    timing = timings.get(str(path))
    if timing:
        wall, cpu = timing
        facts.append(f"rendered in {wall * 1000:.0f} ms ({cpu * 1000:.0f} ms CPU)")
    return f"<figure>{shown}<figcaption>{' · '.join(facts)}</figcaption></figure>"


def write_index(out_dir, figures, timings):
    """`figures`: (title, description, written paths) per figure module, in
    order; `timings`: (wall, CPU) seconds by path. Returns the page's path."""
    out = pathlib.Path(out_dir)
    parts = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
             "<title>quorbane-core gallery</title>", f"<style>{STYLE}</style></head><body>",
             "<h1>quorbane-core gallery</h1>",
             '<p class="note">Every figure in every output format the module writes: the PNG beside the SVG '
             "and the PDF, with each file's size and render time (wall clock, with CPU time in brackets).</p>"]
    for title, description, written in figures:
        paths = [pathlib.Path(p) for p in written]
        stems = {(p.stem, p.suffix.lower()) for p in paths}
        parts.append(f"<section><h2>{html.escape(title)}</h2>")
        if description:
            parts.append(f'<p class="note">{html.escape(description)}</p>')
        by_stem = {}
        for p in paths:
            by_stem.setdefault(p.stem, []).append(p)
        for stem, files in by_stem.items():
            if len(by_stem) > 1:
                parts.append(f"<h3>{html.escape(stem)}</h3>")
            order = {"PNG": 0, "APNG": 1, "GIF": 2, "SVG": 3, "PDF": 4}
            kinds = sorted(((kind_of(p, stems), p) for p in files), key=lambda kp: order.get(kp[0], 9))
            parts.append('<div class="formats">')
            parts.extend(file_figure(p, kind, timings) for kind, p in kinds)
            parts.append("</div>")
        parts.append("</section>")
    parts.append("</body></html>\n")
    page = out / "index.html"
    page.write_text("\n".join(parts), encoding="utf-8")
    return str(page)
