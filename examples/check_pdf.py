"""Checks the PDF output of every gallery figure.

For each scene the gallery saves: `qpdf --check` passes; `pdftotext` returns the
text of every text element of the same scene's SVG; `pdftoppm -r 96` matches
`to_png(dpi=96)` to a mean absolute difference below 2/255 (pdftocairo's
difference is printed beside it), and so does MuPDF's `mutool draw` when it is
installed. Prints one line per figure and exits non-zero when one fails. Needs
qpdf and poppler-utils.
"""
import html
import io
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

import gallery

HERE = pathlib.Path(__file__).parent / "figures"


def scenes():
    """(name, scene) of every figure, captured from the gallery's save()."""
    sys.path.insert(0, str(HERE))
    import _common

    found = []
    _common.save = lambda scene, out_dir, stem, dpi=150.0: found.append((stem, scene)) or []
    with tempfile.TemporaryDirectory() as out:
        for module in gallery.figure_modules():
            module.render(out)
    return found


def svg_words(scene):
    texts = re.findall(r"<text [^>]*>(.*?)</text>", scene.to_svg(), flags=re.S)
    return [w for t in texts for w in html.unescape(t).split()]


def check(name, scene, work):
    pdf = work / f"{name}.pdf"
    pdf.write_bytes(scene.to_pdf())
    qpdf = subprocess.run(["qpdf", "--check", str(pdf)], capture_output=True, text=True)
    text = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, text=True).stdout
    words = text.split()
    missing = [w for w in svg_words(scene) if w not in words]
    # Words of adjacent labels on one line may be joined or split differently:
    # a label counts when it appears in the extracted text with spaces removed.
    flat = "".join(words)
    missing = [w for w in missing if w not in flat]
    png = np.asarray(Image.open(io.BytesIO(scene.to_png(dpi=96))).convert("RGB"), dtype=float)

    def difference(tool):
        if tool == "mutool":
            subprocess.run([tool, "draw", "-q", "-r", "96", "-o", str(work / f"{name}.png"), str(pdf)], check=True,
                           capture_output=True)
        else:
            subprocess.run([tool, "-r", "96", "-png", "-singlefile", str(pdf), str(work / name)], check=True)
        a = np.asarray(Image.open(work / f"{name}.png").convert("RGB"), dtype=float)
        h, w = min(a.shape[0], png.shape[0]), min(a.shape[1], png.shape[1])
        return float(np.abs(a[:h, :w] - png[:h, :w]).mean())

    mad = difference("pdftoppm")
    # poppler's cairo back end rasterises like the PNG output, so its
    # difference isolates the document's geometry from Splash's own pixel
    # snapping of strokes, glyphs and image edges.
    mad_cairo = difference("pdftocairo")
    mad_mupdf = difference("mutool") if shutil.which("mutool") else None
    ok = qpdf.returncode == 0 and not missing and mad < 2 and (mad_mupdf is None or mad_mupdf < 2)
    mupdf = f", MuPDF {mad_mupdf:.3f}/255" if mad_mupdf is not None else ""
    print(f"{'ok  ' if ok else 'FAIL'} {name:12s} qpdf={'ok' if qpdf.returncode == 0 else 'FAIL'} "
          f"missing words={len(missing)} mean difference: pdftoppm {mad:.3f}/255, pdftocairo {mad_cairo:.3f}/255"
          f"{mupdf}; "
          f"{pdf.stat().st_size} bytes" + (f" {missing[:5]}" if missing else ""))
    return ok


def main():
    with tempfile.TemporaryDirectory() as tmp:
        results = [check(name, scene, pathlib.Path(tmp)) for name, scene in scenes()]
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
