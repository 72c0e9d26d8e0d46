"""Math input: the symbols, spacing, lengths, phantoms, stacks and
environments of the command vocabulary, laid out as TeX and amsmath set them,
unknown environments reported, and hostile labels of every construct read
in time linear in their length.

Positions come from the SVG nodes (tests/test_math.py's Nodes) and expected
values from the font's MATH constants and the sizes of TeX's arrays.
"""

import sys
from pathlib import Path

import pytest

import _quorbane_core as qb
from conftest import postscript_name
from test_math import FIRA_C, LIBERATION, LIBERATION_BOLD, LIBERATION_ITALIC, STIX_C, STIX_UPEM, Nodes, measure, width

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools" / "fuzz"))
from mathhostile import hostile_math_labels  # noqa: E402

pytestmark = pytest.mark.usefixtures("default_font_settings")

SIZE = 10.0


def stix(value):
    """A STIX Two Math constant (a MathValueRecord or an integer) at SIZE."""
    return getattr(value, "Value", value) * SIZE / STIX_UPEM


@pytest.fixture
def stix_set(default_font_settings):
    qb.set_mathtext_fontset("stix")


def italic(ch):
    """A letter as the math alphabets set it in the default (italic) style."""
    if ch == "h":
        return "\u210e"
    if ch.isascii() and ch.isalpha():
        return chr((0x1D44E if ch.islower() else 0x1D434) + ord(ch.lower()) - ord("a"))
    return ch


def every(n, ch):
    """The glyph nodes showing `ch`, upright or as a math italic letter, in drawing order."""
    return [t for t in n.texts if t[4] in (ch, italic(ch))]


def one(n, ch):
    found = every(n, ch)
    assert len(found) == 1, (ch, [t[4] for t in n.texts])
    return found[0]


def glyphs(label, size=SIZE):
    """The texts of a label's glyph nodes, in drawing order."""
    return [t[4] for t in Nodes(label, size).texts]


# ---- symbols ----


@pytest.mark.usefixtures("stix_set")
@pytest.mark.parametrize(
    "label, shown",
    [
        ("\\|", "\u2016"), ("\\Vert", "\u2016"), ("\\vert", "|"), ("\\{", "{"), ("\\}", "}"), ("\\lbrace", "{"),
        ("\\%", "%"), ("\\#", "#"), ("\\&", "&"), ("\\_", "_"),
        # Greek as TeX has it: \phi and \epsilon the symbol forms, the var
        # forms the letters, every lowercase form and \partial in math italic.
        ("\\phi", "\U0001d719"), ("\\varphi", "\U0001d711"), ("\\epsilon", "\U0001d716"),
        ("\\varepsilon", "\U0001d700"), ("\\vartheta", "\U0001d717"), ("\\varrho", "\U0001d71a"),
        ("\\varpi", "\U0001d71b"), ("\\varsigma", "\U0001d70d"), ("\\varkappa", "\U0001d718"),
        ("\\partial", "\U0001d715"),
        ("\\mathrm{\\phi}", "\u03d5"), ("\\mathrm{\\varphi}", "\u03c6"),
        ("\\boldsymbol{\\alpha}", "\U0001d736"), ("\\boldsymbol{\\varphi}", "\U0001d74b"),
        ("\\boldsymbol{\\Gamma}", "\U0001d6aa"), ("\\boldsymbol{x}", "\U0001d499"),
        ("\\leqslant", "\u2a7d"), ("\\geqslant", "\u2a7e"), ("\\lesssim", "\u2272"), ("\\gtrsim", "\u2273"),
        ("\\implies", "\u27f9"), ("\\iff", "\u27fa"), ("\\Longleftarrow", "\u27f8"),
        ("\\longleftrightarrow", "\u27f7"),
    ],
)
def test_symbol_code_points(label, shown):
    assert glyphs("$" + label + "$") == [shown]


@pytest.mark.parametrize("label, shown", [("\\phi", "\u03d5"), ("\\varphi", "\u03c6"), ("\\vartheta", "\u03d1"),
                                          ("\\epsilon", "\u03f5")])
def test_variant_greek_is_italic_in_the_body_face(label, shown):
    n = Nodes("$" + label + "$")
    assert n.texts[0][4] == shown
    assert n.texts[0][5] == postscript_name(LIBERATION_ITALIC.read_bytes())


@pytest.mark.parametrize(
    "label, parts, extra_mu",
    [
        ("$a\\leqslant b$", ["$a$", "$\\leqslant$", "$b$"], 10),  # relations: thick spaces
        ("$a\\gtrsim b$", ["$a$", "$\\gtrsim$", "$b$"], 10),
        ("$a\\implies b$", ["$a$", "$\\Longrightarrow$", "$b$"], 20),  # \;\Longrightarrow\;
        ("$a\\iff b$", ["$a$", "$\\Longleftrightarrow$", "$b$"], 20),
        ("$a\\bmod b$", ["$a$", "$\\mathrm{mod}$", "$b$"], 10),  # 5 mu either side
        ("$\\{a\\}$", ["$\\{$", "$a$", "$\\}$"], 0),  # opening and closing
        ("$a\\%$", ["$a$", "$\\%$"], 0),
        ("$a\\pmod{b}$", ["$a$", "$(\\mathrm{mod}b)$"], 8 + 6),  # 8 mu before, 6 mu after "mod"
        ("$a\\>b$", ["$a$", "$b$"], 4),
        ("$a\\thickspace b\\negthinspace c$", ["$a$", "$b$", "$c$"], 5 - 3),
        ("$a\\enspace b$", ["$a$", "$b$"], 9),
    ],
)
def test_spacing_of_new_commands(label, parts, extra_mu):
    expected = sum(width(p, SIZE) for p in parts) + SIZE * extra_mu / 18
    assert width(label, SIZE) == pytest.approx(expected, abs=0.02)


def test_padded_relations_keep_their_own_spaces_in_scripts():
    script = SIZE * FIRA_C.ScriptPercentScaleDown / 100
    extra = width("$x^{a\\implies b}$") - width("$x^{a\\Longrightarrow b}$")
    assert extra == pytest.approx(script * 10 / 18, abs=0.02)


def test_pmod_keeps_its_space_in_display_style():
    # amsmath's wider space belongs to display math, which \displaystyle is not
    text = width("$\\displaystyle a\\pmod{b}$") - width("$\\displaystyle a(\\mathrm{mod}b)$")
    assert text == pytest.approx(SIZE * (8 + 6) / 18, abs=0.02)


@pytest.mark.usefixtures("stix_set")
@pytest.mark.parametrize(
    "command, face",
    [("text", LIBERATION), ("mbox", LIBERATION), ("textrm", LIBERATION), ("textbf", LIBERATION_BOLD),
     ("textit", LIBERATION_ITALIC)],
)
def test_text_commands_take_their_body_face(command, face):
    n = Nodes("$\\%s{a b}$" % command)
    assert [t[4] for t in n.texts] == ["a b"]
    assert n.texts[0][5] == postscript_name(face.read_bytes())


# ---- lengths and phantoms ----


def x_height():
    return stix(STIX_C.AccentBaseHeight)


@pytest.mark.usefixtures("stix_set")
@pytest.mark.parametrize(
    "space, points",
    [
        ("\\hspace{1em}", SIZE), ("\\hspace{2pt}", 2.0), ("\\hspace{ -3.5pt }", -3.5), ("\\hspace*{1in}", 72.27),
        ("\\hspace{2.54cm}", 72.27), ("\\hspace{72bp}", 72.27), ("\\hspace{1pc}", 12.0), ("\\hspace{1,5em}", 15.0),
        ("\\hspace{18mu}", SIZE), ("\\hspace{4}", 4.0), ("\\hspace{2ex}", None), ("\\hspace{--1pt}", 1.0),
        ("\\mkern18mu", SIZE), ("\\mkern 9mu", SIZE / 2), ("\\mkern-9mu", -SIZE / 2), ("\\mkern{36}", 2 * SIZE),
        ("\\mskip 3mu plus 1fil", SIZE / 6), ("\\kern1em", SIZE), ("\\hskip 5pt", 5.0),
        ("\\hspace{1" + "0" * 400 + "pt}", 16384.0), ("\\hspace{9.9.9pt}", 9.9), ("\\hspace{}", 0.0),
        ("\\hspace{1e308em}", 1.0), ("\\hspace{1zz}", 1.0), ("\\hspace{0." + "9" * 400 + "pt}", 1.0),
    ],
)
def test_lengths(space, points):
    if points is None:
        points = 2 * x_height()
    assert width("$a" + space + "b$") - width("$ab$") == pytest.approx(points, abs=2e-3)


@pytest.mark.parametrize("size", [float("nan"), float("inf"), 0.0, -10.0, 1e30])
def test_lengths_and_grids_at_odd_sizes_never_raise(size):
    s = qb.Scene(50, 50)
    label = ("$\\hspace{1em}\\mkern9mu\\hspace{2pt}\\begin{matrix}a\\\\[1em]b\\end{matrix}"
             "\\begin{aligned}a&=b\\end{aligned}\\substack{a\\\\b}\\overset{a}{b}\\pmod{x}$")
    s.measure_math(label, size)
    s.add_math(10, 10, label, size)
    s.to_svg()
    s.to_png(dpi=72)


@pytest.mark.parametrize(
    "label, keeps",
    [("\\phantom{\\frac{a}{b}}", (True, True)), ("\\hphantom{\\frac{a}{b}}", (True, False)),
     ("\\vphantom{\\frac{a}{b}}", (False, True))],
)
def test_phantoms_take_room_and_draw_nothing(label, keeps):
    w, a, d = measure("$" + label + "$")
    fw, fa, fd = measure("$\\frac{a}{b}$")
    assert (w, a, d) == (pytest.approx(fw if keeps[0] else 0), pytest.approx(fa if keeps[1] else 0),
                         pytest.approx(fd if keeps[1] else 0))
    assert Nodes("$x" + label + "$").items == Nodes("$x$").items


# ---- stacks ----


@pytest.mark.usefixtures("stix_set")
@pytest.mark.parametrize("command", ["overset", "stackrel"])
def test_overset_places_its_script_as_an_upper_limit(command):
    n = Nodes("$\\%s{a}{=}$" % command)
    eq, a = one(n, "="), one(n, "a")
    script = SIZE * STIX_C.ScriptPercentScaleDown / 100
    assert a[3] == pytest.approx(script, abs=1e-3)
    eq_w, eq_a = width("$=$"), measure("$=$")[1]
    a_w, a_a, a_d = measure("$\\scriptstyle a$")
    # Centred over the base, its baseline at least the rise above the base's
    # baseline and its bottom at least the gap above the base's top.
    assert a[1] + a_w / 2 == pytest.approx(eq[1] + eq_w / 2, abs=1e-3)
    rise = max(stix(STIX_C.UpperLimitBaselineRiseMin), stix(STIX_C.UpperLimitGapMin) + a_d)
    assert eq[2] - a[2] == pytest.approx(eq_a + rise, abs=2e-3)


@pytest.mark.usefixtures("stix_set")
def test_underset_places_its_script_below():
    n = Nodes("$\\underset{a}{x}$")
    x, a = one(n, "x"), one(n, "a")
    script = SIZE * STIX_C.ScriptPercentScaleDown / 100
    a_a = measure("$\\scriptstyle a$")[1]
    x_d = measure("$x$")[2]
    drop = max(stix(STIX_C.LowerLimitBaselineDropMin), stix(STIX_C.LowerLimitGapMin) + a_a)
    assert a[2] - x[2] == pytest.approx(x_d + drop, abs=2e-3)


@pytest.mark.parametrize(
    "label, parts, extra_mu",
    [
        ("$a\\overset{!}{=}b$", ["$a$", "$\\overset{!}{=}$", "$b$"], 10),  # a relation stays one
        ("$a\\stackrel{x}{y}b$", ["$a$", "$\\stackrel{x}{y}$", "$b$"], 10),  # always a relation
        ("$a\\overset{x}{y}b$", ["$a$", "$\\overset{x}{y}$", "$b$"], 0),  # else ordinary
        ("$a\\underset{x}{+}b$", ["$a$", "$\\underset{x}{+}$", "$b$"], 8),
    ],
)
def test_stack_classes(label, parts, extra_mu):
    expected = sum(width(p, SIZE) for p in parts) + SIZE * extra_mu / 18
    assert width(label, SIZE) == pytest.approx(expected, abs=0.02)


@pytest.mark.usefixtures("stix_set")
def test_substack_rows_centred_in_script_style():
    n = Nodes("$\\sum_{\\substack{i<n\\\\j}}$")
    i, j, lt = one(n, "i"), one(n, "j"), one(n, "<")
    script = SIZE * STIX_C.ScriptPercentScaleDown / 100
    assert i[3] == j[3] == pytest.approx(script, abs=1e-3)
    row1_end = one(n, "n")[1] + width("$\\scriptstyle n$")
    assert j[1] + width("$\\scriptstyle j$") / 2 == pytest.approx((i[1] + row1_end) / 2, abs=2e-3)
    skip = (STIX_C.StackTopShiftUp.Value + STIX_C.StackBottomShiftDown.Value) * script / STIX_UPEM
    gap = STIX_C.StackGapMin.Value * script / STIX_UPEM
    depth_1 = measure("$\\scriptstyle i<n$")[2]
    height_2 = measure("$\\scriptstyle j$")[1]
    pitch = skip if skip - depth_1 - height_2 >= gap else depth_1 + gap + height_2
    assert j[2] - i[2] == pytest.approx(pitch, abs=2e-3)
    assert lt[2] == i[2]
    # In a script of a script the rows stay as small as their place.
    assert one(Nodes("$x_{y_{\\substack{a\\\\b}}}$"), "a")[3] == pytest.approx(
        SIZE * STIX_C.ScriptScriptPercentScaleDown / 100, abs=1e-3)


# ---- environments ----

# TeX's arrays at a 10 pt size: struts 8.4 pt high and 3.6 pt deep (0.7 and
# 0.3 of a 12 pt baseline skip), 1.2 times that in cases; the display forms
# open the rows up to baselines 15 pt apart.
ROW_PITCH = [
    ("matrix", 1.2), ("pmatrix", 1.2), ("bmatrix", 1.2), ("Bmatrix", 1.2), ("vmatrix", 1.2), ("Vmatrix", 1.2),
    ("array}{c", 1.2), ("cases", 1.44), ("dcases", 1.5), ("aligned", 1.5), ("gathered", 1.5), ("split", 1.5),
]


@pytest.mark.usefixtures("stix_set")
@pytest.mark.parametrize("env, pitch", ROW_PITCH)
@pytest.mark.parametrize("size", [10.0, 17.0])
def test_row_pitch(env, pitch, size):
    name = env.split("}")[0]
    n = Nodes("$\\begin{%s}a\\\\b\\\\c\\end{%s}$" % (env, name), size)
    a, b, c = one(n, "a"), one(n, "b"), one(n, "c")
    assert b[2] - a[2] == pytest.approx(pitch * size, abs=2e-3)
    assert c[2] - b[2] == pytest.approx(pitch * size, abs=2e-3)


@pytest.mark.usefixtures("stix_set")
@pytest.mark.parametrize("env, pitch", [("matrix", 1.2), ("cases", 1.44), ("aligned", 1.5), ("gathered", 1.5)])
@pytest.mark.parametrize("space, points", [("[5pt]", 5.0), ("[ 1em ]", SIZE), ("[-2pt]", -2.0), ("[0pt]", 0.0)])
def test_row_space_after_a_row_break(env, pitch, space, points):
    n = Nodes("$\\begin{%s}a\\\\%sb\\end{%s}$" % (env, space, env))
    # An array's row grows deeper than its strut by the space (so a negative
    # one changes nothing); the other grids put the space below the row.
    extra = max(points, 0) if env in ("matrix", "cases") else points
    assert one(n, "b")[2] - one(n, "a")[2] == pytest.approx(pitch * SIZE + extra, abs=2e-3)


def test_row_space_needs_its_closing_bracket_nearby():
    assert glyphs("$\\begin{matrix}a\\\\[2pt\\end{matrix}$") == glyphs("$\\begin{matrix}a\\\\{[2pt}\\end{matrix}$")
    assert measure("$\\begin{matrix}a\\\\[" + "1" * 40 + "pt]b\\end{matrix}$")[0] > 5 * SIZE


@pytest.mark.usefixtures("stix_set")
@pytest.mark.parametrize("env", ["matrix", "cases", "aligned", "gathered", "array}{c", "smallmatrix"])
def test_grid_is_centred_on_the_axis(env):
    name = env.split("}")[0]
    w, a, d = measure("$\\begin{%s}a\\\\b\\\\c\\end{%s}$" % (env, name))
    assert (a - d) / 2 == pytest.approx(stix(STIX_C.AxisHeight), abs=2e-3)


@pytest.mark.usefixtures("stix_set")
def test_tall_rows_are_as_tall_as_their_cells():
    n = Nodes("$\\begin{matrix}\\frac{a}{b}\\\\\\frac{c}{d}\\end{matrix}$")
    _, fa, fd = measure("$\\frac{a}{b}$")
    # No interline space in an array: one row's depth, then the next one's height.
    assert one(n, "c")[2] - one(n, "a")[2] == pytest.approx(fd + fa, abs=2e-3)
    n = Nodes("$\\begin{aligned}&\\frac{a}{b}\\\\&\\frac{c}{d}\\end{aligned}$")
    _, fa, fd = measure("$\\displaystyle\\frac{a}{b}$")
    # The opened-up rows: a line skip of 0.4 em when the baselines cannot be 1.5 em apart.
    expected = 1.5 * SIZE if 1.5 * SIZE - fd - fa >= 0.3 * SIZE else fd + 0.4 * SIZE + fa
    assert one(n, "c")[2] - one(n, "a")[2] == pytest.approx(expected, abs=2e-3)


@pytest.mark.usefixtures("stix_set")
@pytest.mark.parametrize("env", ["matrix", "pmatrix", "bmatrix", "cases", "dcases", "array}{cc"])
def test_columns_one_em_apart(env):
    name = env.split("}")[0]
    n = Nodes("$\\begin{%s}a&b\\end{%s}$" % (env, name))
    a, b = one(n, "a"), one(n, "b")
    assert b[1] - a[1] - width("$a$") == pytest.approx(SIZE, abs=2e-3)


@pytest.mark.usefixtures("stix_set")
def test_matrix_width_and_centred_columns():
    w_a, w_bb = width("$a$"), width("$bb$")
    assert width("$\\begin{matrix}a&bb\\\\bb&a\\end{matrix}$") == pytest.approx(2 * w_bb + SIZE, abs=2e-3)
    n = Nodes("$\\begin{matrix}a\\\\bb\\end{matrix}$")
    bs = every(n, "b")
    assert one(n, "a")[1] + w_a / 2 == pytest.approx(bs[0][1] + w_bb / 2, abs=2e-3)
    # An array keeps half an em outside its first and last columns.
    assert width("$\\begin{array}{c}a\\end{array}$") == pytest.approx(w_a + SIZE, abs=2e-3)


@pytest.mark.usefixtures("stix_set")
def test_cases_left_aligned_with_a_quad_for_a_missing_condition():
    n = Nodes("$\\begin{cases}aaa&x\\\\b&yyy\\end{cases}$")
    firsts = every(n, "a")[0], one(n, "b")
    assert firsts[0][1] == pytest.approx(firsts[1][1], abs=1e-3)
    x, ys = one(n, "x"), every(n, "y")
    assert x[1] == pytest.approx(ys[0][1], abs=1e-3)
    assert x[1] - firsts[0][1] == pytest.approx(width("$aaa$") + SIZE, abs=2e-3)
    brace = width("$\\begin{cases}a&\\end{cases}$") - width("$\\begin{matrix}a\\end{matrix}$")
    assert width("$\\begin{cases}a\\end{cases}$") - width("$\\begin{matrix}a\\end{matrix}$") == pytest.approx(brace)
    assert brace > SIZE


@pytest.mark.usefixtures("stix_set")
def test_aligned_pairs_right_then_left_with_relation_spacing():
    n = Nodes("$\\begin{aligned}aaa&=b&c&=d\\\\a&=bbb\\end{aligned}$")
    eqs = every(n, "=")
    a_s = every(n, "a")
    bs = every(n, "b")
    w_a, w_eq, thick = width("$a$"), width("$=$"), 5 * SIZE / 18
    assert eqs[0][1] == pytest.approx(eqs[2][1], abs=1e-3)  # left edges of the right column
    assert a_s[2][1] + w_a + thick == pytest.approx(eqs[0][1], abs=2e-3)  # right edges of the left column
    assert bs[0][1] == pytest.approx(eqs[0][1] + w_eq + thick, abs=2e-3)
    # The next pair starts 1 em after the widest cell of the column before it.
    right_end = max(bs[0][1] + width("$b$"), bs[1][1] + width("$bbb$"))
    assert one(n, "c")[1] == pytest.approx(right_end + SIZE, abs=2e-3)
    # "&=" is spaced as "a=" is, without the relation at the start of a list.
    assert width("$\\begin{aligned}&=b\\end{aligned}$") == pytest.approx(width("$a=b$") - w_a, abs=2e-3)


@pytest.mark.usefixtures("stix_set")
def test_gathered_rows_centred():
    n = Nodes("$\\begin{gathered}a\\\\bbb\\end{gathered}$")
    bs = every(n, "b")
    assert one(n, "a")[1] + width("$a$") / 2 == pytest.approx(bs[0][1] + width("$bbb$") / 2, abs=2e-3)


@pytest.mark.usefixtures("stix_set")
def test_display_forms_set_display_style_cells_and_matrices_text_style():
    for env in ["aligned", "gathered", "dcases"]:
        grid = measure("$\\begin{%s}\\sum\\end{%s}$" % (env, env))
        assert grid[1] + grid[2] >= sum(measure("$\\displaystyle\\sum$")[1:]) - 1e-3, env
    grid = measure("$\\displaystyle\\begin{matrix}\\sum\\end{matrix}$")
    assert max(grid[1] - 0.84 * SIZE, 0) + grid[2] - 0.36 * SIZE <= sum(measure("$\\sum$")[1:]) + 1e-3


@pytest.mark.usefixtures("stix_set")
def test_array_column_alignments():
    n = Nodes("$\\begin{array}{|l|c@{:}r|}a&b&c\\\\aaa&bbb&ccc\\end{array}$")
    a = every(n, "a")
    b = every(n, "b")
    c = every(n, "c")
    assert a[0][1] == pytest.approx(a[1][1], abs=1e-3)
    assert b[0][1] + width("$b$") / 2 == pytest.approx(b[1][1] + width("$bbb$") / 2, abs=2e-3)
    assert c[0][1] + width("$c$") == pytest.approx(c[3][1] + width("$c$"), abs=2e-3)


@pytest.mark.usefixtures("stix_set")
def test_smallmatrix_in_script_style():
    n = Nodes("$\\begin{smallmatrix}a&b\\\\c&d\\end{smallmatrix}$")
    script = SIZE * STIX_C.ScriptPercentScaleDown / 100
    a, b, c = one(n, "a"), one(n, "b"), one(n, "c")
    assert a[3] == pytest.approx(script, abs=1e-3)
    # A thick space of the text size between the columns, thin spaces outside.
    w = {ch: width("$\\scriptstyle %s$" % ch) for ch in "abcd"}
    col0, col1 = max(w["a"], w["c"]), max(w["b"], w["d"])
    left0 = a[1] - (col0 - w["a"]) / 2
    left1 = b[1] - (col1 - w["b"]) / 2
    assert left1 - left0 - col0 == pytest.approx(5 * SIZE / 18, abs=2e-3)
    assert left0 - 10 == pytest.approx(SIZE / 6, abs=2e-3)
    assert width("$\\begin{smallmatrix}a&b\\\\c&d\\end{smallmatrix}$") == pytest.approx(
        col0 + col1 + 5 * SIZE / 18 + 2 * SIZE / 6, abs=2e-3)
    # Baselines 0.6 em apart, or 0.15 em between the rows when they are taller.
    depth = max(measure("$\\scriptstyle a$")[2], measure("$\\scriptstyle b$")[2])
    height = max(measure("$\\scriptstyle c$")[1], measure("$\\scriptstyle d$")[1])
    pitch = 0.6 * SIZE if 0.6 * SIZE - depth - height >= 0.15 * SIZE else depth + 0.15 * SIZE + height
    assert c[2] - a[2] == pytest.approx(pitch, abs=2e-3)


@pytest.mark.parametrize(
    "label, unknown",
    [
        ("$\\begin{foo} a & b \\end{foo}$", ["begin{foo}"]),
        ("$\\begin{Matrix}a\\end{Matrix} \\bar$", ["begin{Matrix}"]),
        ("$\\begin{}a$", ["begin{}"]),
        ("$\\begin{matrix}\\begin{nope}\\end{nope}\\end{matrix}\\foo$", ["begin{nope}", "foo"]),
        ("$" + "".join("\\begin{%s}a\\end{%s}" % (e, e) for e in [
            "matrix", "pmatrix", "bmatrix", "Bmatrix", "vmatrix", "Vmatrix", "smallmatrix", "psmallmatrix",
            "bsmallmatrix", "vsmallmatrix", "cases", "dcases", "rcases", "aligned", "split", "gathered"])
         + "\\begin{array}{c}a\\end{array}$", []),
    ],
)
def test_unknown_environments_are_reported(label, unknown):
    assert qb.Scene(1, 1).math_unknown_commands(label, 10) == unknown


def test_unknown_environment_shows_its_name_and_cells():
    assert glyphs("$\\begin{foo}a&b\\\\c\\end{foo}$") == ["f", "o", "o"] + glyphs("$abc$")


@pytest.mark.parametrize(
    "label, same_as",
    [
        # Inner environments and delimited groups are one piece of a cell.
        ("$\\begin{matrix}\\begin{matrix}a&b\\end{matrix}&c\\end{matrix}$",
         "$\\begin{matrix}{\\begin{matrix}a&b\\end{matrix}}&c\\end{matrix}$"),
        ("$\\begin{matrix}\\left(a&b\\right)&c\\end{matrix}$", "$\\begin{matrix}{\\left(a&b\\right)}&c\\end{matrix}$"),
        ("$\\begin{matrix}a&b\\\\\\end{matrix}$", "$\\begin{matrix}a&b\\end{matrix}$"),
        ("$\\begin{cases}a\\end{cases}$", "$\\begin{cases}a&\\end{cases}$"),
        # A \right standing as the delimiter of a \left, or an \end in an
        # environment's name, closes nothing.
        ("$\\left\\right x\\right)$", "$\\left. x\\right)$"),
        ("$\\begin{matrix}a\\end{matrix}$", "$\\begin{matrix}a\\end{\\begin{x}}$"),
    ],
)
def test_grid_reading(label, same_as):
    assert measure(label) == measure(same_as)


# ---- hostile labels ----


def test_deeply_nested_environments_and_ragged_grids_complete():
    # Nested environments once searched their whole body for their end and
    # split cells through inner ones; a ragged grid was walked as rows x columns.
    s = qb.Scene(10, 10)
    for label in ["$" + "\\begin{cases}" * 100_000 + "x" + "\\end{cases}" * 100_000 + "$",
                  "$" + "\\begin{cases}a&" * 20_000 + "x" + "\\\\b&c\\end{cases}" * 20_000 + "$",
                  "$\\begin{matrix}" + "a&" * 100_000 + "\\\\" + "b\\\\" * 100_000 + "\\end{matrix}$"]:
        w, a, d = s.measure_math(label, 10)
        assert w > 0 and a > 0


@pytest.mark.parametrize("name, label", hostile_math_labels(60_000), ids=lambda v: v if len(v) < 40 else None)
def test_hostile_labels(name, label):
    s = qb.Scene(100, 100)
    w, a, d = s.measure_math(label, 10)
    assert w == w and a == a and d == d
    s.math_unknown_commands(label, 10)
    s.add_math(0, 50, label, 10)
