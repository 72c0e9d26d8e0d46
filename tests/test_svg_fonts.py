"""Faces embedded in SVG documents: each face the text uses once, subset to
what renders the document's text, so that a browser shaping each text
element again with the subset gets the glyphs and positions the whole face
gives.

The whole face of each embedded subset is found by its PostScript name among
the built-in files and the session's test fonts (conftest.py); of two files
with one name (the built-in symbol subset of DejaVu Sans and the whole face),
the one holding every character of the subset.
"""

import html
import io
import json
import shutil
import subprocess
import threading
from pathlib import Path

import pytest
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.ttLib import TTFont

import _quorbane_core as qb
from conftest import TEST_FONT_DIR, postscript_name, svg_fonts, svg_texts

DATA = Path(__file__).resolve().parent.parent / "src" / "fonts" / "data"

pytestmark = pytest.mark.usefixtures("default_font_settings")


def _whole_faces():
    found = {}
    for path in sorted(DATA.glob("*.[ot]tf")) + sorted(TEST_FONT_DIR.glob("*.ttf")):
        try:
            found.setdefault(postscript_name(path.read_bytes()), []).append(path)
        except Exception:  # the session's damaged files
            pass
    return found


WHOLE = _whole_faces()


def whole_face_of(sub):
    for path in WHOLE[postscript_name(sub.data)]:
        whole = Face(path.read_bytes())
        if set(sub.cmap) <= set(whole.cmap):
            return path, whole
    raise AssertionError("no whole face for " + postscript_name(sub.data))


WATCH = "\u231a"  # only Noto Sans Symbols2 has it among the test faces
FORMULA = (r"$\left( \frac{a^2}{\sqrt{b_1}} \right) + \sum_{i=0}^{n} \int_0^\infty e^{-x^2} \,dx"
           r" \neq \mathbb{R}, \hat{\alpha} \leq \mathcal{L}$")


def text_scene(s):
    s.add_text(5, 20, "Hello, World: office AV fi 0.5 \u22121e-3", 10)
    s.add_text(5, 40, "Tick label 2024", 12, font="body-bold")
    s.add_text(5, 60, "amplitude A(t) / A\u2080", 11, font="body-italic")


def fallback_scene(s):
    s.add_text(5, 20, "A(t) \u2248 exp(\u2212t/4) \u00b7 cos 2t   " + WATCH + " \u2654 \u2609 \u2713", 10)
    s.add_text(5, 40, "ab " + WATCH + " cd", 10)


def math_scene(fontset):
    def draw(s):
        qb.set_mathtext_fontset(fontset)
        s.add_math(5, 40, FORMULA, 14)
        s.add_math(5, 80, r"Rate $\dot{m} = 3 \times 10^{-4}$ kg/s, $\begin{pmatrix} a & b \\ c & d \end{pmatrix}$", 12)
    return draw


SCENES = [("text", text_scene), ("fallback", fallback_scene), ("math stix", math_scene("stix")),
          ("math sans", math_scene("sans"))]


def document(draw):
    s = qb.Scene(400, 120)
    draw(s)
    return s.to_svg()


def shape(font_path, lines, work):
    """(glyph id, x offset, y offset, x advance) of each line shaped by hb-shape."""
    text = work / "lines.txt"
    text.write_text("\n".join(lines) + "\n", encoding="utf-8")
    out = subprocess.run(["hb-shape", "--no-glyph-names", "-O", "json", f"--text-file={text}", str(font_path)],
                         capture_output=True, text=True, check=True).stdout
    return [[(g["g"], g["dx"], g["dy"], g["ax"]) for g in json.loads(line)] for line in out.splitlines()]


class Face:
    """A parsed font file: glyphs drawn as outlines with their advances."""

    def __init__(self, data):
        self.data = data
        self.font = TTFont(io.BytesIO(data))
        self.cmap = self.font.getBestCmap() or {}
        self.order = self.font.getGlyphOrder()
        self.glyphs = self.font.getGlyphSet()
        self.num_glyphs = self.font["maxp"].numGlyphs

    def drawn(self, gid):
        name = self.order[gid]
        pen = DecomposingRecordingPen(self.glyphs)
        self.glyphs[name].draw(pen)
        return self.font["hmtx"][name][0], pen.value

    def glyph_of(self, cp):
        return self.drawn(self.order.index(self.cmap[cp])) if cp in self.cmap else None


def texts_by_family(svg):
    by_family = {}
    for _, _, family, _, text in svg_texts(svg):
        by_family.setdefault(family, []).append(html.unescape(text))
    return by_family


@pytest.mark.parametrize("name, draw", SCENES, ids=[s[0] for s in SCENES])
def test_subsets_render_the_text_as_the_whole_faces_do(name, draw, tmp_path):
    svg = document(draw)
    fonts = svg_fonts(svg)
    # One rule per face, and every text element names one of them.
    assert svg.count("@font-face") == len(fonts)
    names = [postscript_name(data) for data in fonts.values()]
    assert len(set(names)) == len(names)
    by_family = texts_by_family(svg)
    assert set(by_family) <= set(fonts)
    for family, data in fonts.items():
        sub = Face(data)
        whole_path, whole = whole_face_of(sub)
        texts = by_family.get(family, [])
        # Every character maps to the glyph the whole face maps it to.
        for cp in {ord(c) for t in texts for c in t}:
            assert sub.glyph_of(cp) == whole.glyph_of(cp), (family, hex(cp))
        # Far fewer glyphs than the whole face holds (the hinter's reference
        # letters included).
        assert sub.num_glyphs <= 4 * len({c for t in texts for c in t}) + 80 < whole.num_glyphs
        if not shutil.which("hb-shape") or not texts:
            continue
        sub_path = tmp_path / f"{family}.otf"
        sub_path.write_bytes(data)
        # Shaping each text element with the subset gives the whole face's
        # glyphs at the whole face's offsets and advances.
        for text, got, want in zip(texts, shape(sub_path, texts, tmp_path), shape(whole_path, texts, tmp_path)):
            assert [g[1:] for g in got] == [g[1:] for g in want], text
            assert [sub.drawn(g[0]) for g in got] == [whole.drawn(g[0]) for g in want], text


LATIN_REFERENCE = set("THEZOCQSLUfijkdbhuvxzoescnrpqgjyoO0")
GREEK_REFERENCE = set("\u0393\u0392\u0395\u0396\u0398\u039f\u03a9\u03b1\u03b5\u03b9\u03bf\u03c0")


@pytest.mark.parametrize("text, font, reference", [
    ("Blues", "body", LATIN_REFERENCE),
    ("\u03b1\u03b2", "body", GREEK_REFERENCE),
    (WATCH, "body", set()),  # a symbol alone: no script to measure
    ("x", "math", set()),  # CFF outlines are hinted from their own hints
])
def test_truetype_subsets_keep_the_letters_the_hinter_measures(text, font, reference):
    # FreeType's automatic hinter measures a script's heights on reference
    # letters; without them small text in a browser is hinted differently.
    s = qb.Scene(100, 20)
    s.add_text(0, 10, text, 10, font=font)
    (data,) = svg_fonts(s.to_svg()).values()
    sub = Face(data)
    _, whole = whole_face_of(sub)
    have = {chr(cp) for cp in whole.cmap}
    got = {chr(cp) for cp in sub.cmap}
    assert (set(text) | reference) & have <= got
    if not reference:
        assert got == set(text) & have


def test_math_draws_size_variants_as_shapes_and_characters_as_text():
    # A growing delimiter's size variant has no character: it is a path, and
    # every text element's characters are in the subset.
    svg = document(math_scene("stix"))
    assert "<path" in svg.split("</defs>", 1)[1]
    fonts = {family: Face(data) for family, data in svg_fonts(svg).items()}
    for family, texts in texts_by_family(svg).items():
        assert all(ord(c) in fonts[family].cmap for t in texts for c in t if not c.isspace()), texts


def test_empty_text_embeds_its_face_without_glyphs():
    s = qb.Scene(10, 10)
    s.add_text(0, 0, "", 10)
    (data,) = svg_fonts(s.to_svg()).values()
    assert Face(data).num_glyphs == 1  # .notdef only


def test_documents_repeat_byte_for_byte():
    first = document(text_scene)
    assert document(text_scene) == first
    # Many other subsets in between push the first out of the kept subsets:
    # made again, it is the same.
    for k in range(40):
        document(lambda s: s.add_text(0, 20, f"label {k} " + chr(0x41 + k), 10))
    assert document(text_scene) == first


def test_documents_made_on_many_threads_are_those_made_on_one():
    labels = [f"thread {k}: " + "".join(chr(0x61 + (k + j) % 26) for j in range(12)) for k in range(16)]
    scenes = []
    for label in labels:
        s = qb.Scene(200, 40)
        s.add_text(0, 20, label, 10)
        s.add_text(0, 30, label.upper(), 8, font="body-bold")
        scenes.append(s)
    results = [None] * len(scenes)

    def work(k):
        for _ in range(5):
            results[k] = scenes[k].to_svg()

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(scenes))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [s.to_svg() for s in scenes]


def test_a_face_of_a_collection_is_embedded_alone(tmp_path):
    # The body face is the second face of a collection: the document embeds
    # that face, not the collection (whose first face a browser would take).
    import os
    import sys

    from fontTools.ttLib.ttCollection import TTCollection

    folder = tmp_path / "fonts"
    folder.mkdir()
    collection = TTCollection()
    collection.fonts = [TTFont(DATA / "DejaVuSans-Symbols.ttf"), TTFont(TEST_FONT_DIR / "NotoSansMath-Regular.ttf")]
    collection.save(folder / "two.ttc")
    conf = tmp_path / "fonts.conf"
    conf.write_text(f"<fontconfig><dir>{folder}</dir><cachedir>{tmp_path / 'cache'}</cachedir></fontconfig>")
    code = (
        "import _quorbane_core as qb\n"
        "qb.set_sans_serif(['Noto Sans Math'])\n"
        "s = qb.Scene(100, 20)\n"
        "s.add_text(0, 10, 'x + y', 10)\n"
        "print(qb.resolved_font_name())\n"
        "print(s.to_svg())\n"
    )
    r = subprocess.run([sys.executable, "-c", code], env=dict(os.environ, FONTCONFIG_FILE=str(conf)),
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    family, svg = r.stdout.split("\n", 1)
    assert family == "Noto Sans Math"
    (data,) = svg_fonts(svg).values()
    assert data[:4] != b"ttcf" and postscript_name(data) == "NotoSansMath-Regular"
    whole = Face((TEST_FONT_DIR / "NotoSansMath-Regular.ttf").read_bytes())
    assert all(Face(data).glyph_of(ord(c)) == whole.glyph_of(ord(c)) for c in "x+y ")
