"""Growing glyphs of math labels: delimiters from size variants and glyph
assemblies, \\left ... \\middle ... \\right and \\big sized as TeX sizes them,
accents from the face's accent glyphs, dotless letters, wide accents, braces,
extensible arrows, bars over and under, and glyphs kept as text in SVG and PDF.

Expected values come from the fonts' MATH tables read with fontTools; the
glyph draws are read back from the SVG document.
"""

import io
import re
from functools import lru_cache

import pytest
from fontTools.pens.boundsPen import BoundsPen
from fontTools.ttLib import TTFont
from pypdf import PdfReader

import _quorbane_core as qb
from test_math import FIRA, STIX, Nodes, measure

pytestmark = pytest.mark.usefixtures("default_font_settings")

SIZE = 20.0


class Face:
    """One math face read with fontTools: constants, variants, assemblies."""

    def __init__(self, path):
        self.font = TTFont(path)
        self.math = self.font["MATH"].table
        self.c = self.math.MathConstants
        self.cmap = self.font.getBestCmap()
        self.glyphs = self.font.getGlyphSet()
        self.upem = self.font["head"].unitsPerEm

    def scale(self, size=SIZE):
        return size / self.upem

    def const(self, name, size=SIZE):
        return getattr(self.c, name).Value * self.scale(size)

    def bounds(self, glyph):
        pen = BoundsPen(self.glyphs)
        self.glyphs[glyph].draw(pen)
        return pen.bounds

    def construction(self, ch, vertical=True):
        v = self.math.MathVariants
        cov, cons = (
            (v.VertGlyphCoverage, v.VertGlyphConstruction) if vertical else (v.HorizGlyphCoverage, v.HorizGlyphConstruction)
        )
        return cons[cov.glyphs.index(self.cmap[ord(ch)])]

    def top_accent(self, ch, size=SIZE):
        info = self.math.MathGlyphInfo.MathTopAccentAttachment
        glyph = self.cmap[ord(ch)]
        i = info.TopAccentCoverage.glyphs.index(glyph)
        return info.TopAccentAttachment[i].Value * self.scale(size)


@lru_cache(maxsize=None)
def face(path):
    return Face(path)


def ink(path_item):
    xs = [p[0] for p in path_item[1]]
    ys = [p[1] for p in path_item[1]]
    return min(xs), min(ys), max(xs), max(ys)


def subpaths(svg, index):
    """The number of closed outlines in the index-th path of the document."""
    body = svg.split("</defs>", 1)[-1]
    d = re.findall(r'<path d="([^"]*)"', body)[index]
    return d.count("M")


def tex_delimiter(ascent, depth, axis, size):
    extent = 2 * max(0.0, ascent - axis, depth + axis)
    return max(0.901 * extent, extent - 0.5 * size)


# ---- delimiters ----

NESTED = ["x", "\\frac{a}{b}", "\\frac{\\frac{a}{b}}{c}", "\\frac{\\frac{\\frac{a}{b}}{c}}{\\frac{d}{e}}",
          "\\frac{" * 8 + "x" + "}{y}" * 8]


@pytest.mark.parametrize("fontset, path", [("stix", STIX), ("sans", FIRA)])
@pytest.mark.parametrize("body", NESTED)
@pytest.mark.parametrize("delim", ["(", "|", "\\|", "\\Vert ", "[", "\\{"])
def test_delimiters_meet_tex_height_on_the_axis(fontset, path, body, delim):
    # Bars and double bars grow like parentheses: every delimiter is at least
    # as tall as TeX requires, centred on the axis.
    qb.set_mathtext_fontset(fontset)
    f = face(path)
    _, a, d = measure("$" + body + "$", SIZE)
    axis = f.const("AxisHeight")
    needed = tex_delimiter(a, d, axis, SIZE)
    n = Nodes("$\\left" + delim + body + "\\right.$", size=SIZE, y=50)
    first = n.items[0]
    if first[0] == "text":
        # Its own glyph: only when that is tall enough or nothing is needed.
        glyph = f.cmap[ord(first[4])]
        y0, y1 = f.bounds(glyph)[1], f.bounds(glyph)[3]
        assert (y1 - y0) * f.scale() >= needed - 0.5 or needed < 1.02 * SIZE
    else:
        x0, y0, x1, y1 = ink(first)
        assert y1 - y0 >= needed - 0.05
        assert (y0 + y1) / 2 == pytest.approx(50 - axis, abs=0.05)


@pytest.mark.parametrize("fontset", ["stix", "sans"])
def test_bars_keep_growing_with_their_body(fontset):
    qb.set_mathtext_fontset(fontset)
    heights = []
    for k in range(1, 12, 2):
        body = "\\frac{" * k + "x" + "}{y}" * k
        m = {d: measure("$\\left%s %s \\right%s$" % (d, body, d), 10) for d in ["(", "|", "\\|"]}
        # Each at least TeX's height; the font's pieces set how far beyond.
        assert m["|"][1] + m["|"][2] == pytest.approx(m["("][1] + m["("][2], rel=0.25)
        assert m["\\|"][1] + m["\\|"][2] == pytest.approx(m["|"][1] + m["|"][2], rel=0.25)
        heights.append(m["|"][1] + m["|"][2])
    assert heights == sorted(heights) and heights[-1] > 4 * heights[0]


def contours(f, glyph):
    from fontTools.pens.recordingPen import RecordingPen

    pen = RecordingPen()
    f.glyphs[glyph].draw(pen)
    return sum(1 for op, _ in pen.value if op == "moveTo")


@pytest.mark.parametrize("fontset, path, ch", [("stix", STIX, "|"), ("stix", STIX, "\u2016"), ("stix", STIX, "("),
                                               ("sans", FIRA, "("), ("sans", FIRA, "{")])
def test_assembly_reaches_the_request_with_overlapping_parts(fontset, path, ch):
    qb.set_mathtext_fontset(fontset)
    f = face(path)
    asm = f.construction(ch).GlyphAssembly
    parts = asm.PartRecords
    overlap = f.math.MathVariants.MinConnectorOverlap
    body = "\\frac{" * 14 + "x" + "}{y}" * 14
    _, a, d = measure("$" + body + "$", SIZE)
    needed = tex_delimiter(a, d, f.const("AxisHeight"), SIZE) / f.scale()  # font units
    name = {"|": "|", "\u2016": "\\|", "(": "(", "{": "\\{"}[ch]
    n = Nodes("$\\left" + name + body + "\\right.$", size=SIZE, y=50)
    x0, y0, x1, y1 = ink(n.items[0])
    height = (y1 - y0) / f.scale()
    assert height >= needed - 2

    # The glyph count tells how often the extenders repeat; the ink height
    # then says how much the joints overlap in all.
    count = subpaths(n.svg, 0)
    per_part = {p.glyph: contours(f, p.glyph) for p in parts}
    fixed = [p for p in parts if not p.PartFlags & 1]
    ext = [p for p in parts if p.PartFlags & 1]
    reps = (count - sum(per_part[p.glyph] for p in fixed)) // sum(per_part[p.glyph] for p in ext)
    assert reps >= 1
    seq = [p for p in parts for _ in range(reps if p.PartFlags & 1 else 1)]
    first, last = seq[0], seq[-1]
    bottom = f.bounds(first.glyph)[1]
    top = f.bounds(last.glyph)[3]
    advances = sum(p.FullAdvance for p in seq[:-1])
    total_overlap = advances + top - bottom - height
    joints = len(seq) - 1
    most = sum(min(a.EndConnectorLength, b.StartConnectorLength) for a, b in zip(seq, seq[1:]))
    assert overlap * joints - 2 <= total_overlap <= most + 2
    # One repetition fewer could not have reached the request.
    if reps > 1:
        shorter = [p for p in parts for _ in range(reps - 1 if p.PartFlags & 1 else 1)]
        longest = sum(p.FullAdvance for p in shorter) - overlap * (len(shorter) - 1)
        assert longest < needed + 1


def test_middle_grows_with_the_whole_body():
    qb.set_mathtext_fontset("stix")
    n = Nodes("$\\left\\{ x \\middle| \\frac{\\frac{a}{b}}{c} \\right\\}$", size=SIZE, y=50)
    outlines = [p for p in n.paths if not (len(p[1]) == 4)]
    # Both braces and the middle bar are grown shapes of about one height.
    assert len(outlines) == 3
    spans = [ink(p)[3] - ink(p)[1] for p in outlines]
    assert min(spans) > 0.85 * max(spans)
    assert spans[1] > 1.5 * measure("$|$", SIZE)[1]
    # Without \left, \middle still draws its delimiter.
    assert [t[4] for t in Nodes("$a \\middle| b$").texts] == ["\U0001d44e", "|", "\U0001d44f"]


@pytest.mark.parametrize("fontset, path", [("stix", STIX), ("sans", FIRA)])
@pytest.mark.parametrize("cmd, factor", [("big", 1), ("Big", 1.5), ("bigg", 2), ("Bigg", 2.5)])
def test_big_delimiter_sizes(fontset, path, cmd, factor):
    # amsmath: a delimiter around an empty box factor x 1.2 x the height of
    # "(" tall, centred on the axis; the box keeps that height.
    qb.set_mathtext_fontset(fontset)
    f = face(path)
    s = f.scale()
    paren = f.bounds(f.cmap[ord("(")])
    box = factor * 1.2 * (paren[3] - paren[1]) * s
    needed = max(0.901 * box, box - 0.5 * SIZE)
    records = f.construction("(").MathGlyphVariantRecord
    chosen = next(r for r in records if r.AdvanceMeasurement * s >= needed)
    y0, y1 = f.bounds(chosen.VariantGlyph)[1], f.bounds(chosen.VariantGlyph)[3]
    _, a, d = measure("$\\%s($" % cmd, SIZE)
    axis = f.const("AxisHeight")
    assert a == pytest.approx(max(axis + box / 2, axis + (y1 - y0) * s / 2), abs=0.02)
    assert a + d == pytest.approx(max(box, (y1 - y0) * s), abs=0.02)
    for form in "lrm":
        assert measure("$\\%s%s($" % (cmd, form), SIZE)[1:] == pytest.approx((a, d), abs=1e-4)


@pytest.mark.parametrize("label, spaced", [("$a\\bigl( b$", False), ("$a\\bigm| b$", True), ("$a\\big| b$", False)])
def test_big_forms_take_their_class(label, spaced):
    plain = measure(label.replace("\\bigl", "\\big").replace("\\bigm", "\\big"), 10)[0]
    assert (measure(label, 10)[0] > plain + 1) == spaced


def test_vertical_bar_names():
    qb.set_mathtext_fontset("stix")
    for label, text in [("$\\lvert$", "|"), ("$\\rvert$", "|"), ("$\\lVert$", "\u2016"), ("$\\rVert$", "\u2016"),
                        ("$\\left\\lVert x \\right\\rVert$", "\u2016")]:
        assert Nodes(label).texts[0][4] == text
    assert qb.Scene(1, 1).math_unknown_commands(
        "$\\lvert\\rvert\\lVert\\rVert\\big(\\Bigr)\\biggm|\\Biggl[\\middle|\\overbrace{x}\\underbrace{x}"
        "\\xrightarrow{a}\\xleftarrow[b]{}\\mathring{a}\\overrightarrow{a}\\overleftarrow{a}\\underline{a}$", 10,
        "body") == []


# ---- accents ----

# Letters no taller than flattenedAccentBaseHeight, so the accents keep their own glyphs.
LETTERS = {"x": "\U0001d465", "v": "\U0001d463", "\\alpha": "\U0001d6fc", "\\mathrm{a}": "a"}
ACCENTS = {"hat": "\u0302", "tilde": "\u0303", "vec": "\u20d7", "dot": "\u0307", "ddot": "\u0308",
           "check": "\u030c", "breve": "\u0306", "acute": "\u0301", "grave": "\u0300", "bar": "\u0304",
           "mathring": "\u030a"}


@pytest.mark.parametrize("accent", sorted(ACCENTS))
@pytest.mark.parametrize("letter", sorted(LETTERS))
def test_accent_glyph_placed_by_attachments(accent, letter):
    # The accent's attachment point over the letter's, lowered by the
    # letter's height as far as accentBaseHeight allows.
    qb.set_mathtext_fontset("stix")
    f = face(STIX)
    h = f.bounds(f.cmap[ord(LETTERS[letter])])[3] * f.scale()
    assert h <= f.const("FlattenedAccentBaseHeight")
    n = Nodes("$\\%s{%s}$" % (accent, letter), size=SIZE, x=10, y=50)
    base, mark = n.text(LETTERS[letter]), n.text(ACCENTS[accent])
    dx = f.top_accent(LETTERS[letter]) - f.top_accent(ACCENTS[accent])
    assert mark[1] == pytest.approx(base[1] + dx, abs=2e-3)
    rise = h - min(h, f.const("AccentBaseHeight"))
    assert mark[2] == pytest.approx(50 - rise, abs=2e-3)
    _, ascent, _ = measure("$\\%s{%s}$" % (accent, letter), SIZE)
    top = f.bounds(f.cmap[ord(ACCENTS[accent])])[3] * f.scale()
    assert ascent == pytest.approx(max(h, rise + top), abs=2e-3)


def test_flattened_accent_over_tall_bases():
    qb.set_mathtext_fontset("stix")
    f = face(STIX)
    tall = f.bounds(f.cmap[ord("\U0001d434")])[3] * f.scale()  # italic A
    assert tall > f.const("FlattenedAccentBaseHeight")
    n = Nodes("$\\hat{A}$", size=SIZE, y=50)
    # The flattened hat has no character: it is an outline above the letter.
    assert [t[4] for t in n.texts] == ["\U0001d434"]
    (mark,) = n.paths
    plain = f.bounds(f.cmap[0x302])
    flat_height = ink(mark)[3] - ink(mark)[1]
    assert flat_height < (plain[3] - plain[1]) * f.scale()
    assert ink(mark)[3] < 50 - tall + 0.5


@pytest.mark.parametrize(
    "fontset, label, dotless",
    [("stix", "$\\hat{i}$", "\U0001d6a4"), ("stix", "$\\vec{j}$", "\U0001d6a5"), ("stix", "$\\hat{\\mathrm{i}}$", "\u0131"),
     ("sans", "$\\hat{i}$", "\u0131"), ("sans", "$\\tilde{j}$", "\u0237")],
)
def test_dotless_letters_under_accents(fontset, label, dotless):
    qb.set_mathtext_fontset(fontset)
    texts = [t[4] for t in Nodes(label).texts]
    assert texts[0] == dotless
    # Without the dot the base is lower, so the accent sits lower too.
    assert measure(label, 10)[1] < measure(label.replace("i}", "l}").replace("j}", "l}"), 10)[1] + 1


def test_accent_over_a_face_without_attachments():
    # Under "sans" the letters come from the body face, which has no MATH
    # table: the accent goes over the middle of the letter's ink top.
    n = Nodes("$\\hat{x} \\hat{M}$", size=SIZE, y=50)
    x, M = n.texts[0], n.texts[2]
    for base, mark in [(x, n.texts[1]), (M, n.texts[3])]:
        assert mark[4] == "\u0302"
        assert base[1] < mark[1] < base[1] + measure("$" + base[4] + "$", SIZE)[0] + 6


@pytest.mark.parametrize("fontset", ["stix", "sans"])
@pytest.mark.parametrize("accent", ["widehat", "widetilde", "overrightarrow", "overleftarrow"])
def test_wide_accents_span_their_base(fontset, accent):
    qb.set_mathtext_fontset(fontset)
    for base in ["xyzxyzxyz", "abcdefghijklmnop"]:
        w = measure("$" + base + "$", SIZE)[0]
        n = Nodes("$\\%s{%s}$" % (accent, base), size=SIZE, x=0, y=50)
        (mark,) = n.paths
        x0, _, x1, y1 = ink(mark)
        # The widest form not wider than the base, or an assembly as wide.
        assert x1 - x0 <= w + 0.1
        if accent.startswith("wide"):
            f = face(STIX)  # the "sans" face lends STIX Two Math's wide forms
            widest = f.construction("\u0302" if accent == "widehat" else "\u0303", False).MathGlyphVariantRecord[-1]
            b = f.bounds(widest.VariantGlyph)
            assert x1 - x0 >= min(0.6 * w, (b[2] - b[0]) * f.scale() - 0.1)
        else:
            assert x1 - x0 > 0.85 * w
        assert y1 < 50 - measure("$" + base + "$", SIZE)[1] + 0.5 * SIZE


def test_narrow_wide_accent_keeps_the_math_face_glyph():
    # Fira Math has no wide forms: a base the size of its own hat keeps it.
    assert [t[4] for t in Nodes("$\\widehat{x}$").texts] == ["x", "\u0302"]


@pytest.mark.parametrize("fontset, path", [("stix", STIX), ("sans", FIRA)])
def test_overline_and_underline_from_the_bar_constants(fontset, path):
    qb.set_mathtext_fontset(fontset)
    f = face(path)
    _, a, d = measure("$x+y$", SIZE)
    n = Nodes("$\\overline{x+y}$", size=SIZE, y=50)
    (rule,) = n.paths
    x0, y0, x1, y1 = ink(rule)
    assert y1 - y0 == pytest.approx(f.const("OverbarRuleThickness"), abs=2e-3)
    assert 50 - y1 == pytest.approx(a + f.const("OverbarVerticalGap"), abs=2e-3)
    assert measure("$\\overline{x+y}$", SIZE)[1] == pytest.approx(
        a + f.const("OverbarVerticalGap") + f.const("OverbarRuleThickness") + f.const("OverbarExtraAscender"), abs=2e-3)
    n = Nodes("$\\underline{x+y}$", size=SIZE, y=50)
    (rule,) = n.paths
    x0, y0, x1, y1 = ink(rule)
    assert y1 - y0 == pytest.approx(f.const("UnderbarRuleThickness"), abs=2e-3)
    assert y0 - 50 == pytest.approx(d + f.const("UnderbarVerticalGap"), abs=2e-3)
    assert x1 - x0 == pytest.approx(measure("$x+y$", SIZE)[0], abs=2e-3)


# ---- horizontal constructions ----


@pytest.mark.parametrize("fontset", ["stix", "sans"])
@pytest.mark.parametrize("brace", ["overbrace", "underbrace"])
@pytest.mark.parametrize("body", ["a+b", "a+b+c+d+e+f+g+h"])
def test_braces_span_their_base_with_scripts_as_limits(fontset, brace, body):
    qb.set_mathtext_fontset(fontset)
    w, a, d = measure("$" + body + "$", SIZE)
    n = Nodes("$\\%s{%s}$" % (brace, body), size=SIZE, x=0, y=50)
    (shape,) = n.paths
    x0, y0, x1, y1 = ink(shape)
    assert -0.05 <= x0 and x1 <= w + 0.05
    assert x1 - x0 > (0.6 if len(body) < 4 else 0.9) * w
    if brace == "overbrace":
        assert y1 <= 50 - a + 0.2 * SIZE and y0 < 50 - a
    else:
        assert y0 >= 50 + d - 0.01
    # A script goes above an overbrace (below an underbrace), centred.
    script = "^" if brace == "overbrace" else "_"
    m = Nodes("$\\%s{%s}%s{n}$" % (brace, body, script), size=SIZE, x=0, y=50)
    nn = m.text("\U0001d45b" if fontset == "stix" else "n")
    if brace == "overbrace":
        assert nn[2] < y0
    else:
        assert nn[2] > y1
    assert nn[1] == pytest.approx((w - measure("$_n$", SIZE)[0] + measure("$_{}$", SIZE)[0]) / 2, abs=0.6 * SIZE)


def test_brace_over_a_narrow_base_is_its_own_glyph():
    assert sorted(t[4] for t in Nodes("$\\overbrace{x}$").texts) == ["x", "\u23de"]


@pytest.mark.parametrize("fontset", ["stix", "sans"])
@pytest.mark.parametrize("arrow", ["xrightarrow", "xleftarrow"])
def test_extensible_arrows_grow_with_their_labels(fontset, arrow):
    qb.set_mathtext_fontset(fontset)
    short = measure("$\\%s{}$" % arrow, SIZE)[0]
    label = "f_{\\theta}(x, y, z)"
    wide = measure("$\\%s{%s}$" % (arrow, label), SIZE)
    script = measure("$x^{%s}$" % label, SIZE)[0] - measure("$x^{}$", SIZE)[0]
    assert wide[0] >= script + 14 * 0.7 * SIZE / 18 - 0.1
    assert wide[0] > short
    both = measure("$\\%s[%s]{a}$" % (arrow, label), SIZE)
    assert both[0] == pytest.approx(wide[0], abs=1e-3)
    assert both[2] > wide[2] + 0.3 * SIZE  # the optional label goes below
    # The head is the arrow's own glyph, as text; a minus sign and a bar make
    # the rest of the length.
    n = Nodes("$\\%s{%s}$" % (arrow, label), size=SIZE, x=0, y=50)
    head = n.text("\u2192" if arrow == "xrightarrow" else "\u2190")
    head_width = measure("$" + head[4] + "$", SIZE)[0]
    x0 = min(ink(p)[0] for p in n.paths)
    x1 = max(ink(p)[2] for p in n.paths)
    assert min(x0, head[1]) >= -0.01
    assert max(x1, head[1] + head_width) >= script + 14 * 0.7 * SIZE / 18 - 0.1 * SIZE  # side bearings
    assert x1 - x0 >= script + 14 * 0.7 * SIZE / 18 - head_width


def test_extensible_arrow_is_a_relation():
    assert measure("$a\\xrightarrow{f}b$", 10)[0] > measure("$a{\\xrightarrow{f}}b$", 10)[0] + 1


# ---- output formats ----


def test_grown_glyphs_and_accents_in_every_format(tmp_path):
    qb.set_mathtext_fontset("stix")
    scene = qb.Scene(300, 120)
    label = "$\\hat{x} + \\left\\| \\frac{\\frac{a}{b}}{\\frac{c}{d}} \\right\\| + \\widehat{xyzw}$"
    scene.add_math(10, 60, label, 14)
    svg = scene.to_svg()
    body = svg.split("</defs>", 1)[-1]
    texts = [m for m in re.findall(r"<text [^>]*>(.*?)</text>", body)]
    # Accent glyphs that map to a character stay text; grown forms, having
    # none, are outlines.
    assert "\u0302" in texts and "\U0001d465" in texts
    assert body.count("<path") >= 3
    page = PdfReader(io.BytesIO(scene.to_pdf())).pages[0]
    text = page.extract_text()
    assert "\u0302" in text and "\U0001d465" in text
    png = scene.to_png()
    assert png[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("label", [
    "$\\left(" + "\\frac{" * 40 + "x" + "}{y}" * 40 + "\\right)$",
    "$\\overbrace{" + "x+" * 3000 + "x}$",
    "$\\xrightarrow{" + "x" * 3000 + "}$",
    "$\\widehat{" + "x" * 3000 + "}$",
    "$\\left| \\middle| \\middle\\| \\right.$",
    "$\\big \\Big. \\bigg\\foo \\middle$",
])
def test_huge_and_odd_growth_never_raises(label):
    s = qb.Scene(100, 100)
    s.add_math(0, 50, label, 10)
    s.to_svg()
    w, a, d = s.measure_math(label, 10, "body")
    assert w >= 0 and a >= 0 and d >= 0


@pytest.mark.parametrize("base", ["H", "x", "f", "\\theta"])
def test_accent_keeps_the_width_and_italic_correction_of_its_character(base):
    # An accented letter is as wide as the letter, before another atom too.
    qb.set_mathtext_fontset("stix")
    for accent in ["hat", "tilde", "vec", "bar"]:
        for after in ["", "\\psi", "x"]:
            assert measure("$\\%s{%s} %s$" % (accent, base, after), 10)[0] == pytest.approx(
                measure("$%s %s$" % (base, after), 10)[0], abs=1e-3)


@pytest.mark.parametrize("fontset, path", [("stix", STIX), ("sans", FIRA)])
@pytest.mark.parametrize("depth", [1, 4, 14])
def test_radical_sign_grows_past_its_variants(fontset, path, depth):
    # The sign covers the radicand, the gap and the rule however tall the
    # radicand: size variants first, then the sign's glyph assembly.
    qb.set_mathtext_fontset(fontset)
    f = face(path)
    body = "\\frac{" * depth + "x" + "}{y}" * depth
    _, a, d = measure("$" + body + "$", SIZE)
    needed = a + d + f.const("RadicalVerticalGap") + f.const("RadicalRuleThickness")
    n = Nodes("$\\sqrt{" + body + "}$", size=SIZE, y=50)
    sign = n.items[0]
    if sign[0] == "text":
        assert sign[4] == "\u221a"
        glyph = f.cmap[0x221A]
        height = (f.bounds(glyph)[3] - f.bounds(glyph)[1]) * f.scale()
    else:
        height = ink(sign)[3] - ink(sign)[1]
    assert height >= needed - 0.05
    if depth == 14:
        biggest = f.construction("\u221a").MathGlyphVariantRecord[-1].AdvanceMeasurement * f.scale()
        assert height > biggest


def test_accent_and_brace_bases_are_cramped_an_underline_base_is_not():
    # A cramped superscript sits lower (superscriptShiftUpCramped).
    qb.set_mathtext_fontset("stix")
    f = face(STIX)
    assert f.const("SuperscriptShiftUpCramped") < f.const("SuperscriptShiftUp")
    plain = measure("$x^2$", 10)[1]
    assert measure("$\\underline{x^2}$", 10)[1] == pytest.approx(plain, abs=1e-4)
    assert measure("$\\underbrace{x^2}$", 10)[1] < plain - 0.3
    assert measure("$\\overline{x^2}$", 10)[1] < plain + sum(
        f.const(k, 10) for k in ["OverbarVerticalGap", "OverbarRuleThickness", "OverbarExtraAscender"]) - 0.3
