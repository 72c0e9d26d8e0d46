"""Math boxes and renderings of this module against LuaLaTeX + unicode-math.

Both sides set the same formulas at 10 pt with the same font files: STIX Two
Math for the "stix" set; for the "sans" set Fira Math with the letters, digits
and common signs taken from Liberation Sans, as the module's "sans" set takes
them from the body face. `\\text` and plain text use Liberation Sans on both
sides. Text style is "$F$", display style "$\\displaystyle F$", the same
string for both.

For each formula and style it prints our width, height (ascent) and depth
beside TeX's, with relative errors, and the median and 90th percentile of
|relative error| of width and of ascent + depth per style and formula set
("own" and the held-out plot labels).

Beside the boxes it compares the ink: TeX's page and our rendering, both at
--dpi (600) and four times finer averaged down, are aligned by the box's left
end and baseline; the figures are the intersection over union of the two
coverages (the sum of the smaller over the sum of the larger), as aligned and
with the best common sub-pixel shift (up to a pixel, in quarter pixels), and
the largest displacement of one piece of TeX's ink (a glyph, a rule) from
where our ink matches it best. Per style and set it prints the median and
least IoU, how many are below 0.8 and the largest glyph displacement, then
the formulas with the lowest IoU.

TeX's boxes and renderings (grey PNGs of the ink with where the origin lies)
are cached in math_vs_tex_cache.json beside this file, keyed by TeX version,
font setup, style and formula, so a re-run needs TeX only for new formulas or
another resolution. Side-by-side images (TeX, ours, overlay with TeX red and
ours blue, baseline and left edge marked), worst-NN.png for the lowest IoUs
and an index.html go to --out.

    PYTHONPATH=build/dev .venv/bin/python bench/math_vs_tex.py [--font stix|sans]
        [--style text|display|both] [--only SUBSTRING] [--out DIR] [--no-images]
        [--no-ink] [--json] [--summary] [--worst N] [--dpi N] [--refresh]

Without lualatex (or amsmath, mathtools, unicode-math, fontspec) the cached
boxes and renderings are used; formulas missing from the cache are skipped
with a message.
"""
import argparse
import hashlib
import html
import io
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from math_vs_tex_formulas import HELDOUT, OWN  # noqa: E402

FONT_DIR = HERE.parent / "src" / "fonts" / "data"
CACHE_PATH = HERE / "math_vs_tex_cache.json"
DEFAULT_OUT = HERE / "out" / "math_vs_tex"
SIZE = 10.0
MARGIN = 2.0  # points of white around the larger of the two boxes in the images
MATH_FONT_FILES = {"stix": "STIXTwoMath-Regular.otf", "sans": "FiraMath-Regular.otf"}
# A range font takes the delimiter codes of its characters too, and the body
# face has no larger sizes, so \left( would never grow: the delimiter codes of
# the body-face signs go back to the math font (family 2, the font whose MATH
# constants TeX uses), as the module grows delimiters from the math face.
SANS_DELIMITERS = "".join(rf'\Udelcode`\{c}="2 "{ord(c):X} ' for c in "()[]|/")
# unicode-math points "-" at the main math font's minus even when a range font
# takes U+2212, and builds \sqrt[n] from the last font set (a range font,
# whose radical need not grow) rather than the operators font that \sqrt uses:
# "-" follows U+2212 and the indexed root takes \sqrt's radical, as the
# module's "sans" set draws them. \lvert and \rvert (vmatrix) are delimiters
# of their own, so they too go back to the math font.
SANS_DELIMITERS += (r'\def\lvert{\Udelimiter 4 "2 "7C }\def\rvert{\Udelimiter 5 "2 "7C }'
                    r'\Umathcodenum`\-=\Umathcodenum"2212 '
                    r'\ExplSyntaxOn\cs_set_nopar:Npn\c__um_radical_sqrt_tl{\symoperators"0221A}\ExplSyntaxOff ')
BODY_FAMILY = "Liberation Sans"
BODY_FILES = ("LiberationSans-Regular.ttf", "LiberationSans-Italic.ttf",
              "LiberationSans-Bold.ttf", "LiberationSans-BoldItalic.ttf")
STYLE_PREFIX = {"text": "", "display": r"\displaystyle "}
# Targets for the held-out set: (median, 90th percentile) of |relative error|.
TARGETS = {
    ("text", "width"): (0.015, 0.04),
    ("display", "width"): (0.02, 0.05),
    ("text", "height"): (0.02, 0.06),
    ("display", "height"): (0.02, 0.06),
}


# ---- the TeX side ----

def font_preamble(fontset):
    """The preamble lines that give TeX the module's faces for a font set."""
    path = f"Path={FONT_DIR.as_posix()}/"
    regular, italic, bold, bold_italic = BODY_FILES
    lines = [
        r"\documentclass[10pt]{article}",
        r"\usepackage{amsmath,mathtools}",
    ]
    if fontset == "stix":
        # \mathrm, operator names and the other alphabets come from the math
        # font (with its script-size alternates, without text ligatures), as
        # the module's "stix" set draws every atom from STIX Two Math.
        lines += [
            r"\usepackage[mathrm=sym,mathit=sym,mathbf=sym,mathsf=sym,mathtt=sym]{unicode-math}",
            rf"\setmathfont{{{MATH_FONT_FILES['stix']}}}[{path}]",
            r"\setoperatorfont\mathup",
        ]
    else:
        # Fira Math for everything but the letters, digits and common signs,
        # which the module's "sans" set takes from the body face (delimiters
        # after \left and \right: see SANS_DELIMITERS).
        lines += [
            r"\usepackage{unicode-math}",
            rf"\setmathfont{{{MATH_FONT_FILES['sans']}}}[{path}]",
            rf"\setmathfont{{{italic}}}[{path},range={{it/{{latin,Latin,greek}}}}]",
            rf"\setmathfont{{{bold_italic}}}[{path},range={{bfit/{{latin,Latin,greek}}}}]",
            rf"\setmathfont{{{regular}}}[{path},range={{up/{{num,latin,Latin,Greek}},"
            r'"21,"25,"27,"28,"29,"2B,"2C,"2E,"2F,"3A,"3B,"3C,"3D,"3E,"3F,"5B,"5C,"5D,"7C,'
            r'"AC,"B0,"B1,"B7,"D7,"F7,"2026,"2190,"2192,"2194,'
            r'"2212,"221E,"2248,"2260,"2261,"2264,"2265}]',
        ]
    # amsmath's \boldsymbol asks for a bold math version that a single OpenType
    # math font does not have, and TeX would set the letters in regular weight.
    lines += [
        r"\renewcommand{\boldsymbol}[1]{\symbfit{#1}}",
        rf"\setmainfont{{{regular}}}[{path},ItalicFont={italic},BoldFont={bold},BoldItalicFont={bold_italic}]",
    ]
    return "\n".join(lines) + "\n"



def setup_key(fontset):
    """Names the TeX setup of a font set: the preamble and the font files' contents."""
    body = SANS_DELIMITERS if fontset == "sans" else ""
    h = hashlib.sha256((font_preamble(fontset).replace(FONT_DIR.as_posix(), "") + body).encode())
    for name in (MATH_FONT_FILES[fontset],) + BODY_FILES:
        h.update((FONT_DIR / name).read_bytes())
    return f"{fontset}-{h.hexdigest()[:12]}"


TEX_BODY = r"""
\newif\ifqbimages
\newdimen\qbW \newdimen\qbA \newdimen\qbD \newdimen\qbM \qbM=%(margin)spt
\newcount\qbpage
\hoffset=-1in \voffset=-1in
\def\qbmax#1#2{\ifdim#2>#1 #1=#2\fi}
%% \qbitem{id}{formula with its style prefix}{our width}{our ascent}{our depth}
\long\def\qbitem#1#2#3#4#5{%%
  \typeout{QBSTART|#1}%%
  \setbox0=\hbox{$#2$}%%
  \typeout{QBBOX|#1|\the\wd0|\the\ht0|\the\dp0}%%
  \ifqbimages
    \qbW=\wd0 \qbmax\qbW{#3pt}\advance\qbW by 2\qbM
    \qbA=\ht0 \qbmax\qbA{#4pt}\advance\qbA by \qbM
    \qbD=\dp0 \qbmax\qbD{#5pt}\advance\qbD by \qbM
    \pagewidth=\qbW \pageheight=\qbA \advance\pageheight by \qbD
    \advance\qbA by -\ht0
    \shipout\vbox{\kern\qbA\hbox{\kern\qbM\box0}}%%
    \advance\qbpage by 1
    \typeout{QBPAGE|#1|\the\qbpage}%%
  \fi
  \typeout{QBEND|#1}}
"""


def tex_version():
    try:
        out = subprocess.run(["lualatex", "--version"], capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    first = out.splitlines()[0] if out else ""
    return first.replace("This is ", "").strip() or None


def tex_missing_reason():
    """Why LuaLaTeX cannot be run here, or None when it can."""
    if not shutil.which("lualatex"):
        return "lualatex not found (make tex-reference installs it)"
    if not shutil.which("kpsewhich"):
        return "kpsewhich not found"
    for sty in ("amsmath.sty", "mathtools.sty", "unicode-math.sty", "fontspec.sty"):
        r = subprocess.run(["kpsewhich", sty], capture_output=True, text=True)
        if not r.stdout.strip():
            return f"{sty} not found (make tex-reference installs it)"
    return None


def parse_pt(text):
    """A TeX dimension as \\the prints it ("12.34pt", "-0.5pt") in points."""
    m = re.fullmatch(r"\s*(-?\d+(?:\.\d*)?)pt\s*", text)
    if not m:
        raise ValueError(f"not a TeX dimension in points: {text!r}")
    return float(m.group(1))


def parse_tex_log(log):
    """Reads a run's log: {id: {"box": (w, h, d) or None, "errors": [...], "missing": [...], "page": n}}.

    Each item is bracketed by QBSTART and QBEND lines; an error message ("! ...")
    or a missing-character warning between them belongs to that item.
    """
    items = {}
    current = None
    for line in log.splitlines():
        if line.startswith("QBSTART|"):
            current = line.split("|", 1)[1].strip()
            items[current] = {"box": None, "errors": [], "missing": [], "page": None}
        elif line.startswith("QBEND|"):
            current = None
        elif line.startswith("QBBOX|"):
            _, ident, w, h, d = line.strip().split("|")
            items.setdefault(ident, {"box": None, "errors": [], "missing": [], "page": None})
            items[ident]["box"] = (parse_pt(w), parse_pt(h), parse_pt(d))
        elif line.startswith("QBPAGE|"):
            _, ident, page = line.strip().split("|")
            items[ident]["page"] = int(page)
        elif current is not None and line.startswith("! "):
            items[current]["errors"].append(line[2:].strip())
        elif current is not None and line.startswith("Missing character:"):
            # the font's file name without the folder, which differs between checkouts
            items[current]["missing"].append(re.sub(r"\[[^\]]*/([^/\]]+)\]", r"[\1]", line.strip()))
    return items


# Commands whose argument unicode-math's alphabet commands cannot take unbraced
# after "_" or "^" (T_\mathrm{eff} stops with "Missing { inserted").
BRACED_AFTER_SCRIPT = re.compile(r"([_^])\s*(\\(?:math[a-z]+|sym[a-z]+|boldsymbol))\s*\{")


def brace_script_arguments(formula):
    r"""T_\mathrm{eff} -> T_{\mathrm{eff}}: the same formula in a form unicode-math accepts."""
    out, pos = [], 0
    for m in BRACED_AFTER_SCRIPT.finditer(formula):
        if m.start() < pos:
            continue
        depth, end = 0, m.end() - 1
        while end < len(formula):
            if formula[end] == "\\":
                end += 2
                continue
            depth += {"{": 1, "}": -1}.get(formula[end], 0)
            end += 1
            if depth == 0:
                break
        out.append(formula[pos:m.start()] + m.group(1) + "{" + m.group(2) + formula[m.end() - 1:end] + "}")
        pos = end
    return "".join(out) + formula[pos:]


def tex_escape_check(formula):
    """Formulas go into the document as they are; a few characters would break the item macro."""
    if "\n" in formula or "#" in formula or "$" in formula:
        raise ValueError(f"formula cannot be passed to TeX as is: {formula!r}")


def run_tex(fontset, jobs, images, workdir):
    """Runs one LuaLaTeX document for all jobs [(id, math, (ours w, a, d))].

    Returns (items from the log, path of the PDF or None).
    """
    doc = [font_preamble(fontset), TEX_BODY % {"margin": f"{MARGIN:g}"}, r"\begin{document}"]
    if fontset == "sans":
        doc.append(SANS_DELIMITERS)
    doc.append(r"\qbimagestrue" if images else r"\qbimagesfalse")
    for ident, math, ours in jobs:
        tex_escape_check(math)
        w, a, d = (max(0.0, v) for v in ours)
        doc.append(rf"\qbitem{{{ident}}}{{{brace_script_arguments(math)}}}{{{w:.5f}}}{{{a:.5f}}}{{{d:.5f}}}")
    doc.append(r"\end{document}")
    tex = Path(workdir) / "formulas.tex"
    tex.write_text("\n".join(doc) + "\n", encoding="utf-8")
    proc = subprocess.run(
        ["lualatex", "-interaction=nonstopmode", "-no-file-line-error", "formulas.tex"],
        cwd=workdir, capture_output=True, text=True, timeout=1800,
        env=dict(os.environ, max_print_line="10000"),
    )
    log_path = Path(workdir) / "formulas.log"
    log = log_path.read_text(encoding="utf-8", errors="replace") if log_path.exists() else proc.stdout
    items = parse_tex_log(log)
    if not items:
        tail = "\n".join(log.splitlines()[-30:])
        raise RuntimeError(f"LuaLaTeX produced no boxes; end of its log:\n{tail}")
    pdf = Path(workdir) / "formulas.pdf"
    return items, (pdf if images and pdf.exists() else None)


# ---- the cache of TeX's boxes ----

def load_cache():
    if CACHE_PATH.exists():
        return json.loads(CACHE_PATH.read_text(encoding="utf-8"))
    return {"entries": {}}


def save_cache(cache, setup):
    """Writes the cache, dropping the entries of an older setup of the same font set
    and those of formulas no longer in the lists."""
    fontset = setup.split("-", 1)[0]
    known = {formula for _, formula in OWN + HELDOUT}

    def stale_entry(key):
        _, key_setup, _, formula = key.split("|", 3)
        return formula not in known or (key_setup.startswith(fontset + "-") and key_setup != setup)

    stale = [k for k in cache["entries"] if stale_entry(k)]
    for k in stale:
        del cache["entries"][k]
    text = json.dumps(cache, indent=1, sort_keys=True, ensure_ascii=False) + "\n"
    if CACHE_PATH.exists() and CACHE_PATH.read_text(encoding="utf-8") == text:
        return
    # Several people run the bench at once against their builds: a reader never
    # sees a half-written file.
    tmp = CACHE_PATH.with_name(f"{CACHE_PATH.name}.{os.getpid()}.tmp")
    tmp.write_text(text, encoding="utf-8")
    os.replace(tmp, CACHE_PATH)


def cache_key(version, setup, style, formula):
    return f"{version}|{setup}|{style}|{formula}"


def cache_lookup(cache, version, setup, style, formula):
    """The cached entry; without TeX (version None) an entry of any TeX version will do."""
    entries = cache["entries"]
    if version is not None:
        return entries.get(cache_key(version, setup, style, formula))
    suffix = cache_key("", setup, style, formula)
    for key in sorted(entries, reverse=True):
        if key.endswith(suffix):
            return entries[key]
    return None


# ---- our side ----

def load_module():
    try:
        import _quorbane_core as qb
    except ImportError as e:
        sys.exit(f"math_vs_tex: cannot import _quorbane_core ({e}); set PYTHONPATH to a build directory")
    return qb


def label_of(formula, style):
    return "$" + STYLE_PREFIX[style] + formula + "$"


def measure_ours(qb, jobs):
    scene = qb.Scene(10, 10)
    out = {}
    for job in jobs:
        label = label_of(job["formula"], job["style"])
        out[job["id"]] = (tuple(scene.measure_math(label, SIZE)), scene.math_unknown_commands(label, SIZE))
    return out


def render_ours(qb, label, canvas, dpi):
    """Our rendering on the TeX page's canvas (W, A, D): baseline A below the top, left edge at the margin."""
    w, a, d = canvas
    scene = qb.Scene(w, a + d)
    scene.add_math(MARGIN, a, label, SIZE, (0, 0, 0, 255))
    return scene.to_png(dpi=dpi)


# ---- statistics ----

def percentile(values, q):
    """Linear interpolation between closest ranks (q in 0..100)."""
    v = sorted(values)
    if not v:
        return float("nan")
    pos = (len(v) - 1) * q / 100.0
    lo = int(pos)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (pos - lo)


def rel(ours, tex):
    """Relative error, or None where TeX's value is too small for one (a depth of 0)."""
    if abs(tex) < 0.05:
        return 0.0 if abs(ours - tex) < 0.005 else None
    return (ours - tex) / tex


def pct(e):
    return "   n/a" if e is None else f"{100 * e:+5.1f}%"


def summarise(rows):
    """Median and 90th percentile of |relative error| per (set, style) and per style over both sets."""
    groups = {}
    for r in rows:
        for key in ((r["set"], r["style"]), ("all", r["style"])):
            groups.setdefault(key, []).append(r)
    out = []
    for (fset, style), rs in sorted(groups.items()):
        entry = {"set": fset, "style": style, "n": len(rs)}
        for quantity in ("width", "height", "ascent"):
            errors = [abs(r[f"err_{quantity}"]) for r in rs if r[f"err_{quantity}"] is not None]
            entry[f"{quantity}_median"] = percentile(errors, 50)
            entry[f"{quantity}_p90"] = percentile(errors, 90)
        out.append(entry)
    return out


def target_checks(summary):
    """The held-out set against the targets: [(style, quantity, median, p90, target median, target p90, ok)]."""
    checks = []
    for s in summary:
        if s["set"] != "heldout":
            continue
        for quantity in ("width", "height"):
            tm, tp = TARGETS[(s["style"], quantity)]
            m, p = s[f"{quantity}_median"], s[f"{quantity}_p90"]
            checks.append((s["style"], quantity, m, p, tm, tp, m <= tm and p <= tp))
    return checks


# ---- ink: TeX's rendering against ours ----

# Ink is compared in a frame whose origin is the box's left end on its
# baseline, both renderings at the same resolution (pixels per TeX point:
# TeX's pages are rasterised at dpi x 72.27 / 72, so that one TeX point, the
# unit our sizes stand for, is dpi / 72 pixels on both sides).
# Both sides render at SUPERSAMPLE times the resolution and are averaged down:
# Poppler sets each glyph on a whole pixel (our rasteriser may too), which
# would move glyphs by up to a pixel at the resolution compared; at four
# times finer they move by a quarter of one at most.
SUPERSAMPLE = 4
INK_PAD = 8  # pixels of white kept around the ink
SHIFT_REACH = 1.0  # the common shift allowed, in pixels either way (a sub-pixel shift: the
# renderers round glyph positions and anti-alias differently)
GLYPH_REACH_PT = 1.0  # how far a glyph is looked for around its place, in points


def downsample(cov, n=SUPERSAMPLE):
    """The mean of each n x n block (the array padded with white to whole blocks)."""
    import numpy as np

    h, w = -(-cov.shape[0] // n) * n, -(-cov.shape[1] // n) * n
    full = np.zeros((h, w), np.float32)
    full[:cov.shape[0], :cov.shape[1]] = cov
    return full.reshape(h // n, n, w // n, n).mean(axis=(1, 3))


def ink_crop(cov, origin):
    """(crop, (ox, oy)): the ink's bounding box with INK_PAD pixels around it, and
    where the origin (fractional pixels of `cov`) falls in the crop."""
    import numpy as np

    ys, xs = np.nonzero(cov > 1.0 / 255)
    if len(xs) == 0:
        return np.zeros((1, 1), dtype=np.float32), (origin[0], origin[1])
    x0, y0 = max(0, xs.min() - INK_PAD), max(0, ys.min() - INK_PAD)
    x1, y1 = min(cov.shape[1], xs.max() + 1 + INK_PAD), min(cov.shape[0], ys.max() + 1 + INK_PAD)
    return cov[y0:y1, x0:x1].copy(), (origin[0] - x0, origin[1] - y0)


def encode_ink(crop, origin, dpi):
    """The cache's form of a TeX rendering: an 8-bit grey PNG in base64 and its origin."""
    import base64

    import numpy as np
    from PIL import Image

    buf = io.BytesIO()
    Image.fromarray((255 - np.round(crop * 255)).astype(np.uint8), "L").save(buf, "PNG", optimize=True)
    return {"dpi": dpi, "ox": round(origin[0], 3), "oy": round(origin[1], 3),
            "png": base64.b64encode(buf.getvalue()).decode("ascii")}


def decode_ink(entry):
    """(coverage, (ox, oy)) of a cached rendering."""
    import base64

    from PIL import Image

    im = Image.open(io.BytesIO(base64.b64decode(entry["png"])))
    return coverage(im, im.size), (entry["ox"], entry["oy"])


def render_ours_at(qb, label, box, origin_frac, dpi):
    """Our rendering with the origin at `origin_frac` + whole pixels: (coverage at
    SUPERSAMPLE times `dpi`, (ox, oy) in pixels at `dpi`)."""
    import math

    w, a, d = (max(0.0, v) for v in box)
    k = dpi / 72.0
    room = 0.3 * SIZE * k  # ink reaches a little past the box, never this far
    ox = origin_frac[0] % 1.0 + math.ceil(INK_PAD + room)
    oy = origin_frac[1] % 1.0 + math.ceil(INK_PAD + room + a * k)
    wpx = math.ceil(ox + w * k + room + INK_PAD)
    hpx = math.ceil(oy + d * k + room + INK_PAD)
    scene = qb.Scene(wpx / k, hpx / k)
    scene.add_math(ox / k, oy / k, label, SIZE, (0, 0, 0, 255))
    n = SUPERSAMPLE
    return coverage(scene.to_png(dpi=dpi * n), (wpx * n, hpx * n)), (ox, oy)


def common_frame(tex, tex_origin, ours, our_origin):
    """Both coverages on one canvas, origins on the same pixel: (tex, ours, (ox, oy))."""
    import numpy as np

    dx = round(our_origin[0] - tex_origin[0])
    dy = round(our_origin[1] - tex_origin[1])
    # TeX's crop at (dx, dy) in our canvas, the canvas grown where it reaches out
    left, top = max(0, -dx), max(0, -dy)
    w = max(ours.shape[1], dx + tex.shape[1]) + left
    h = max(ours.shape[0], dy + tex.shape[0]) + top
    a, b = np.zeros((h, w), np.float32), np.zeros((h, w), np.float32)
    a[top + dy:top + dy + tex.shape[0], left + dx:left + dx + tex.shape[1]] = tex
    b[top:top + ours.shape[0], left:left + ours.shape[1]] = ours
    return a, b, (our_origin[0] + left, our_origin[1] + top)


def soft_iou(a, b):
    """Intersection over union of two coverages (min over max, summed)."""
    import numpy as np

    union = float(np.maximum(a, b).sum())
    return 1.0 if union == 0 else float(np.minimum(a, b).sum()) / union


def moved(img, dx, dy):
    """`img` moved by whole pixels (dx right, dy down), white coming in."""
    import numpy as np

    out = np.zeros_like(img)
    h, w = img.shape
    if abs(dx) >= w or abs(dy) >= h:
        return out
    out[max(0, dy):h + min(0, dy), max(0, dx):w + min(0, dx)] = img[max(0, -dy):h - max(0, dy),
                                                                     max(0, -dx):w - max(0, dx)]
    return out


def best_shift(score, reach):
    """The whole-pixel shift within `reach` either way that maximises score(dx, dy),
    found coarse to fine: (score, dx, dy)."""
    best = (score(0, 0), 0, 0)
    step = max(1, reach // 2)
    while True:
        cx, cy = best[1], best[2]
        for sx in (-step, 0, step):
            for sy in (-step, 0, step):
                dx, dy = cx + sx, cy + sy
                if (sx or sy) and abs(dx) <= reach and abs(dy) <= reach:
                    v = score(dx, dy)
                    if v > best[0]:
                        best = (v, dx, dy)
        if step == 1:
            return best
        step //= 2


def glyph_displacements(tex, ours, dpi):
    """How far each connected piece of TeX's ink (a glyph, a rule) lies from the
    place where our ink matches it best, in points: [(distance, (x, y) px of the piece)].

    A piece our ink does not cover anywhere within reach counts as GLYPH_REACH_PT away.
    """
    import numpy as np
    from scipy import ndimage, signal

    reach = max(1, round(GLYPH_REACH_PT * dpi / 72.0))
    labels, n = ndimage.label(tex > 0.5)
    out = []
    for i, sl in enumerate(ndimage.find_objects(labels), start=1):
        piece = np.where(labels[sl] == i, tex[sl], 0.0)
        if piece.sum() < 12:  # specks: nothing to place
            continue
        y0, x0 = sl[0].start - reach, sl[1].start - reach
        window = np.zeros((piece.shape[0] + 2 * reach, piece.shape[1] + 2 * reach), np.float32)
        ys, xs = max(0, y0), max(0, x0)
        ye, xe = min(ours.shape[0], y0 + window.shape[0]), min(ours.shape[1], x0 + window.shape[1])
        window[ys - y0:ye - y0, xs - x0:xe - x0] = ours[ys:ye, xs:xe]
        score = signal.correlate(window, piece, mode="valid", method="fft")
        self_score = float((piece * piece).sum())
        centre = (sl[1].start + sl[1].stop) / 2, (sl[0].start + sl[0].stop) / 2
        if score.max() < 0.25 * self_score:
            out.append((GLYPH_REACH_PT, centre))
            continue
        # the best offset, the nearest one among near-equal scores
        near = np.argwhere(score >= score.max() - 1e-6 * self_score) - reach
        dy, dx = min(near, key=lambda v: v[0] ** 2 + v[1] ** 2)
        out.append((float(np.hypot(dx, dy)) * 72.0 / dpi, centre))
    return out


def compare_ink(tex, tex_origin, ours_fine, our_origin, dpi):
    """TeX's rendering against ours (at SUPERSAMPLE times the resolution): IoU at
    the box alignment, the best IoU once a common shift of up to SHIFT_REACH
    pixels is allowed (in steps of 1 / SUPERSAMPLE pixel, moving our finer
    rendering before it is averaged down, so nothing is blurred), the shift
    (points) and the largest glyph displacement (points) after it.
    Returns (figures, (tex, ours, origin) on one canvas)."""
    n = SUPERSAMPLE

    def frame(dx, dy):
        return common_frame(tex, tex_origin, downsample(moved(ours_fine, dx, dy), n), our_origin)

    plain = soft_iou(*frame(0, 0)[:2])
    iou, dx, dy = best_shift(lambda dx, dy: soft_iou(*frame(dx, dy)[:2]), round(n * SHIFT_REACH))
    a, b, origin = frame(dx, dy)
    pieces = glyph_displacements(a, b, dpi)
    worst = max((p[0] for p in pieces), default=0.0)
    k = 72.0 / dpi / n
    figures = {"iou_aligned": plain, "iou": iou, "shift": (dx * k, dy * k), "glyph_shift": worst}
    return figures, (a, b, origin)


# ---- images ----

def coverage(png_bytes_or_image, size):
    """Ink coverage 0..1 of a rendering on white, cropped or padded to size (w, h)."""
    import numpy as np
    from PIL import Image

    im = png_bytes_or_image
    if isinstance(im, (bytes, bytearray)):
        im = Image.open(io.BytesIO(im))
    if im.mode in ("RGBA", "LA"):
        bg = Image.new("RGBA", im.size, (255, 255, 255, 255))
        bg.alpha_composite(im.convert("RGBA"))
        im = bg
    gray = np.asarray(im.convert("L"), dtype=np.float32) / 255.0
    out = np.zeros((size[1], size[0]), dtype=np.float32)
    h, w = min(size[1], gray.shape[0]), min(size[0], gray.shape[1])
    out[:h, :w] = 1.0 - gray[:h, :w]
    return out


def compose(tex_cov, our_cov, baseline_px, left_px):
    """One PNG: TeX | ours | overlay (TeX red, ours blue, both dark), guides at baseline and left edge."""
    import numpy as np
    from PIL import Image

    h, w = tex_cov.shape
    gap = 12
    guide = np.zeros((h, w), dtype=bool)
    if 0 <= baseline_px < h:
        guide[baseline_px, :] = True
    if 0 <= left_px < w:
        guide[:, left_px] = True

    def panel(r, g, b):
        rgb = np.stack([r, g, b], axis=-1)
        rgb[guide & (rgb.sum(-1) > 2.9)] = (0.8, 0.9, 0.8)
        return rgb

    black = lambda c: panel(1 - c, 1 - c, 1 - c)  # noqa: E731
    overlay = panel(1 - our_cov, (1 - tex_cov) * (1 - our_cov), 1 - tex_cov)
    # Wide formulas are stacked so that the image stays readable at page width.
    axis = 0 if w > 4 * h else 1
    white = np.ones((gap, w, 3) if axis == 0 else (h, gap, 3), dtype=np.float32)
    full = np.concatenate([black(tex_cov), white, black(our_cov), white, overlay], axis=axis)
    return Image.fromarray((np.clip(full, 0, 1) * 255).astype(np.uint8), "RGB")


def tex_inks(pdf, tex_items, jobs, ours, dpi):
    """TeX's renderings of the jobs from its PDF, as cache entries {id: ink}."""
    from PIL import Image

    if not shutil.which("pdftoppm"):
        print("math_vs_tex: pdftoppm not found (poppler-utils): TeX's ink not read")
        return {}
    k = dpi / 72.0
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        # one TeX point (the unit of our sizes) is dpi / 72 pixels
        subprocess.run(["pdftoppm", "-r", f"{SUPERSAMPLE * dpi * 72.27 / 72:.4f}", "-gray", "-png", str(pdf),
                        f"{tmp}/p"], check=True)
        pages = {int(f.stem.split("-")[-1]): f for f in Path(tmp).glob("p-*.png")}
        for job in jobs:
            item = tex_items.get(job["id"])
            if not item or item["page"] not in pages or item["box"] is None:
                continue
            th = item["box"][1]
            oa = max(0.0, ours[job["id"]][0][1])
            im = Image.open(pages[item["page"]])
            # the baseline lies max(TeX's height, ours) + MARGIN below the page's top (run_tex)
            cov = downsample(coverage(im, im.size))
            crop, origin = ink_crop(cov, (MARGIN * k, (max(th, oa) + MARGIN) * k))
            out[job["id"]] = encode_ink(crop, origin, dpi)
    return out


def compare_all_ink(qb, rows, dpi):
    """Adds r["ink"] (compare_ink's figures) and r["frames"] to the rows with a TeX rendering at `dpi`."""
    for r in rows:
        entry = r.get("tex_ink")
        if not entry or entry.get("dpi") != dpi:
            continue
        tex, tex_origin = decode_ink(entry)
        ours, our_origin = render_ours_at(qb, label_of(r["formula"], r["style"]), r["ours"], tex_origin, dpi)
        r["ink"], r["frames"] = compare_ink(tex, tex_origin, ours, our_origin, dpi)


def ink_summary(rows):
    """Per (set, style) and per style: n, median and least IoU (with the common shift),
    formulas below 0.8, and the largest glyph displacement."""
    groups = {}
    for r in rows:
        if "ink" in r:
            for key in ((r["set"], r["style"]), ("all", r["style"])):
                groups.setdefault(key, []).append(r)
    out = []
    for (fset, style), rs in sorted(groups.items()):
        ious = [r["ink"]["iou"] for r in rs]
        out.append({"set": fset, "style": style, "n": len(rs), "iou_median": percentile(ious, 50),
                    "iou_min": min(ious), "below_0_8": sum(v < 0.8 for v in ious),
                    "iou_aligned_median": percentile([r["ink"]["iou_aligned"] for r in rs], 50),
                    "glyph_shift_max": max(r["ink"]["glyph_shift"] for r in rs)})
    return out


def write_images(rows, out, fontset, summary, dpi, worst):
    """Side-by-side images (TeX | ours | overlay) of every compared formula, the
    `worst` lowest IoUs also as worst-N.png, and index.html."""
    out.mkdir(parents=True, exist_ok=True)
    k = dpi / 72.0
    for r in rows:
        if "frames" not in r:
            continue
        a, b, (ox, oy) = r.pop("frames")
        name = f"{r['set']}-{r['name']}-{r['style']}.png"
        compose(a, b, round(oy), round(ox)).save(out / name)
        r["image"] = name
    ranked = sorted((r for r in rows if "ink" in r), key=lambda r: r["ink"]["iou"])[:worst]
    for i, r in enumerate(ranked, start=1):
        shutil.copyfile(out / r["image"], out / f"worst-{i:02d}.png")
    write_index(rows, out, fontset, summary)
    print(f"math_vs_tex: images and index.html in {out} ({k:g} px per point)")


def ink_cell(ink):
    if not ink:
        return "<td>n/a</td>"
    cls = " class='bad'" if ink["iou"] < 0.9 else ""
    return (f"<td{cls}>{ink['iou']:.3f}<br>({ink['iou_aligned']:.3f})<br>"
            f"glyph {ink['glyph_shift']:.2f} pt</td>")


def write_index(rows, out, fontset, summary):
    parts = [
        "<!doctype html><meta charset='utf-8'><title>math vs TeX</title>",
        "<style>body{font-family:sans-serif;font-size:13px} td,th{border-bottom:1px solid #ddd;"
        "padding:4px;vertical-align:top} .bad{color:#b00;font-weight:bold} code{font-size:12px}</style>",
        f"<h1>Math boxes against LuaLaTeX ({html.escape(fontset)}, {SIZE:g} pt)</h1>",
        "<p>Each image: TeX | ours | overlay (TeX red, ours blue, both dark); green lines: baseline and left edge.</p>",
        "<table><tr><th>set</th><th>style</th><th>n</th><th>|width error| median</th><th>p90</th>"
        "<th>|a+d error| median</th><th>p90</th></tr>",
    ]
    for m in summary:
        parts.append(f"<tr><td>{m['set']}</td><td>{m['style']}</td><td>{m['n']}</td>"
                     f"<td>{100 * m['width_median']:.1f}%</td><td>{100 * m['width_p90']:.1f}%</td>"
                     f"<td>{100 * m['height_median']:.1f}%</td><td>{100 * m['height_p90']:.1f}%</td></tr>")
    parts += [
        "</table><p></p>",
        "<table><tr><th>formula</th><th>width ours / TeX</th><th>ascent</th><th>depth</th><th>ascent + depth</th>"
        "<th>ink IoU<br>(aligned)</th><th>image</th></tr>",
    ]

    def cell(o, t, e, limit=0.05):
        cls = " class='bad'" if e is None or abs(e) > limit else ""
        return f"<td{cls}>{o:.2f} / {t:.2f}<br>{pct(e)}</td>"

    for r in rows:
        (ow, oa, od), (tw, th, td) = r["ours"], r["tex"]

        unknown = f"<br>unknown: {html.escape(' '.join(r['unknown']))}" if r["unknown"] else ""
        img = f"<img src='{html.escape(r['image'])}' style='max-width:900px;max-height:300px'>" if r.get("image") else ""
        parts.append(
            f"<tr><td><b>{html.escape(r['name'])}</b> ({r['set']}, {r['style']})<br>"
            f"<code>{html.escape(r['formula'])}</code>{unknown}</td>"
            + cell(ow, tw, r["err_width"]) + cell(oa, th, r["err_ascent"]) + cell(od, td, r["err_depth"])
            + cell(oa + od, th + td, r["err_height"]) + ink_cell(r.get("ink")) + f"<td>{img}</td></tr>"
        )
    parts.append("</table>")
    (out / "index.html").write_text("\n".join(parts), encoding="utf-8")


# ---- the run ----

def make_jobs(style_arg, only):
    styles = ["text", "display"] if style_arg == "both" else [style_arg]
    jobs = []
    for fset, formulas in (("own", OWN), ("heldout", HELDOUT)):
        for name, formula in formulas:
            if only and only not in name and only not in formula:
                continue
            for style in styles:
                jobs.append({"id": f"{fset}:{name}:{style}", "set": fset, "name": name,
                             "style": style, "formula": formula})
    return jobs


def largest_error(row):
    return max(abs(e) for e in (row["err_width"], row["err_height"], 0.0) if e is not None)


def print_table(rows, summary, checks, notes, summary_only=False, worst=0):
    if worst:
        rows = sorted(rows, key=largest_error, reverse=True)[:worst]
    if not summary_only:
        print(f"{'formula':<26} {'style':<7} {'width ours/TeX':>15} {'err':>6}  {'asc ours/TeX':>13} {'err':>6}"
              f"  {'dep ours/TeX':>13} {'err':>6}  {'a+d ours/TeX':>13} {'err':>6}")
        for r in rows:
            (ow, oa, od), (tw, th, td) = r["ours"], r["tex"]
            mark = "  unknown: " + " ".join(r["unknown"]) if r["unknown"] else ""
            print(f"{r['set'][0]}:{r['name']:<24} {r['style']:<7} {ow:7.2f} {tw:7.2f} {pct(r['err_width'])}"
                  f"  {oa:6.2f} {th:6.2f} {pct(r['err_ascent'])}  {od:6.2f} {td:6.2f} {pct(r['err_depth'])}"
                  f"  {oa + od:6.2f} {th + td:6.2f} {pct(r['err_height'])}{mark}")
        print()
    print("|relative error|       n   width median  p90   a+d median  p90   ascent median  p90")
    for s in summary:
        print(f"{s['set']:<8} {s['style']:<8} {s['n']:4d}   {100 * s['width_median']:6.1f}%  {100 * s['width_p90']:6.1f}%"
              f"   {100 * s['height_median']:6.1f}%  {100 * s['height_p90']:6.1f}%"
              f"   {100 * s['ascent_median']:6.1f}%  {100 * s['ascent_p90']:6.1f}%")
    if checks:
        print()
        print("held-out set against the targets (median / p90):")
        for style, quantity, m, p, tm, tp, ok in checks:
            print(f"  {style:<8} {quantity:<7} {100 * m:5.1f}% / {100 * p:5.1f}%   "
                  f"target {100 * tm:.1f}% / {100 * tp:.1f}%   {'ok' if ok else 'NOT MET'}")
    for n in notes:
        print(n)


def print_ink(rows, ink, summary_only=False, worst=0):
    if not ink:
        return
    print()
    print("ink IoU (common shift allowed)  n   median   least  below 0.8   aligned median   largest glyph shift")
    for s in ink:
        print(f"{s['set']:<8} {s['style']:<8} {s['n']:12d}   {s['iou_median']:.3f}   {s['iou_min']:.3f}"
              f"  {s['below_0_8']:9d}   {s['iou_aligned_median']:14.3f}   {s['glyph_shift_max']:8.2f} pt")
    if not summary_only:
        ranked = sorted((r for r in rows if "ink" in r), key=lambda r: r["ink"]["iou"])[:worst or 10]
        print("lowest IoU:")
        for r in ranked:
            i = r["ink"]
            print(f"  {r['set'][0]}:{r['name']:<24} {r['style']:<7} IoU {i['iou']:.3f} (aligned {i['iou_aligned']:.3f})"
                  f"  shift {i['shift'][0]:+.2f},{i['shift'][1]:+.2f} pt  glyph {i['glyph_shift']:.2f} pt")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--font", choices=("stix", "sans"), default="stix", help="math font set (default stix)")
    ap.add_argument("--style", choices=("text", "display", "both"), default="both")
    ap.add_argument("--out", type=Path, default=DEFAULT_OUT, help=f"image folder (default {DEFAULT_OUT})")
    ap.add_argument("--only", default="", help="only formulas whose name or source contains this")
    ap.add_argument("--no-images", action="store_true", help="no image files (the ink is still compared)")
    ap.add_argument("--json", action="store_true", help="print the results as JSON")
    ap.add_argument("--summary", action="store_true", help="print only the summary, not every formula")
    ap.add_argument("--worst", type=int, default=0, metavar="N",
                    help="print only the N formulas with the largest width or ascent + depth error")
    ap.add_argument("--dpi", type=int, default=600, help="resolution of the ink comparison and images (default 600)")
    ap.add_argument("--refresh", action="store_true", help="run TeX for every formula, replacing cached boxes")
    ap.add_argument("--no-ink", action="store_true", help="boxes only: no ink comparison")
    args = ap.parse_args(argv)

    qb = load_module()
    qb.set_mathtext_fontset(args.font)
    qb.set_sans_serif([BODY_FAMILY])
    notes = []
    if qb.resolved_font_name() != BODY_FAMILY:
        notes.append(f"note: the body face is {qb.resolved_font_name()}, not {BODY_FAMILY}: "
                     "\\text and \"sans\" letters will differ from TeX's")

    jobs = make_jobs(args.style, args.only)
    if not jobs:
        print("math_vs_tex: no formula matches")
        return 0
    ours = measure_ours(qb, jobs)

    missing_reason = tex_missing_reason()
    version = None if missing_reason else tex_version()
    setup = setup_key(args.font)
    cache = load_cache()
    tex_boxes = {}
    uncached = []
    for job in jobs:
        hit = None if args.refresh else cache_lookup(cache, version, setup, job["style"], job["formula"])
        if hit is not None:
            tex_boxes[job["id"]] = hit
        else:
            uncached.append(job)

    want_ink = not args.no_ink
    # TeX's renderings are cached beside its boxes: TeX runs again only for
    # formulas that have no rendering at this resolution yet.
    uninked = [j for j in jobs if j not in uncached and want_ink
               and (tex_boxes[j["id"]].get("ink") or {}).get("dpi") != args.dpi]
    tex_items, pdf = {}, None
    tmp = tempfile.TemporaryDirectory()
    if missing_reason:
        if uncached:
            print(f"math_vs_tex: {missing_reason}; {len(uncached)} formula(s) not in the cache skipped")
        if uninked:
            print(f"math_vs_tex: {missing_reason}; {len(uninked)} formula(s) without a cached rendering "
                  f"at {args.dpi} dpi: their ink is not compared")
    elif uncached or uninked:
        run = uncached + uninked
        tex_jobs = [(j["id"], STYLE_PREFIX[j["style"]] + j["formula"], ours[j["id"]][0]) for j in run]
        tex_items, pdf = run_tex(args.font, tex_jobs, want_ink, tmp.name)
        inks = tex_inks(pdf, tex_items, run, ours, args.dpi) if want_ink and pdf is not None else {}
        for job in run:
            item = tex_items.get(job["id"])
            if item is None or item["box"] is None or item["errors"]:
                why = "; ".join(item["errors"]) if item else "no box"
                notes.append(f"TeX failed on {job['id']}: {why}")
                tex_boxes.pop(job["id"], None)
                continue
            entry = {"w": item["box"][0], "h": item["box"][1], "d": item["box"][2]}
            if item["missing"]:
                entry["missing"] = item["missing"]
            if job["id"] in inks:
                entry["ink"] = inks[job["id"]]
            cache["entries"][cache_key(version, setup, job["style"], job["formula"])] = entry
            tex_boxes[job["id"]] = entry
        save_cache(cache, setup)

    rows = []
    for job in jobs:
        entry = tex_boxes.get(job["id"])
        if entry is None:
            continue
        (ow, oa, od), unknown = ours[job["id"]]
        tw, th, td = entry["w"], entry["h"], entry["d"]
        rows.append(dict(job, ours=(ow, oa, od), tex=(tw, th, td), unknown=unknown,
                         tex_missing=entry.get("missing", []), tex_ink=entry.get("ink"),
                         err_width=rel(ow, tw), err_ascent=rel(oa, th), err_depth=rel(od, td),
                         err_height=rel(oa + od, th + td)))
    for r in rows:
        if r["tex_missing"]:
            notes.append(f"TeX's font lacks a character in {r['id']}: {r['tex_missing'][0]}")
    if not rows:
        print("math_vs_tex: no TeX boxes available; nothing compared")
        return 0
    summary = summarise(rows)
    # the targets are about the whole held-out set, not a selection of it
    checks = [] if args.only else target_checks(summary)

    ink = []
    if want_ink:
        try:
            compare_all_ink(qb, rows, args.dpi)
            ink = ink_summary(rows)
            if not args.no_images:
                write_images(rows, args.out, args.font, summary, args.dpi, args.worst or 10)
        except ImportError as e:
            notes.append(f"ink not compared: {e}")
    tmp.cleanup()
    for r in rows:
        r.pop("frames", None)
        r.pop("tex_ink", None)

    if args.json:
        json.dump({"font": args.font, "size": SIZE, "tex_version": version, "rows": rows, "summary": summary,
                   "ink": ink,
                   "heldout_targets": [dict(zip(("style", "quantity", "median", "p90", "target_median",
                                                 "target_p90", "ok"), c)) for c in checks],
                   "notes": notes}, sys.stdout, indent=1)
        print()
    else:
        print_table(rows, summary, checks, notes, args.summary, args.worst)
        print_ink(rows, ink, args.summary, args.worst)
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quiet when piped into head
    sys.exit(main())
