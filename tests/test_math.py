"""Math labels: segments and readers, atoms and spacing, scripts and limits,
glyph choice under both font sets, constructs, scene nodes, and the promise
that no label string raises, crashes or hangs.

Most checks read the nodes back from the SVG document (text elements with
their positions, faces and sizes; paths with their points and colours): both
back ends draw the same nodes, and one test checks the raster's ink against
the SVG positions.
"""

import html
import io
import random
import re
from pathlib import Path

import pytest
from fontTools.ttLib import TTFont

import _quorbane_core as qb
from conftest import postscript_name, svg_fonts

DATA = Path(__file__).resolve().parent.parent / "src" / "fonts" / "data"
FIRA = DATA / "FiraMath-Regular.otf"
STIX = DATA / "STIXTwoMath-Regular.otf"
SYMBOLS = DATA / "DejaVuSans-Symbols.ttf"
LIBERATION = DATA / "LiberationSans-Regular.ttf"
LIBERATION_ITALIC = DATA / "LiberationSans-Italic.ttf"
LIBERATION_BOLD = DATA / "LiberationSans-Bold.ttf"
LIBERATION_BOLD_ITALIC = DATA / "LiberationSans-BoldItalic.ttf"


def math_constants(path):
    font = TTFont(path)
    return font["MATH"].table.MathConstants, font["head"].unitsPerEm


FIRA_C, FIRA_UPEM = math_constants(FIRA)
STIX_C, STIX_UPEM = math_constants(STIX)


# Every test starts and ends with the default font settings, whatever it changes.
pytestmark = pytest.mark.usefixtures("default_font_settings")


def measure(text, size=10.0, font="body"):
    return qb.Scene(10, 10).measure_math(text, size, font)


def width(text, size=10.0):
    return measure(text, size)[0]


class Nodes:
    """The nodes of one add_math call, read back from the SVG document."""

    def __init__(self, text, size=10.0, color=(0, 0, 0, 255), font="body", x=10.0, y=50.0):
        scene = qb.Scene(400, 100)
        scene.add_math(x, y, text, size, color, font)
        self.svg = scene.to_svg()
        self.scene = scene
        fonts = {family: postscript_name(data) for family, data in svg_fonts(self.svg).items()}
        body = self.svg.split("</defs>", 1)[-1]
        self.items = []  # ("text", x, y, size, text, face PostScript name, fill) or ("path", points, fill, stroke)
        for m in re.finditer(r"<text ([^>]*)>(.*?)</text>|<path ([^>]*)/>", body):
            if m.group(1) is not None:
                a = dict(re.findall(r'([\w-]+)="([^"]*)"', m.group(1)))
                family = re.match(r"'([^']+)'", a["font-family"]).group(1)
                self.items.append(
                    ("text", float(a["x"].split()[0]), float(a["y"].split()[0]), float(a["font-size"]),
                     html.unescape(m.group(2)), fonts[family], a.get("fill"))
                )
            else:
                a = dict(re.findall(r'([\w-]+)="([^"]*)"', m.group(3)))
                nums = [float(v) for v in re.findall(r"-?\d+\.?\d*", a["d"])]
                pts = list(zip(nums[0::2], nums[1::2]))
                self.items.append(("path", pts, a.get("fill"), a.get("stroke"), a.get("stroke-width")))

    @property
    def texts(self):
        return [i for i in self.items if i[0] == "text"]

    @property
    def paths(self):
        return [i for i in self.items if i[0] == "path"]

    def text(self, s):
        found = [t for t in self.texts if t[4] == s]
        assert len(found) == 1, (s, self.texts)
        return found[0]

    def kinds(self):
        return [i[0] for i in self.items]


def is_rect(path):
    pts = path[1]
    xs = {round(p[0], 3) for p in pts}
    ys = {round(p[1], 3) for p in pts}
    return len(pts) == 4 and len(xs) == 2 and len(ys) == 2


# ---- segments and readers ----


@pytest.mark.parametrize(
    "label, same_as",
    [
        ("$\\alpha$", "$\\alpha$$$"),  # empty outer segments add nothing
        ("$x", "$x$"),  # an unbalanced "$" still opens math
        ("$\\frac12$", "$\\frac{1}{2}$"),
        ("$\\frac\\alpha\\beta$", "$\\frac{\\alpha}{\\beta}$"),
        ("$\\left( x$", "$\\left( x \\right.$"),
        ("$\\left\\foo x\\right)$", "$\\left. x\\right)$"),
        ("$\\lbrace x \\rbrace$", "$\\{ x \\}$"),
        ("$\\Vert$", "$\\|$"),
        ("$\\mkern18mu$", "$\\hspace{1em}$"),
        ("$\\mkern 18mu x$", "$\\mkern{18mu}x$"),
        ("$\\hspace*{2pt}$", "$\\hspace{2.0pt}$"),
        ("$\\boldsymbol{x}$", "$\\mathbfit{x}$"),
        ("$\\begin{split}a&=b\\end{split}$", "$\\begin{aligned}a&=b\\end{aligned}$"),
        ("$\\begin{pmatrix}a&b\\\\c&d\\\\\\end{pmatrix}$", "$\\begin{pmatrix}a&b\\\\c&d\\end{pmatrix}$"),
        ("$x_1^2$", "$x^2_1$"),
        ("$x ^ 2$", "$x^2$"),
        ("$\\sqrt [3] {x}$", "$\\sqrt[3]{x}$"),
    ],
)
def test_equivalent_spellings_lay_out_alike(label, same_as):
    assert measure(label) == measure(same_as)


def test_escaped_dollar_is_plain_text():
    assert width("5\\$ and $x$") == pytest.approx(
        qb.Scene(1, 1).measure_text("5$ and ", 10) + width("$x$"), abs=1e-4
    )
    assert width("a$b$") == pytest.approx(width("a") + width("$b$"), abs=1e-4)


@pytest.mark.parametrize(
    "label, unknown",
    [
        ("$\\foo + \\foo$", ["foo", "foo"]),
        ("\\foo", []),
        ("$\\Alpha \\alpha$", ["Alpha"]),
        ("$\\{x\\} \\% \\# \\& \\_ \\|$", []),
        ("$\\@ \\~ \\\"$", ["@", "~", "\""]),
        ("$a \\\\ b$", ["\\"]),
        ("$x\\$", []),  # "\$" is a dollar sign, and the span never closes
        ("$x\\", ["", ]) if False else ("$x \\$ $\\bar$", []),
        ("$\\, \\! \\: \\; \\ \\quad\\qquad$", []),
        ("$a$ \\foo $\\sfrac{1}{2}$ $\\bar{x}\\baz$", ["sfrac", "baz"]),
        ("$\\begin{matrix} a \\\\ b \\end{matrix} \\right) \\end{x}$", ["end"]),  # a stray \end is unknown
        ("$\\left\\langle x \\right\\rangle \\left\\foo y \\right)$", []),
    ],
)
def test_unknown_commands_in_order_with_repeats(label, unknown):
    assert qb.Scene(1, 1).math_unknown_commands(label, 10) == unknown


def test_backslash_at_end_of_math_is_an_empty_unknown_name():
    assert qb.Scene(1, 1).math_unknown_commands("$x\\", 10) == [""]


def test_unknown_command_prints_its_name_upright():
    n = Nodes("$\\sfrac{1}{2}$")
    assert [t[4] for t in n.texts] == ["s", "f", "r", "a", "c", "1", "2"]
    assert n.text("s")[5] == postscript_name(LIBERATION.read_bytes())


def test_delimiter_names():
    # Empty bodies keep the delimiters' own glyphs, drawn as text.
    n = Nodes("$\\left\\langle x \\right\\rangle \\left\\lfloor\\right\\rceil \\left\\|\\right|"
              "\\left\\Vert\\right\\backslash \\left<\\right/$")
    shown = [t[4] for t in n.texts]
    # "\|" is the double bar, like "\Vert".
    assert shown == ["\u27e8", "x", "\u27e9", "\u230a", "\u2309", "\u2016", "|", "\u2016", "\\", "<", "/"]


# ---- spacing ----

SIZE = 10.0


@pytest.mark.parametrize(
    "label, parts, extra_eighteenths",
    [
        ("$a+b$", ["$a$", "$+$", "$b$"], 8),  # medium space each side
        ("$+b$", ["$+$", "$b$"], 0),  # no left operand: ordinary
        ("$a+$", ["$a$", "$+$"], 0),
        ("$a=b$", ["$a$", "$=$", "$b$"], 10),  # thick spaces
        ("$a,b$", ["$a$", "$,$", "$b$"], 3),  # thin space after the comma
        ("$a{+}b$", ["$a$", "$+$", "$b$"], 0),  # a group is ordinary
        ("$a=+b$", ["$a$", "$=$", "$+$", "$b$"], 10),  # binary after a relation is ordinary
        ("$(a)$", ["$($", "$a$", "$)$"], 0),
        ("$a\\ldots b$", ["$a$", "$\\ldots$", "$b$"], 3),  # punctuation: thin after
        ("$a\\dots b$", ["$a$", "$\\dots$", "$b$"], 6),  # inner: thin both sides
        ("$\\sin x$", ["$\\sin$", "$x$"], 3),  # Op then Ord: thin
        ("$a\\,b$", ["$a$", "$b$"], 3),
        ("$a\\!b$", ["$a$", "$b$"], -3),
        ("$a\\quad b$", ["$a$", "$b$"], 18),
        # An explicit space is added to the automatic spacing: the atoms on
        # either side keep their classes and the space between them.
        ("$a \\qquad+b$", ["$a$", "$+$", "$b$"], 36 + 8),
        ("$a\\,+b$", ["$a$", "$+$", "$b$"], 3 + 8),
        ("$a\\,=b$", ["$a$", "$=$", "$b$"], 3 + 10),
        ("$0,\\,1$", ["$0$", "$,$", "$1$"], 3 + 3),
        ("$\\sum\\,x$", ["$\\sum$", "$x$"], 3 + 3),
        ("$a\\!\\,\\,+b$", ["$a$", "$+$", "$b$"], 3 + 8),
        ("$\\,+b$", ["$+$", "$b$"], 3),  # still no left operand
        ("$a+\\;$", ["$a$", "$+$"], 5),
    ],
)
def test_inter_atom_spacing(label, parts, extra_eighteenths):
    expected = sum(width(p, SIZE) for p in parts) + SIZE * extra_eighteenths / 18
    assert width(label, SIZE) == pytest.approx(expected, abs=2e-3)


def test_no_binary_spacing_in_scripts():
    n = Nodes("$x^{a+b}$")
    a, plus, b = n.text("a"), n.text("+"), n.text("b")
    script = a[3]
    assert plus[1] - a[1] == pytest.approx(width("$a$", script), abs=2e-3)
    assert b[1] - plus[1] == pytest.approx(width("$+$", script), abs=2e-3)


# ---- scripts and limits ----


def test_superscript_size_and_place():
    n = Nodes("$x^2$", size=10)
    x, two = n.text("x"), n.text("2")
    assert two[3] == pytest.approx(10 * FIRA_C.ScriptPercentScaleDown / 100, abs=1e-3)
    assert two[1] > x[1] and two[2] < x[2]
    shift = FIRA_C.SuperscriptShiftUp.Value * 10 / FIRA_UPEM
    assert x[2] - two[2] >= shift - 1e-3


def test_nested_script_sizes_and_floor():
    n = Nodes("$x^{y^z}$", size=10)
    assert n.text("z")[3] == pytest.approx(10 * FIRA_C.ScriptScriptPercentScaleDown / 100, abs=1e-3)
    n = Nodes("$x^{y^{z^{w}}}$", size=6)
    assert min(t[3] for t in n.texts) == pytest.approx(4.0)
    n = Nodes("$x_{a_{b_{c_{d}}}}$", size=10)
    assert n.text("d")[3] == n.text("c")[3]


def test_empty_scripts():
    space_after = FIRA_C.SpaceAfterScript.Value * 10 / FIRA_UPEM
    assert width("$\\mathrm{x}^$") == pytest.approx(width("$\\mathrm{x}$") + space_after, abs=1e-3)
    # An italic body-face letter keeps its overhang either way.
    assert width("$x^$") == width("$x^{}$") == pytest.approx(width("$x$") + space_after, abs=1e-3)
    # A script with no nucleus attaches to an empty box.
    n = Nodes("$^2$")
    assert n.text("2")[1] == pytest.approx(10.0, abs=1e-3)


def test_subscript_and_superscript_do_not_collide():
    n = Nodes("$x_1^2$", size=20)
    one, two = n.text("1"), n.text("2")
    gap_min = FIRA_C.SubSuperscriptGapMin.Value * 20 / FIRA_UPEM
    # Baselines at least the gap plus a digit's height apart.
    assert one[2] - two[2] >= gap_min


@pytest.mark.parametrize(
    "nucleus, above",
    [
        ("\\sum", False),
        ("\\displaystyle\\sum", True),
        ("\\sum\\limits", True),
        ("\\displaystyle\\sum\\nolimits", False),
        ("\\int", False),
        ("\\displaystyle\\int", False),
        ("\\int\\limits", True),
        ("\\lim", False),
        ("\\displaystyle\\lim", True),
        ("\\displaystyle\\operatorname{foo}", False),
        ("\\displaystyle\\log", False),
        ("\\displaystyle\\max", True),
        ("\\displaystyle\\foo", False),
        ("\\displaystyle{\\textstyle\\sum", False),
        ("\\displaystyle\\mathrm{x}", False),
        ("\\mathrm{x}\\limits", True),
    ],
)
def test_limits_placement(nucleus, above):
    closing = "}" if "{\\textstyle" in nucleus else ""
    nucleus_width = width("$" + nucleus + closing + "$")
    n = Nodes("$" + nucleus + "_x" + closing + "$", size=10, x=10)
    script = [t for t in n.texts if t[4] == "x"][-1]
    assert script[3] < 10
    if above:
        assert script[1] < 10 + nucleus_width / 2
        assert script[2] > 50 + measure("$" + nucleus + closing + "$")[2]
    else:
        assert script[1] > 10 + nucleus_width / 2


def test_display_operator_is_a_filled_size_variant():
    text_style = Nodes("$\\sum$")
    assert text_style.kinds() == ["text"]
    assert text_style.texts[0][4] == "\u2211"
    assert text_style.texts[0][5] == postscript_name(FIRA.read_bytes())
    display = Nodes("$\\displaystyle\\sum$")
    assert display.kinds() == ["path"]
    ys = [p[1] for p in display.paths[0][1]]
    min_height = FIRA_C.DisplayOperatorMinHeight * 10 / FIRA_UPEM
    assert max(ys) - min(ys) >= min_height * 0.9


def test_operator_centred_on_axis():
    n = Nodes("$\\sum$", size=40, y=60)
    axis = FIRA_C.AxisHeight.Value * 40 / FIRA_UPEM
    ascent, depth = measure("$\\sum$", 40)[1:]
    assert (ascent - depth) / 2 == pytest.approx(axis, abs=0.05)


# ---- glyph choice ----


@pytest.mark.parametrize(
    "label, text",
    [
        ("$x$", "\U0001d465"),
        ("$\\mathbf{x}$", "\U0001d431"),
        ("$\\mathbb{R}$", "\u211d"),
        ("$2$", "2"),
        ("$\\alpha$", "\U0001d6fc"),
        ("$\\Gamma$", "\u0393"),
        ("$h$", "\u210e"),
        ("$\\mathcal{L}$", "\u2112"),
        ("$\\mathfrak{C}$", "\u212d"),
        ("$\\mathsf{a}$", "\U0001d5ba"),
        ("$\\mathtt{0}$", "\U0001d7f6"),
        ("$\\mathbfit{a}$", "\U0001d482"),
        ("$\\mathrm{x}$", "x"),
    ],
)
def test_stix_glyphs(label, text):
    qb.set_mathtext_fontset("stix")
    t = Nodes(label).texts[0]
    assert t[4] == text
    assert t[5] == postscript_name(STIX.read_bytes())


@pytest.mark.parametrize(
    "label, font, text, face",
    [
        ("$x$", "body", "x", LIBERATION_ITALIC),
        ("$\\mathrm{x}$", "body", "x", LIBERATION),
        ("$\\mathbf{x}$", "body", "x", LIBERATION_BOLD),
        ("$\\mathbfit{x}$", "body", "x", LIBERATION_BOLD_ITALIC),
        ("$2$", "body", "2", LIBERATION),
        ("$\\mathit{2}$", "body", "2", LIBERATION),
        ("$\\boldsymbol{2}$", "body", "2", LIBERATION_BOLD),
        ("$\\alpha$", "body", "\u03b1", LIBERATION_ITALIC),
        ("$\\Gamma$", "body", "\u0393", LIBERATION),
        ("$\\sum$", "body", "\u2211", FIRA),
        ("$\\mathcal{L}$", "body", "\u2112", STIX),  # Fira Math lacks it
        ("$\\mathbb{R}$", "body", "\u211d", FIRA),
        # symbols from the math face, the symbol face only for what it lacks
        ("$\\oplus$", "body", "\u2295", FIRA),
        ("$\\circ$", "body", "\u2218", FIRA),
        ("$\\parallel$", "body", "\u2225", FIRA),
        ("$\\heartsuit$", "body", "\u2661", SYMBOLS),
        ("$'$", "body", "\u2032", FIRA),  # the math face's prime, not the text face's
        ("$x$", "body-bold", "x", LIBERATION_BOLD_ITALIC),
        ("$\\mathrm{x}$", "body-bold", "x", LIBERATION_BOLD),
        ("$\\mathrm{x}$", "body-italic", "x", LIBERATION_ITALIC),
        ("$\\mathrm{2}$", "body-italic", "2", LIBERATION),
    ],
)
def test_sans_glyphs(label, font, text, face):
    t = Nodes(label, font=font).texts[0]
    assert t[4] == text
    assert t[5] == postscript_name(face.read_bytes())


def liberation_italic(ch, size=10.0):
    """Advance and italic correction of a Liberation Sans Italic letter: the ink
    past the advance, with a hundredth of an em of air, or none."""
    from fontTools.ttLib import TTFont

    f = TTFont(LIBERATION_ITALIC)
    name = f.getBestCmap()[ord(ch)]
    s = size / f["head"].unitsPerEm
    adv = f["hmtx"][name][0] * s
    over = f["glyf"][name].xMax * s - adv
    return adv, (over + size / 100 if over > 0 else 0.0)


@pytest.mark.parametrize(
    "label, expected",
    [
        ("$f$", lambda: sum(liberation_italic("f"))),  # the overhang counts at the end
        ("$a$", lambda: liberation_italic("a")[0]),  # no overhang, no correction
        ("$T+$", lambda: sum(liberation_italic("T")) + width("$+$")),  # another face follows
        ("$fx$", lambda: liberation_italic("f")[0] + sum(liberation_italic("x"))),  # not inside a word
        ("$x\\,$", lambda: sum(liberation_italic("x")) + 10 / 6),
    ],
)
def test_sans_letters_take_the_italic_correction_of_their_overhang(label, expected):
    assert liberation_italic("f")[1] > 0.5
    assert width(label) == pytest.approx(expected(), abs=2e-3)


def test_character_no_face_has_keeps_its_text():
    t = Nodes("$\U000f0000$").texts[0]
    assert t[4] == "\U000f0000"
    assert t[5] == postscript_name(FIRA.read_bytes())


def test_text_is_set_in_the_body_face_under_stix():
    qb.set_mathtext_fontset("stix")
    t = Nodes("$\\text{a b}$").texts[0]
    assert t[4] == "a b"
    assert t[5] == postscript_name(LIBERATION.read_bytes())


# ---- constructs ----


@pytest.mark.parametrize(
    "label, kinds",
    [
        ("$x^2$", ["text", "text"]),
        ("$\\frac{1}{2}$", ["text", "text", "path"]),
        ("$\\sqrt{x}$", ["text", "path", "text"]),
        ("$\\sqrt[3]{x}$", ["text", "path", "text", "text"]),
        ("$\\hat{x}$", ["text", "text"]),
        ("$\\ddot{x}$", ["text", "text"]),
        ("$\\vec{x}$", ["text", "text"]),
        ("$\\colorbox{ff0}{x}$", ["path", "text"]),
        ("$\\quad$", []),
        ("$\\begin{matrix}a&b\\\\c&d\\end{matrix}$", ["text"] * 4),
        ("$\\begin{matrix}\\end{matrix}$", []),
        ("$\\sin$", ["text"] * 3),
    ],
)
def test_node_kinds(label, kinds):
    assert Nodes(label).kinds() == kinds


def test_fraction_rule_on_axis_spans_the_wider_part():
    size = 20
    n = Nodes("$\\frac{1}{22}$", size=size, x=0, y=50)
    rule = n.paths[0]
    assert is_rect(rule)
    xs = [p[0] for p in rule[1]]
    ys = [p[1] for p in rule[1]]
    axis = FIRA_C.AxisHeight.Value * size / FIRA_UPEM
    t = FIRA_C.FractionRuleThickness.Value * size / FIRA_UPEM
    assert (min(ys) + max(ys)) / 2 == pytest.approx(50 - axis, abs=2e-3)
    assert max(ys) - min(ys) == pytest.approx(t, abs=2e-3)
    den = width("$22$", n.text("1")[3])
    # The rule is as wide as the wider part, inside the null delimiter space.
    assert min(xs) == pytest.approx(0.12 * size, abs=2e-3)
    assert max(xs) - min(xs) == pytest.approx(den, abs=2e-3)
    assert n.text("1")[2] < 50 - axis < n.texts[1][2]


def test_binom_has_no_rule_and_parentheses():
    n = Nodes("$\\binom{n}{k}$", size=20)
    assert not any(is_rect(p) for p in n.paths)
    assert n.text("n")[1] == pytest.approx(n.text("k")[1], abs=0.5)
    assert len(n.items) == 4


def test_radical_degree_is_smaller_and_raised():
    n = Nodes("$\\sqrt[3]{x}$", size=20, y=50)
    three, x = n.text("3"), n.text("x")
    assert three[3] < x[3]
    assert three[2] < 50
    bar = n.paths[0]
    assert is_rect(bar)
    bar_ys = [p[1] for p in bar[1]]
    assert min(bar_ys) < 50 - measure("$x$", 20)[1]


def test_delimiters_grow_with_their_body():
    small = measure("$\\left( x \\right)$", 10)
    big = measure("$\\left( \\frac{\\frac{a}{b}}{\\frac{c}{d}} \\right)$", 10)
    assert big[1] + big[2] > small[1] + small[2] + 5
    n = Nodes("$\\left( \\frac{a}{b} \\right)$")
    assert n.kinds().count("path") == 3  # two larger parentheses as shapes and the rule


def test_cases_left_aligned_matrix_centred():
    n = Nodes("$\\begin{cases} a & b \\\\ cc & d \\end{cases}$", size=20)
    assert n.text("a")[1] == pytest.approx([t for t in n.texts if t[4] == "c"][0][1], abs=1e-3)
    assert n.kinds().count("path") + n.kinds().count("text") == 6  # one delimiter
    assert n.items[0][0] == "path"
    n = Nodes("$\\begin{pmatrix} a & b \\\\ cc & d \\end{pmatrix}$", size=20)
    assert n.text("a")[1] > [t for t in n.texts if t[4] == "c"][0][1]
    assert len(n.items) == 7 and n.items[0][0] == n.items[-1][0] == "path"
    bare = Nodes("$\\begin{matrix} a \\end{matrix}$")
    assert [t[4] for t in bare.texts] == ["a"]


@pytest.mark.parametrize(
    "label, fill, opacity",
    [
        ("$\\textcolor{#ff0000}{x}$", "#ff0000", None),
        ("$\\textcolor{f00}{x}$", "#ff0000", None),
        ("$\\textcolor{ #0F0 }{x}$", "#00ff00", None),
        ("$\\textcolor{f008}{x}$", "#ff0000", 0x88),
        ("$\\textcolor{0000ff80}{x}$", "#0000ff", 0x80),
        ("$\\textcolor{red}{x}$", "#000000", None),
        ("$\\textcolor{#ff00}{x}$", "#ffff00", 0),
        ("$\\textcolor{12345}{x}$", "#000000", None),
        ("$\\textcolor{ggg}{x}$", "#000000", None),
    ],
)
def test_textcolor_forms(label, fill, opacity):
    n = Nodes(label)
    assert n.texts[0][6] == fill
    m = re.search(r'<text [^>]*opacity="([^"]*)"', n.svg)
    if opacity is None:
        assert m is None
    else:
        assert float(m.group(1)) == pytest.approx(opacity / 255, abs=2e-3)


def test_colours_nest_and_default():
    n = Nodes("$\\textcolor{00ff00}{a}b$")
    assert n.text("a")[6] == "#00ff00" and n.text("b")[6] == "#000000"
    n = Nodes("$\\textcolor{f00}{a\\textcolor{00f}{b}}$", color=(1, 2, 3, 255))
    assert n.text("a")[6] == "#ff0000" and n.text("b")[6] == "#0000ff"
    n = Nodes("$x^2$", color=(255, 0, 0, 255))
    assert {t[6] for t in n.texts} == {"#ff0000"}


def test_colorbox_behind_its_body():
    n = Nodes("$\\colorbox{ffff00}{x}$", size=20, color=(0, 0, 255, 255))
    box, x = n.items
    assert box[2] == "#ffff00" and x[6] == "#0000ff"
    w, asc, dep = measure("$x$", 20)
    xs = [p[0] for p in box[1]]
    ys = [p[1] for p in box[1]]
    assert min(xs) == pytest.approx(10 - 2, abs=2e-3) and max(xs) == pytest.approx(10 + w + 2, abs=2e-3)
    assert min(ys) == pytest.approx(50 - asc - 2, abs=2e-3) and max(ys) == pytest.approx(50 + dep + 2, abs=2e-3)
    assert measure("$\\colorbox{ffff00}{x}$", 20) == measure("$x$", 20)


# Accents, growing delimiters and horizontal constructions: test_math_glyphs.py.


# ---- labels in the scene ----


def test_plain_label_matches_add_text():
    a = qb.Scene(100, 40)
    a.add_math(10, 20, "abc", 12)
    b = qb.Scene(100, 40)
    b.add_text(10, 20, "abc", 12)
    assert a.to_svg() == b.to_svg()


def test_empty_labels():
    asc, desc, _gap = qb.Scene(1, 1).font_vmetrics(10)
    assert measure("", 10) == pytest.approx((0.0, asc, desc))
    assert measure("$$", 10) == (0.0, 0.0, 0.0)
    assert measure("$$$$", 10) == (0.0, 0.0, 0.0)
    s = qb.Scene(10, 10)
    before = s.to_svg()
    s.add_math(0, 0, "$$", 10)
    assert s.to_svg() == before


def test_nodes_go_into_the_open_group():
    s = qb.Scene(100, 100)
    s.begin_group(1, 0, 0, 1, 5, 5)
    s.add_math(0, 20, "$x^2$", 10)
    s.end_group()
    svg = s.to_svg()
    group = svg[svg.index("<g"):svg.index("</g>")]
    assert group.count("<text") == 2


@pytest.mark.parametrize(
    "args, exc",
    [
        ((0, 0, 5, 10), TypeError),
        ((0, 0, "$x$", "10"), TypeError),
        ((0, 0, "$x$", 10, (0, 0, 0)), (TypeError, ValueError)),
        ((0, 0, "$x$", 10, (0, 0, 0, 256)), (ValueError, OverflowError)),
        ((0, 0, "$x$", 10, (0, 0, 0, 255), 3), TypeError),
    ],
)
def test_bad_arguments_raise_and_change_nothing(args, exc):
    s = qb.Scene(10, 10)
    before = s.to_svg()
    with pytest.raises(exc):
        s.add_math(*args)
    assert s.to_svg() == before


@pytest.mark.parametrize("size", [float("nan"), float("inf"), -10.0, 0.0, 1e30, 1e-30])
def test_odd_sizes_never_raise(size):
    s = qb.Scene(50, 50)
    label = "$x^2 \\frac{a}{b} \\sqrt[3]{y} \\left( \\sum_i \\right) \\hat{z} \\text{t}$"
    s.measure_math(label, size)
    s.math_unknown_commands(label, size)
    s.add_math(10, 10, label, size)
    s.to_svg()
    s.to_png(dpi=72)


def test_svg_and_png_put_glyphs_at_the_same_place():
    from PIL import Image

    dpi = 288.0
    k = dpi / 72
    for label in ["$x^{\\textcolor{ff0000}{2}}$", "$\\sum_{\\textcolor{ff0000}{i}}$",
                  "$\\frac{1}{\\textcolor{ff0000}{7}}$", "$\\displaystyle\\sum^{\\textcolor{ff0000}{n}}$",
                  "$\\sqrt[\\textcolor{ff0000}{3}]{x}$"]:
        n = Nodes(label, size=20)
        red = [t for t in n.texts if t[6] == "#ff0000"][0]
        im = Image.open(io.BytesIO(n.scene.to_png(dpi=dpi))).convert("RGB")
        px = im.load()
        ink = [(x, y) for y in range(im.height) for x in range(im.width)
               if px[x, y][0] > 200 and px[x, y][1] < 80 and px[x, y][2] < 80]
        assert ink, label
        x0 = min(p[0] for p in ink) / k
        y1 = max(p[1] for p in ink) / k
        y0 = min(p[1] for p in ink) / k
        w = width("$%s$" % red[4], red[3]) if red[4].isascii() else red[3]
        # The glyph's ink starts near its origin, ends near its baseline, and
        # lies within one em above it.
        assert red[1] - 0.1 <= x0 <= red[1] + w, label
        assert abs(y1 - red[2]) < 0.15 * red[3] + 0.3, label
        assert y0 > red[2] - red[3], label


# ---- no label raises, crashes or hangs ----

VOCABULARY = (
    "lnot neg degree Gamma Delta Theta Lambda Xi Pi Sigma Upsilon Phi Psi Omega alpha beta gamma delta epsilon "
    "varepsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho varsigma sigma tau upsilon phi chi psi "
    "omega vartheta varphi varpi varrho prime hbar hslash Im ell wp Re aleph beth forall partial exists nexists "
    "emptyset varnothing nabla surd infty angle measuredangle top bot Box triangle spadesuit heartsuit "
    "diamondsuit clubsuit flat natural sharp checkmark "
    "pm times div dagger ddagger mp setminus ast circ bullet land wedge lor vee cap cup wr uplus sqcap sqcup "
    "oplus ominus otimes oslash odot diamond cdot star bigtriangleup triangleright bigtriangledown triangleleft "
    "amalg "
    "gets leftarrow uparrow rightarrow to downarrow leftrightarrow updownarrow nwarrow nearrow searrow swarrow "
    "mapsto hookleftarrow hookrightarrow Leftarrow Rightarrow Leftrightarrow in notin ni owns propto mid parallel "
    "sim simeq cong approx asymp doteq ne neq equiv le leq ge geq ll gg prec succ subset supset subseteq "
    "supseteq sqsubseteq sqsupseteq vdash dashv perp models bowtie longleftarrow longrightarrow Longrightarrow "
    "preceq succeq lceil lfloor langle rceil rfloor rangle ldots dots vdots cdots ddots "
    "prod coprod sum int iint iiint oint bigwedge bigvee bigcap bigcup bigodot bigoplus bigotimes biguplus "
    "bigsqcup "
    "ln lg Pr sin cos tan cot sec csc log exp lim max min sup inf det gcd deg dim hom ker arg sinh cosh tanh "
    "coth limsup liminf arcsin arccos arctan argmax argmin "
    "mathrm mathbf mathit mathbfit mathbb mathcal mathscr mathfrak mathsf mathsfbf mathtt "
    "hat widehat check tilde widetilde acute grave dot ddot breve bar overline vec "
    "quad qquad frac tfrac dfrac binom sqrt left right begin text operatorname textcolor colorbox "
    "limits nolimits displaystyle textstyle scriptstyle scriptscriptstyle"
).split()


ADDED_VOCABULARY = (
    "varkappa | Vert vert % # & _ backslash { lbrace } rbrace leqslant geqslant lesssim gtrsim Longleftarrow "
    "longleftrightarrow Longleftrightarrow implies iff impliedby boldsymbol > thinspace medspace thickspace "
    "negthinspace negmedspace negthickspace enspace bmod pmod phantom hphantom vphantom hspace hskip kern mkern "
    "mskip overset underset stackrel substack mbox textrm textup textnormal textbf textit"
).split()


def test_vocabulary_is_known():
    assert len(VOCABULARY) == 194 + 34 + 11 + 13 + 2 + 12 + 6
    label = "$" + " ".join("\\" + n + "{x}{y}" for n in VOCABULARY + ADDED_VOCABULARY if n != "begin")
    assert qb.Scene(1, 1).math_unknown_commands(label + "\\begin{matrix}x\\end{matrix}$", 10) == []


@pytest.mark.parametrize("name", VOCABULARY + ADDED_VOCABULARY)
def test_every_command_with_missing_arguments(name):
    s = qb.Scene(50, 50)
    for label in ["$\\%s$" % name, "$\\%s" % name, "$\\%s{$" % name, "$x^\\%s$" % name, "$\\%s\\%s$" % (name, name),
                  "$\\%s[$" % name, "$\\%s{}{}$" % name, "$\\%s}{$" % name]:
        s.measure_math(label, 10)
        s.math_unknown_commands(label, 10)
        s.add_math(0, 20, label, 10)
    s.to_svg()


FRAGMENTS = (
    ["x", "y", "2", "+", "-", "=", ",", "(", ")", "[", "]", "|", "'", " ", "{", "}", "{", "}", "^", "_", "^", "_",
     "&", "\\\\", "$", "\\$", "\\", "\\left(", "\\right)", "\\left", "\\right", "\\begin{pmatrix}", "\\end{pmatrix}",
     "\\begin", "\\end", "\\begin{cases}", "[", "]", "\\sqrt[", "\\{", "\\}", "#", "\u00e9", "\U0001f600",
     "\\textcolor{f00}", "\\colorbox{#0f08}", "\\text{", "\\displaystyle", "\\limits", "\\nolimits", "\\foo"]
    + ["\\" + n for n in VOCABULARY + ADDED_VOCABULARY]
    + ["\\begin{aligned}", "\\end{aligned}", "\\begin{smallmatrix}", "\\begin{array}{lc}", "\\begin{nope}", "\\mkern",
       "5mu", "\\hspace{", "pt}"]
)


def random_label(rng):
    n = rng.choice([1, 5, 20, 100, 400])
    return "$" + "".join(rng.choice(FRAGMENTS) for _ in range(n)) + rng.choice(["", "$"])


def test_random_labels_never_raise():
    rng = random.Random(1234)
    s = qb.Scene(200, 200)
    for _ in range(400):
        label = random_label(rng)
        w, a, d = s.measure_math(label, 10)
        assert w == w and a == a and d == d
        s.math_unknown_commands(label, 10)
    for _ in range(40):
        s.add_math(10, 100, random_label(rng), 10)
    s.to_svg()
    s.to_png(dpi=30)


@pytest.mark.parametrize(
    "label",
    [
        "$" + "{" * 100_000 + "x",
        "$" + "{" * 100_000 + "x" + "}" * 100_000 + "$",
        "$" + "}" * 100_000 + "$",
        "$" + "x^{" * 100_000 + "$",
        "$" + "x_" * 100_000 + "$",
        "$" + "x^" * 100_000 + "$",
        "$" + "\\frac{" * 100_000 + "$",
        "$" + "\\frac" * 100_000 + "$",
        "$" + "\\sqrt[" * 100_000 + "$",
        "$" + "\\sqrt" * 100_000 + "x$",
        "$" + "\\left(" * 100_000 + "$",
        "$" + "\\right)" * 100_000 + "$",
        "$" + "\\begin{matrix}" * 20_000 + "$",
        "$" + "\\end{matrix}" * 20_000 + "$",
        "$" + "\\\\" * 100_000 + "$",
        "$" + "\\textcolor{f00}{" * 50_000 + "$",
        "$" + "\\hat{" * 100_000 + "$",
        "$" + "\\mathrm{" * 100_000 + "$",
        "$" + "a+" * 50_000 + "$",
        "$" + "\\," * 100_000 + "+$",
        "$x$" * 30_000,
    ],
    ids=lambda s: repr(s[:24]),
)
def test_huge_and_deep_labels(label):
    s = qb.Scene(100, 100)
    w, a, d = s.measure_math(label, 10)
    assert w == w
    s.math_unknown_commands(label, 10)
    s.add_math(0, 50, label, 10)


def test_deep_nesting_is_set_as_its_own_characters():
    deep = "{" * 200 + "x" + "}" * 200
    n = Nodes("$" + deep + "$")
    # Past the nesting bound the rest of the group is plain text of its characters.
    assert any("x" in t[4] and "{" in t[4] for t in n.texts)
    assert measure("$" + "{" * 10 + "x" + "}" * 10 + "$") == measure("$x$")


def mathkern(font, glyph_name, corner, height_units):
    """The kern of the font's MathKern table at a height, in font units: the
    value of the first correction height above the height, else the last."""
    info = font["MATH"].table.MathGlyphInfo.MathKernInfo
    index = info.MathKernCoverage.glyphs.index(glyph_name)
    record = getattr(info.MathKernInfoRecords[index], corner + "MathKern")
    if record is None:
        return 0
    heights = [v.Value for v in record.CorrectionHeight]
    values = [v.Value for v in record.KernValue]
    for h, k in zip(heights, values):
        if h > height_units:
            return k
    return values[-1]


@pytest.mark.parametrize(
    "letter, script", [("A", "^"), ("f", "^"), ("L", "^"), ("V", "_"), ("P", "_"), ("T", "_"), ("f", "_")]
)
def test_script_kerning_from_math_kern_tables(letter, script):
    qb.set_mathtext_fontset("stix")
    font = TTFont(STIX)
    glyph = font.getBestCmap()[ord(letter)]
    size = 20.0
    n = Nodes("$\\mathrm{%s}%s{\\mathrm{%s}}$" % (letter, script, letter), size=size, x=10, y=50)
    base, attached = n.texts
    scale, script_scale = size / STIX_UPEM, attached[3] / STIX_UPEM
    if script == "^":
        u = base[2] - attached[2]
        info = font["MATH"].table.MathGlyphInfo.MathItalicsCorrectionInfo
        cov = info.Coverage.glyphs
        italic = info.ItalicsCorrection[cov.index(glyph)].Value * scale if glyph in cov else 0
        kern = mathkern(font, glyph, "TopRight", u / scale) * scale
        kern += mathkern(font, glyph, "BottomLeft", u / script_scale) * script_scale
    else:
        v = attached[2] - base[2]
        italic = 0  # subscripts ignore the italic correction
        kern = mathkern(font, glyph, "BottomRight", -v / scale) * scale
        kern += mathkern(font, glyph, "TopLeft", -v / script_scale) * script_scale
    assert kern != 0
    expected = 10 + width("$\\mathrm{%s}$" % letter, size) + italic + kern
    assert attached[1] == pytest.approx(expected, abs=2e-3)


def test_threads_lay_out_alike():
    from concurrent.futures import ThreadPoolExecutor

    labels = ["$x_{%d}^{2} + \\frac{%d}{\\sqrt{y}} \\left(\\sum_i a_i\\right)$" % (i, i) for i in range(60)]
    shared = qb.Scene(10, 10)
    serial = [shared.measure_math(t, 11) for t in labels]

    def build(t):
        s = qb.Scene(200, 50)
        s.add_math(5, 30, t, 11)
        return shared.measure_math(t, 11), s.to_svg()

    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(build, labels * 3))
    assert [r[0] for r in results] == serial * 3
    assert [r[1] for r in results[:60]] == [r[1] for r in results[60:120]]


@pytest.mark.parametrize(
    "body",
    ["x", "\\frac{a}{b}", "\\frac{\\frac{a}{b}}{c}", "\\frac{\\frac{\\frac{a}{b}}{c}}{\\frac{d}{e}}",
     "\\frac{" * 30 + "x" + "}{y}" * 30],
)
def test_delimiter_size_variant_choice(body):
    from fontTools.pens.boundsPen import ControlBoundsPen

    size = 10.0
    font = TTFont(FIRA)
    variants = font["MATH"].table.MathVariants
    paren = font.getBestCmap()[ord("(")]
    records = variants.VertGlyphConstruction[variants.VertGlyphCoverage.glyphs.index(paren)].MathGlyphVariantRecord
    scale = size / FIRA_UPEM
    axis = FIRA_C.AxisHeight.Value * scale
    _, ascent, depth = measure("$" + body + "$", size)
    # TeX's rule: at least 90.1% of the body's extent about the axis, and
    # short of it by at most half the size.
    extent = 2 * max(0.0, ascent - axis, depth + axis)
    needed = max(0.901 * extent, extent - 0.5 * size)
    chosen = next((r for r in records if r.AdvanceMeasurement * scale >= needed), None)
    if chosen is None:
        return  # past every variant: a glyph assembly, see test_math_glyphs.py
    pen = ControlBoundsPen(font.getGlyphSet())
    font.getGlyphSet()[chosen.VariantGlyph].draw(pen)
    y_min, y_max = pen.bounds[1], pen.bounds[3]
    # The delimiter, centred on the axis, is as tall as the chosen variant.
    n = Nodes("$\\left(" + body + "\\right.$", size=size)
    first = n.items[0]
    if first[0] == "text":
        assert chosen.VariantGlyph == paren
    else:
        ys = [p[1] for p in first[1]]
        assert max(ys) - min(ys) == pytest.approx((y_max - y_min) * scale, abs=0.02)
        assert (max(ys) + min(ys)) / 2 == pytest.approx(50 - axis, abs=0.02)
