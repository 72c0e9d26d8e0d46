"""Fonts and text: built-in faces, host resolution, selectors, shaping,
fallback runs, metrics, and text in SVG output.

The session's fontconfig configuration (conftest.py) holds DejaVu Sans, Noto
Sans Symbols2, Noto Sans Math and two damaged files, and no Arial, Helvetica
or Liberation Sans, so the body face is the built-in Liberation Sans.
"""

import math
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import _quorbane_core as qb
from conftest import (GARBAGE_NAME, TEST_FONT_DIR, TRUNCATED_NAME, decode_png, postscript_name, svg_fonts,
                      svg_texts)

DATA = Path(__file__).resolve().parent.parent / "src" / "fonts" / "data"
LIBERATION = {
    "regular": DATA / "LiberationSans-Regular.ttf",
    "bold": DATA / "LiberationSans-Bold.ttf",
    "italic": DATA / "LiberationSans-Italic.ttf",
    "bolditalic": DATA / "LiberationSans-BoldItalic.ttf",
}
FIRA = DATA / "FiraMath-Regular.otf"
STIX = DATA / "STIXTwoMath-Regular.otf"

WATCH = "\u231a"  # only Noto Sans Symbols2 has it among the test faces
ARC = "\u2312"  # only Noto Sans Symbols has it, and that file is truncated
NOWHERE = "\U000f0000"  # private use: no face has it


# Every test starts and ends with the default font settings, whatever it changes.
pytestmark = pytest.mark.usefixtures("default_font_settings")


def faces_of_text(scene_text, font="body"):
    """The PostScript names of the faces the SVG text elements of `scene_text` use."""
    s = qb.Scene(100, 50)
    s.add_text(0, 20, scene_text, 10, font=font)
    svg = s.to_svg()
    fonts = svg_fonts(svg)
    texts = svg_texts(svg)
    return [postscript_name(fonts[t[2]]) for t in texts]


def name_of(path):
    return postscript_name(path.read_bytes())


# ---- resolution and settings ----


def test_sans_serif_list_round_trip():
    assert qb.get_sans_serif() == ["Arial", "Helvetica", "Liberation Sans"]
    qb.set_sans_serif(("X", "Y", "X"))
    assert qb.get_sans_serif() == ["X", "Y", "X"]
    qb.set_sans_serif([])
    assert qb.get_sans_serif() == ["Arial", "Helvetica", "Liberation Sans"]


def test_set_sans_serif_refuses_a_string():
    with pytest.raises(TypeError, match="^argument 'families': "):
        qb.set_sans_serif("DejaVu Sans")
    assert qb.get_sans_serif() == ["Arial", "Helvetica", "Liberation Sans"]


def test_host_without_arial_resolves_to_builtin_liberation():
    assert qb.resolved_font_name() == "Liberation Sans"
    assert qb.resolved_font_variants() == [
        ("body", "LiberationSans-Regular"),
        ("body-bold", "LiberationSans-Bold"),
        ("body-italic", "LiberationSans-Italic"),
        ("body-bolditalic", "LiberationSans-BoldItalic"),
    ]
    body = qb.body_font_bytes()
    assert body == LIBERATION["regular"].read_bytes()


def test_css_matching_picks_oblique_for_italic_and_skips_condensed_and_light():
    qb.set_sans_serif(["Arial", "dejavu  sans"])  # case and blanks do not count
    assert qb.resolved_font_name() == "DejaVu Sans"
    assert qb.resolved_font_variants() == [
        ("body", "DejaVuSans"),
        ("body-bold", "DejaVuSans-Bold"),
        ("body-italic", "DejaVuSans-Oblique"),
        ("body-bolditalic", "DejaVuSans-BoldOblique"),
    ]
    assert qb.body_font_bytes() == (TEST_FONT_DIR / "DejaVuSans.ttf").read_bytes()


def test_family_with_only_a_regular_face():
    qb.set_sans_serif(["Noto Sans Math"])
    names = {name for _, name in qb.resolved_font_variants()}
    assert names == {"NotoSansMath-Regular"}


def test_set_sans_serif_discards_the_cache():
    assert qb.resolved_font_name() == "Liberation Sans"
    qb.set_sans_serif(["DejaVu Sans"])
    assert qb.resolved_font_name() == "DejaVu Sans"
    qb.set_sans_serif(["Nothing Like This", "Noto Sans Math"])
    assert qb.resolved_font_name() == "Noto Sans Math"
    qb.set_sans_serif(["Nothing Like This"])
    assert qb.resolved_font_name() == "Liberation Sans"


def _fc_family(path):
    if shutil.which("fc-list") is None:
        pytest.skip("fc-list not installed")
    out = subprocess.run(["fc-list", "--format=%{file}\t%{family[0]}\n"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        f, _, fam = line.partition("\t")
        if Path(f) == path:
            return fam
    return None


def test_damaged_font_files_are_skipped():
    fam = _fc_family(TEST_FONT_DIR / TRUNCATED_NAME)
    assert fam, "the truncated file should be listed by the host configuration"
    qb.set_sans_serif([fam, "Broken", GARBAGE_NAME])
    assert qb.resolved_font_name() == "Liberation Sans"
    s = qb.Scene(100, 50)
    s.add_text(0, 20, "text" + ARC, 10)
    assert s.missing_glyphs(ARC) == [ARC]
    assert s.font_vmetrics(10) == qb.Scene(1, 1).font_vmetrics(10)


def test_vanished_font_file_is_skipped():
    qb.set_sans_serif(["DejaVu Sans"])
    path = TEST_FONT_DIR / "DejaVuSans-BoldOblique.ttf"
    saved = path.read_bytes()
    path.unlink()
    try:
        qb.set_sans_serif(["DejaVu Sans"])
        # The next best face of the family for bold italic is the oblique one.
        assert qb.resolved_font_variants()[3] == ("body-bolditalic", "DejaVuSans-Oblique")
    finally:
        path.write_bytes(saved)


def test_mathtext_fontset():
    assert qb.get_mathtext_fontset() == "sans"
    qb.set_mathtext_fontset("stix")
    assert qb.get_mathtext_fontset() == "stix"
    assert faces_of_text("x", "math") == [name_of(STIX)]
    qb.set_mathtext_fontset("sans")
    assert faces_of_text("x", "math") == [name_of(FIRA)]


@pytest.mark.parametrize(
    "name, shown",
    [("STIX", '"STIX"'), ("", '""'), ('a"b\\c\n', '"a\\"b\\\\c\\n"'), ("é", '"é"')],
)
def test_mathtext_fontset_rejects_unknown_names(name, shown):
    with pytest.raises(ValueError) as e:
        qb.set_mathtext_fontset(name)
    assert str(e.value) == f"unknown mathtext fontset {shown}; expected 'sans' or 'stix'"
    assert qb.get_mathtext_fontset() == "sans"


@pytest.mark.parametrize(
    "selector, face",
    [
        ("body", "regular"),
        ("body-bold", "bold"),
        ("body-italic", "italic"),
        ("body-bolditalic", "bolditalic"),
        ("body-oblique", "italic"),
        ("bold", "bold"),
        ("obliquebold", "bolditalic"),
        ("Body", "regular"),
        ("MATH", "regular"),
        ("serif", "regular"),
        ("body-BOLD", "regular"),
        ("", "regular"),
        ("math", "fira"),
    ],
)
def test_selectors(selector, face):
    expected = FIRA if face == "fira" else LIBERATION[face]
    assert faces_of_text("Ag", selector) == [name_of(expected)]


# ---- shaping, fallback and coverage ----


def test_covered_text_is_one_run():
    s = qb.Scene(200, 50)
    s.add_text(10, 20, "Hello, World", 12)
    (xs, ys, fam, size, text), = svg_texts(s.to_svg())
    assert text == "Hello, World" and fam == "QuorbaneFont0" and size == "12"
    assert len(xs) == len("Hello, World") and xs[0] == 10 and set(ys) == {20}
    assert xs == sorted(xs)
    width = s.measure_text("Hello, World", 12)
    assert width == pytest.approx(xs[-1] - 10 + s.measure_text("d", 12), abs=2e-3)


def test_kerning_applies():
    s = qb.Scene(1, 1)
    assert s.measure_text("AV", 100) < s.measure_text("A", 100) + s.measure_text("V", 100)


def test_fallback_runs():
    s = qb.Scene(300, 50)
    s.add_text(5, 20, "ab " + WATCH + " cd", 10)
    svg = s.to_svg()
    runs = svg_texts(svg)
    assert [r[4] for r in runs] == ["ab ", WATCH + " ", "cd"]
    fonts = svg_fonts(svg)
    assert postscript_name(fonts[runs[1][2]]) == name_of(TEST_FONT_DIR / "NotoSansSymbols2-Regular.ttf")
    assert runs[0][2] == runs[2][2] != runs[1][2]
    xs = [x for r in runs for x in r[0]]
    assert xs == sorted(xs) and len(set(xs)) == len(xs)
    assert runs[1][0][0] - 5 == pytest.approx(s.measure_text("ab ", 10), abs=1e-3)


def test_leading_spaces_stay_with_the_primary_face():
    s = qb.Scene(300, 50)
    s.add_text(0, 20, "  " + WATCH + WATCH + "  ", 10)
    assert [r[4] for r in svg_texts(s.to_svg())] == ["  ", WATCH + WATCH + "  "]


def test_uncovered_character_stays_in_the_primary_run():
    s = qb.Scene(300, 50)
    s.add_text(0, 20, "a" + NOWHERE + "b", 10)
    runs = svg_texts(s.to_svg())
    assert [r[4] for r in runs] == ["a" + NOWHERE + "b"]


@pytest.mark.parametrize(
    "text, missing",
    [
        ("", []),
        (" \t\r\n\x0b\x0c\u00a0\u2003\u3000\x00\x85", []),
        ("plain text", []),
        (WATCH + "x", []),
        ("a" + NOWHERE + "b\U000f0001" + NOWHERE + "\U000f0001", [NOWHERE, "\U000f0001"]),
        (ARC + NOWHERE + ARC, [ARC, NOWHERE]),
    ],
)
def test_missing_glyphs(text, missing):
    assert qb.Scene(1, 1).missing_glyphs(text) == missing


def test_measure_text_ignores_the_fallback_chain():
    s = qb.Scene(1, 1)
    notdef = s.measure_text(NOWHERE, 10)
    assert notdef > 0
    assert s.measure_text(WATCH, 10) == notdef
    assert s.measure_text("", 10) == 0.0


def test_measure_text_scales_with_size():
    s = qb.Scene(1, 1)
    assert s.measure_text("Tick 1.5", 20) == pytest.approx(2 * s.measure_text("Tick 1.5", 10), rel=1e-6)


# ---- metrics ----


@pytest.mark.parametrize(
    "font, size, vmetrics, decorations",
    [
        ("body", 2048, (1854, 434, 67), (67, 150, -530, 102)),
        ("body", 10, tuple(v * 10 / 2048 for v in (1854, 434, 67)), tuple(v * 10 / 2048 for v in (67, 150, -530, 102))),
        ("math", 1000, (800, 200, 0), (75, 50, -258, 49)),
    ],
)
def test_documented_metrics(font, size, vmetrics, decorations):
    s = qb.Scene(1, 1)
    assert s.font_vmetrics(size, font) == pytest.approx(vmetrics, rel=1e-6)
    assert s.text_decorations(size, font) == pytest.approx(decorations, rel=1e-6)


def test_metric_cache_survives_many_font_buffers():
    # Each re-resolution reads the host file into a new buffer: more than the
    # cache's 64 entries, and every answer stays right.
    s = qb.Scene(1, 1)
    expected = None
    for _ in range(70):
        qb.set_sans_serif(["DejaVu Sans"])
        m = s.font_vmetrics(12)
        expected = expected or m
        assert m == expected
        assert s.font_vmetrics(2048, "math") == s.font_vmetrics(2048, "math")


# ---- SVG text ----


def test_svg_font_table_and_escaping():
    s = qb.Scene(200, 100)
    s.add_text(1, 10, 'a<b>&"c\'', 10, color=(255, 0, 0, 128))
    s.begin_group(1, 0, 0, 1, 5, 5)
    s.add_text(1, 30, "again", 8.5)
    s.end_group()
    s.add_text(1, 50, "bold", 10, font="body-bold")
    svg = s.to_svg()
    assert list(svg_fonts(svg)) == ["QuorbaneFont0", "QuorbaneFont1"]
    assert svg.count("@font-face") == 2
    texts = svg_texts(svg)
    assert [t[2] for t in texts] == ["QuorbaneFont0", "QuorbaneFont0", "QuorbaneFont1"]
    assert texts[0][4] == "a&lt;b&gt;&amp;&quot;c'"
    assert texts[1][3] == "8.5"
    assert 'fill="#ff0000" opacity="0.502" xml:space="preserve">' in svg
    assert 'fill="#000000" xml:space="preserve">again' in svg


def test_empty_text_adds_a_node_without_elements():
    s = qb.Scene(10, 10)
    s.add_text(0, 0, "", 10)
    svg = s.to_svg()
    assert "<text" not in svg and "@font-face" in svg


def _scaled_like(got, at_ten, size):
    """Whether every value of `got` is the value at size 10 scaled to `size`
    (NaN where that gives NaN; the metrics are single precision)."""
    want = [v * size / 10 for v in at_ten]
    return len(got) == len(want) and all(
        (math.isnan(g) and math.isnan(w)) or g == pytest.approx(w, rel=1e-6) for g, w in zip(got, want))


@pytest.mark.parametrize("size, written", [
    (0.0, "0"), (-5.0, "-5"), (float("nan"), "NaN"), (float("inf"), "inf"),
    (1e30, "1000000015047466219876688855040"),
])
def test_odd_sizes_do_not_fail(size, written):
    # Sizes are stored as given: metrics scale with them, the SVG writes them
    # as 32-bit values, and the fallback run stays a run of its own.
    s = qb.Scene(10, 10)
    s.add_text(0, 0, "x" + WATCH, size)
    assert _scaled_like([s.measure_text("x", size)], [s.measure_text("x", 10)], size)
    assert _scaled_like(s.font_vmetrics(size), s.font_vmetrics(10), size)
    runs = svg_texts(s.to_svg())
    assert [(t[3], t[4]) for t in runs] == [(written, "x"), (written, WATCH)]
    assert runs[0][2] != runs[1][2]


def test_argument_errors_change_nothing():
    s = qb.Scene(10, 10)
    with pytest.raises(TypeError, match="^argument 'color': "):
        s.add_text(0, 0, "x", 10, color=[0, 0, 0, 255])
    with pytest.raises(TypeError, match="^argument 'text': "):
        s.add_text(0, 0, b"x", 10)
    with pytest.raises(TypeError, match="^argument 'font': "):
        s.measure_text("x", 10, font=None)
    assert "<text" not in s.to_svg()


def test_concurrent_text_and_setting_changes():
    import threading

    errors = []

    def work(i):
        try:
            for k in range(200):
                s = qb.Scene(100, 100)
                s.add_text(0, 10, f"label {k} " + WATCH, 9, font=["body", "body-bold", "math"][k % 3])
                s.font_vmetrics(10)
                s.missing_glyphs("x" + NOWHERE)
                if i == 0 and k % 10 == 0:
                    qb.set_sans_serif(["DejaVu Sans"] if k % 20 else [])
                    qb.set_mathtext_fontset("stix" if k % 20 else "sans")
                    qb.resolved_font_variants()
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors


# ---- text in PNG ----


def _ink_runs(profile):
    """(start, end) index pairs of the runs where `profile` is set."""
    runs, start = [], None
    for i, v in enumerate(list(profile) + [False]):
        if v and start is None:
            start = i
        elif not v and start is not None:
            runs.append((start, i))
            start = None
    return runs


@pytest.mark.parametrize("group", [None, (1, 0, 0, 1, 13.25, 7.5)])
def test_png_draws_glyphs_where_svg_places_them(group):
    from fontTools.ttLib import TTFont

    font = TTFont(LIBERATION["regular"])
    upem = font["head"].unitsPerEm
    glyf = font["glyf"][font.getBestCmap()[ord("I")]]
    size, dpi = 24.0, 144.0
    scale, k = dpi / 72, size / upem

    s = qb.Scene(300, 60)
    if group:
        s.begin_group(*group)
    s.add_text(10.3, 40.7, "I  I III", size)
    if group:
        s.end_group()
    (xs, ys, _, _, _), = svg_texts(s.to_svg())
    dx, dy = (group[4], group[5]) if group else (0, 0)
    xs = [x + dx for i, x in enumerate(xs) if "I  I III"[i] == "I"]
    y = ys[0] + dy

    img = decode_png(s.to_png(dpi=dpi), "L").astype(float)
    ink = 255 - img
    cols = _ink_runs(ink.sum(axis=0) > 0.5 * 255)
    got = [sum(ink[:, c].sum() * (c + 0.5) for c in range(a, b)) / ink[:, a:b].sum() for a, b in cols]
    want = [(x + (glyf.xMin + glyf.xMax) / 2 * k) * scale for x in xs]
    assert len(got) == len(want)
    assert got == pytest.approx(want, abs=0.15)
    rows = _ink_runs(ink.sum(axis=1) > 0.5 * 255)
    assert len(rows) == 1
    top, bottom = rows[0]
    assert top == pytest.approx((y - glyf.yMax * k) * scale, abs=1)
    assert bottom == pytest.approx((y - glyf.yMin * k) * scale, abs=1)


def test_png_text_colour_and_fallback_glyphs():
    s = qb.Scene(100, 40)
    s.add_text(5, 30, WATCH, 24, color=(255, 0, 0, 255))
    img = decode_png(s.to_png(dpi=72, transparent=True))
    covered = img[..., 3] == 255
    assert covered.sum() > 50  # the fallback face's glyph, not an empty box
    assert (img[covered][:, :3] == [255, 0, 0]).all()
    s2 = qb.Scene(100, 40)
    s2.add_text(5, 30, WATCH, 24, color=(255, 0, 0, 0))
    assert not decode_png(s2.to_png(dpi=72, transparent=True))[..., 3].any()


@pytest.mark.parametrize("size", [0.0, -5.0, float("nan"), float("inf"), 1e30, 1e-30])
def test_png_odd_text_sizes_do_not_fail(size):
    s = qb.Scene(50, 50)
    s.add_text(10, 10, "Ag" + WATCH, size)
    s.add_text(float("nan"), 10, "x", 10)
    s.add_text(1e300, -1e300, "x", 10)
    ink = (decode_png(s.to_png(dpi=72))[..., :3] < 255).any(axis=-1)
    rows, cols = ink.nonzero()
    if size == -5.0:
        # Outlines scaled by a negative size turn through the anchor (10, 10):
        # the glyphs lie left of it, within a size of its baseline.
        assert ink.any()
        assert cols.max() <= 10 and rows.min() >= 10 - 5 and rows.max() <= 10 + 5
    else:
        # Nothing drawable: no ink anywhere, from the odd sizes nor from the
        # texts at a NaN or far-off anchor.
        assert not ink.any()


def test_without_a_configuration_the_font_folders_are_scanned(tmp_path):
    # A face with a family name of its own in ~/.fonts, and a configuration
    # file that does not exist: the folders are scanned, nothing is printed.
    import os
    import sys

    from fontTools.ttLib import TTFont

    fonts = tmp_path / ".fonts"
    fonts.mkdir()
    font = TTFont(TEST_FONT_DIR / "DejaVuSans-Bold.ttf")
    for rec in font["name"].names:
        if rec.nameID in (1, 4, 16):
            rec.string = "Quorbane Probe"
        elif rec.nameID == 6:
            rec.string = "QuorbaneProbe-Bold"
    font.save(fonts / "probe.ttf")
    env = dict(os.environ, FONTCONFIG_FILE=str(tmp_path / "missing.conf"), HOME=str(tmp_path))
    code = (
        "import _quorbane_core as qb\n"
        "qb.set_sans_serif(['Quorbane Probe'])\n"
        "print(qb.resolved_font_name(), qb.resolved_font_variants()[1][1])\n"
    )
    r = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["Quorbane", "Probe", "QuorbaneProbe-Bold"]
    assert r.stderr == ""


def test_banded_text_render_is_repeatable():
    # Enough glyphs at a high resolution that the raster is drawn in parallel
    # bands, each reading outlines on its own thread.
    s = qb.Scene(200, 150)
    for i in range(1500):
        s.add_text((i * 37) % 180, 10 + (i * 53) % 140, f"{i * 1.5:.1f} " + ("\u231a" if i % 7 == 0 else ""), 8 + i % 9)
    a = s.to_png(dpi=600)
    assert a == s.to_png(dpi=600)


def test_host_without_fonts_has_the_math_face_as_its_only_fallback(tmp_path):
    import os
    import sys

    empty = tmp_path / "fonts"
    empty.mkdir()
    conf = tmp_path / "fonts.conf"
    conf.write_text(f"<fontconfig><dir>{empty}</dir><cachedir>{tmp_path / 'cache'}</cachedir></fontconfig>")
    env = dict(os.environ, FONTCONFIG_FILE=str(conf))
    code = (
        "import _quorbane_core as qb, re, base64, io\n"
        "from fontTools.ttLib import TTFont\n"
        "s = qb.Scene(100, 20)\n"
        "s.add_text(0, 10, 'a\\U0001d44e', 10)\n"
        "fonts = re.findall(r'base64,([^)]*)', s.to_svg())\n"
        "name = TTFont(io.BytesIO(base64.b64decode(fonts[1])))['name'].getDebugName(6)\n"
        "print(qb.resolved_font_name(), len(fonts), name)\n"
        "print(s.missing_glyphs('\\u231a\\u2a0c'))\n"
    )
    r = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    first, second = r.stdout.splitlines()
    assert first == f"Liberation Sans 2 {name_of(FIRA)}"
    assert second == "['⌚']"
