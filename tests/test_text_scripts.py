"""Labels in many scripts: display order of mixed-direction text, script runs
shaped whole in one face, faces found by coverage, and the same text in SVG
(shaped again by a browser) and PDF (extracted by a reader).

The session's fonts (conftest.py) hold Noto Sans Arabic, Hebrew, Devanagari,
Bengali, Tamil and Thai when fonts-noto-core is installed; CJK cases run in a
child process whose font configuration adds Noto Sans CJK."""

import html
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import _quorbane_core as qb
from conftest import SCRIPT_FONTS, TEST_FONT_DIR, postscript_name, svg_fonts, svg_texts

pytestmark = pytest.mark.usefixtures("default_font_settings")

CJK = Path("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")
EMOJI = Path("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf")


def needs(*scripts):
    missing = [s for s in scripts if not SCRIPT_FONTS[s].exists()]
    return pytest.mark.skipif(bool(missing), reason=f"fonts-noto-core lacks {missing}")


def runs_of(label, direction="auto", size=12):
    """(text, face PostScript name, right-to-left, x) of each SVG text element, in document order."""
    s = qb.Scene(400, 40)
    s.add_text(10, 20, label, size, direction=direction)
    svg = s.to_svg()
    fonts = svg_fonts(svg)
    out = []
    for m in re.finditer(r"<text [^>]*>.*?</text>", svg):
        element = m.group(0)
        (xs, _ys, fam, _size, text), = svg_texts(element)
        out.append((html.unescape(text), postscript_name(fonts[fam]), 'direction="rtl"' in element, xs[0]))
    return out


def name_of_script(script):
    return postscript_name(SCRIPT_FONTS[script].read_bytes())


# ---- display order ----


@needs("Hebrew")
@pytest.mark.parametrize(
    "label, direction, shown",
    [
        # Paragraph direction from the first strong character.
        ("שלום world 123", "auto", ["world 123", "שלום "]),
        # The space after the Hebrew word continues its script but not its
        # direction: a run of its own.
        ("abc שלום def", "auto", ["abc ", "שלום", " ", "def"]),
        # Numbers stay left to right inside right-to-left text.
        ("שלום 123 עולם", "auto", [" עולם", "123", "שלום "]),
        # The caller's direction overrides the first strong character.
        ("Total: סה״כ", "auto", ["Total: ", "סה״כ"]),
        ("Total: סה״כ", "rtl", ["סה״כ", ": ", "Total"]),
        ("שלום world", "ltr", ["שלום", " ", "world"]),
        # Text without strong characters is left to right unless asked.
        ("12 + 3", "auto", ["12 + 3"]),
    ],
)
def test_mixed_direction_labels_are_shown_in_display_order(label, direction, shown):
    runs = runs_of(label, direction)
    assert [r[0] for r in runs] == shown
    # Hebrew runs are marked right to left, and so placed by their right end;
    # left-to-right runs are not.
    assert all(r[2] for r in runs if re.search("[\u0590-\u05ff]", r[0]))
    assert not any(r[2] for r in runs if re.fullmatch("[ -~]*[A-Za-z0-9][ -~]*", r[0]))


@needs("Hebrew")
def test_mirrored_brackets_in_right_to_left_text():
    # The closing bracket typed last ends up on the left, drawn mirrored as
    # an opening one: the label's left end looks like "(" drawn alone.
    def ink(label, direction):
        s = qb.Scene(120, 30)
        s.add_text(0, 20, label, 14, direction=direction)
        return (np.asarray(Image.open(io.BytesIO(s.to_png(dpi=72))).convert("L")) < 128).sum(axis=0)

    shown = ink("(שלום)", "auto")
    opening = ink("(", "ltr")
    width = int(np.nonzero(opening)[0].max()) + 1
    assert shown[:width].sum() > 0 and shown[:width].tolist() == opening[:width].tolist()
    assert ink(")", "ltr")[:width].tolist() != opening[:width].tolist()


def test_unknown_direction_raises_and_changes_nothing():
    s = qb.Scene(100, 30)
    s.add_text(0, 10, "a", 10)
    before = s.to_svg()
    for call in (lambda: s.add_text(0, 20, "b", 10, direction="up"),
                 lambda: s.add_math(0, 20, "b", 10, direction="RTL"),
                 lambda: s.measure_text("b", 10, direction="")):
        with pytest.raises(ValueError, match=r"^unknown text direction \"(up|RTL|)\"; expected 'auto', 'ltr' or 'rtl'$"):
            call()
    assert s.to_svg() == before


# ---- script runs and faces ----


@needs("Arabic", "Devanagari", "Thai", "Bengali", "Tamil")
@pytest.mark.parametrize(
    "label, word, script",
    [
        ("Temperature तापमान", "तापमान", "Devanagari"),
        ("Temperature อุณหภูมิ", "อุณหภูมิ", "Thai"),
        ("মান তাপমাত্রা", "মান তাপমাত্রা", "Bengali"),
        # Digits and the space before them stay in the body face.
        ("வெப்பநிலை 25", "வெப்பநிலை", "Tamil"),
    ],
)
def test_fallback_finds_the_face_that_covers_a_script(label, word, script):
    s = qb.Scene(1, 1)
    assert s.missing_glyphs(label) == []
    runs = runs_of(label)
    found = [r for r in runs if r[0] == word]
    assert found and found[0][1] == name_of_script(script)
    # The Latin part stays in the body face.
    assert all(r[1] == "LiberationSans" for r in runs if r[0].strip().isascii())


@needs("Arabic")
def test_an_arabic_word_is_one_run_in_one_face():
    # The face the body lacks Arabic for takes the whole stretch, spaces
    # included, so joining across it is never cut by a face change.
    runs = runs_of("Temperature (درجة الحرارة) 25 °C")
    arabic = [r for r in runs if re.search("[\u0600-\u06ff]", r[0])]
    assert [r[0] for r in arabic] == ["درجة الحرارة"] and arabic[0][2]
    texts = [r[0] for r in runs]
    assert texts.index("Temperature (") < texts.index("درجة الحرارة") < texts.index(") ")


@needs("Arabic")
def test_arabic_is_shaped_joined():
    # With an Arabic body face: joined forms differ from the isolated letters
    # laid side by side, whatever the direction asked for the paragraph.
    qb.set_sans_serif(["Noto Sans Arabic"])
    s = qb.Scene(1, 1)
    word = "درجة"
    joined = s.measure_text(word, 40)
    assert s.missing_glyphs(word) == []
    assert joined == s.measure_text(word, 40, direction="ltr") == s.measure_text(word, 40, direction="rtl")
    assert joined != pytest.approx(sum(s.measure_text(c, 40) for c in word), abs=0.5)


def test_latin_labels_keep_one_run_with_glyph_positions():
    runs = svg_texts_of("Temperature (K) AVAWAY 1.5")
    assert len(runs) == 1 and len(runs[0][0]) == len("Temperature (K) AVAWAY 1.5")


def svg_texts_of(label):
    s = qb.Scene(300, 30)
    s.add_text(0, 20, label, 12)
    return svg_texts(s.to_svg())


def test_svg_root_asks_for_unhinted_text():
    assert 'text-rendering="geometricPrecision">' in qb.Scene(10, 10).to_svg().split("\n")[1]


@needs("Devanagari", "Hebrew")
def test_complex_runs_are_written_whole_without_per_glyph_places():
    s = qb.Scene(300, 30)
    s.add_text(5, 20, "abc तापमान שלום", 12)
    svg = s.to_svg()
    elements = re.findall(r"<text [^>]*>.*?</text>", svg)
    deva = [e for e in elements if "तापमान" in e][0]
    heb = [e for e in elements if "שלום" in e][0]
    assert re.search(r'x="[0-9.]+" y="[0-9.]+"', deva) and 'direction="ltr"' in deva
    assert re.search(r'x="[0-9.]+" y="[0-9.]+"', heb) and 'direction="rtl"' in heb


# ---- PDF text ----

PDF_CASES = [
    # What pdftotext gives for Chromium's PDF of each label, set with dir="auto".
    ("سرعة 3.5 m/s", "\u202bسرعة \u202am/s 3.5\u202c\u202c"),
    ("שלום world 123", "world 123 \u202bשלום\u202c"),
    ("Temperature (درجة الحرارة) 25 °C", "Temperature (\u202b )درجة الحرارة\u202c25 °C"),
    ("Temperature तापमान", "Temperature तापमान"),
    ("हिन्दी तापमान", "हिन्दी तापमान"),
    ("বাংলা তাপমাত্রা", "বাংলা তাপমাত্রা"),
    ("தமிழ் வெப்பநிலை", "தமிழ் வெப்பநிலை"),
    ("Temperature อุณหภูมิ", "Temperature อุณหภูมิ"),
]


@needs("Arabic", "Hebrew", "Devanagari", "Bengali", "Tamil", "Thai")
@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="poppler-utils is not installed")
@pytest.mark.parametrize("label, extracted", PDF_CASES)
def test_pdf_text_extracts_as_typed(label, extracted):
    s = qb.Scene(400, 30)
    s.add_text(5, 20, label, 12)
    out = subprocess.run(["pdftotext", "-q", "-", "-"], input=s.to_pdf(), capture_output=True).stdout
    assert out.decode().strip() == extracted


# ---- math ----


@needs("Arabic", "Devanagari")
def test_text_in_math_takes_the_text_layout():
    s = qb.Scene(300, 40)
    label = r"$\text{درجة}$ and $x_{\text{मान}}$"
    assert s.measure_math(label, 12)[0] > 0
    s.add_math(5, 25, label, 12)
    svg = s.to_svg()
    fonts = svg_fonts(svg)
    faces = {html.unescape(t[4]): postscript_name(fonts[t[2]]) for t in svg_texts(svg)}
    # The faces add_text finds for the same words.
    assert faces["درجة"] == runs_of("درجة")[0][1] != "LiberationSans"
    assert faces["मान"] == name_of_script("Devanagari")
    if shutil.which("pdftotext"):
        out = subprocess.run(["pdftotext", "-q", "-", "-"], input=s.to_pdf(), capture_output=True).stdout.decode()
        assert "درجة" in out and "मान" in out


# ---- CJK and emoji, in a child process with more fonts ----

CHILD = r"""
import json, re, subprocess, sys
import _quorbane_core as qb
out = {}
for label in ["温度 (°C)", "日本語のテキスト", "한국어 온도"]:
    s = qb.Scene(300, 30)
    s.add_text(5, 20, label, 12)
    pdf = s.to_pdf()
    out[label] = {
        "missing": s.missing_glyphs(label),
        "text": subprocess.run(["pdftotext", "-q", "-", "-"], input=pdf, capture_output=True).stdout.decode().strip(),
        "fonts": subprocess.run(["pdffonts", "-"], input=pdf, capture_output=True).stdout.decode(),
    }
s = qb.Scene(300, 40)
s.add_math(5, 25, r"$\text{温度}\ T$", 12)
out["math"] = subprocess.run(["pdftotext", "-q", "-", "-"], input=s.to_pdf(), capture_output=True).stdout.decode()
# A pictograph an outline face has, and one only the colour emoji face has.
out["emoji"] = [qb.Scene(1, 1).missing_glyphs(t) for t in ["Sales \U0001f4c8 2024", "\U0001f469\u200d\U0001f4bb"]]
print(json.dumps(out))
"""


@pytest.mark.skipif(not CJK.exists(), reason="fonts-noto-cjk is not installed")
@pytest.mark.skipif(shutil.which("pdffonts") is None, reason="poppler-utils is not installed")
def test_cjk_found_by_coverage_and_embedded_as_text(tmp_path):
    import json

    conf = tmp_path / "fonts.conf"
    emoji = f"<dir>{EMOJI.parent}</dir>" if EMOJI.exists() else ""
    conf.write_text(f"<fontconfig><dir>{TEST_FONT_DIR}</dir><dir>{CJK.parent}</dir>{emoji}"
                    f"<cachedir>{tmp_path / 'cache'}</cachedir></fontconfig>")
    env = dict(os.environ, FONTCONFIG_FILE=str(conf))
    r = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    got = json.loads(r.stdout)
    for label in ["温度 (°C)", "日本語のテキスト", "한국어 온도"]:
        assert got[label]["missing"] == []
        assert got[label]["text"] == label
        # An embedded subset font with text, not outlines.
        assert re.search(r"NotoSansCJK\S*\s+CID Type 0C\s+Identity-H\s+yes yes yes", got[label]["fonts"])
    assert "温度" in got["math"]
    # Colour faces are not used while no back end paints their glyphs: a
    # character only they have is reported, not silently left blank.
    assert got["emoji"][0] == []
    if EMOJI.exists():
        assert got["emoji"][1] == ["\U0001f469"]


# ---- a browser shows the SVG as the PNG ----

PAGE = [
    "درجة الحرارة اليومية", "טמפרטורה יומית", "दैनिक तापमान (हिन्दी)", "দৈনিক তাপমাত্রা", "தினசரி வெப்பநிலை",
    "อุณหภูมิรายวัน", "سرعة 3.5 m/s", "שלום world 123", "Temperature (درجة الحرارة) 25 °C",
]


@needs("Arabic", "Hebrew", "Devanagari", "Bengali", "Tamil", "Thai")
@pytest.mark.skipif(shutil.which(os.environ.get("CHROMIUM", "chromium")) is None, reason="chromium is not installed")
def test_chromium_draws_the_svg_as_the_png():
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))
    import check_svg

    s = qb.Scene(300, 24 * len(PAGE) + 16)
    s.add_path([(0, 0), (300, 0), (300, 24 * len(PAGE) + 16), (0, 24 * len(PAGE) + 16)],
               fill_color=(255, 255, 255, 255), close=True)
    for i, label in enumerate(PAGE):
        s.add_text(10, 24 + 24 * i, label, 13)
    with tempfile.TemporaryDirectory() as tmp:
        svg = Path(tmp) / "scripts.svg"
        svg.write_text(s.to_svg(), encoding="utf-8")
        png = check_svg.over_white(Image.open(io.BytesIO(s.to_png(dpi=96))))
        shown = check_svg.browser_render(svg, png.shape[1], png.shape[0], Path(tmp))
    assert shown.shape == png.shape
    assert float(np.abs(shown - png).mean()) < 2.0
