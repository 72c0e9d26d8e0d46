"""TeX's layout rules on STIX Two Math: styles, fractions and stacks,
radicals, scripts, italic corrections, primes, script alternates, classes,
text boxes and command arguments.

Every expected length is computed here from the font's MATH constants,
glyph metrics and `ssty` alternates (read with fontTools), at 10 pt, with
the formula's baseline at y = 50 and its left end at x = 10.
"""

import io

import pytest
from fontTools.pens.boundsPen import BoundsPen
from fontTools.ttLib import TTFont

import _quorbane_core as qb
from conftest import postscript_name
from test_math import STIX, Nodes, mathkern, measure

FONT = TTFont(STIX)
MATH = FONT["MATH"].table
CONST = MATH.MathConstants
UPEM = FONT["head"].unitsPerEm
CMAP = FONT.getBestCmap()
GLYPHS = FONT.getGlyphSet()
SIZE = 10.0
SCRIPT = SIZE * CONST.ScriptPercentScaleDown / 100
SCRIPTSCRIPT = SIZE * CONST.ScriptScriptPercentScaleDown / 100
X0, Y0 = 10.0, 50.0

@pytest.fixture(autouse=True)
def stix(default_font_settings):
    """Every test runs under the "stix" set and leaves the defaults behind."""
    qb.set_mathtext_fontset("stix")


def k(name, size=SIZE):
    return getattr(CONST, name).Value * size / UPEM


def ssty_alternates():
    gsub = FONT["GSUB"].table
    out = {}
    for record in gsub.FeatureList.FeatureRecord:
        if record.FeatureTag == "ssty":
            for index in record.Feature.LookupListIndex:
                for sub in gsub.LookupList.Lookup[index].SubTable:
                    for glyph, alternates in getattr(sub, "alternates", {}).items():
                        out.setdefault(glyph, alternates)
    return out


SSTY = ssty_alternates()


def glyph(ch, level=0):
    """The glyph name of a character in a style's size level (0 text, 1 script, 2 scriptscript)."""
    name = CMAP[ord(ch)]
    alternates = SSTY.get(name)
    if level and alternates:
        return alternates[min(level, len(alternates)) - 1]
    return name


def advance(name, size=SIZE):
    return FONT["hmtx"][name][0] * size / UPEM


def bounds(name, size=SIZE):
    pen = BoundsPen(GLYPHS)
    GLYPHS[name].draw(pen)
    x0, y0, x1, y1 = pen.bounds
    s = size / UPEM
    return x0 * s, y0 * s, x1 * s, y1 * s


def height(name, size=SIZE):
    return max(0.0, bounds(name, size)[3])


def depth(name, size=SIZE):
    return max(0.0, -bounds(name, size)[1])


def italic(name, size=SIZE):
    info = MATH.MathGlyphInfo.MathItalicsCorrectionInfo
    glyphs = info.Coverage.glyphs
    return info.ItalicsCorrection[glyphs.index(name)].Value * size / UPEM if name in glyphs else 0.0


def kern(name, corner, at, size):
    info = MATH.MathGlyphInfo.MathKernInfo
    if name not in info.MathKernCoverage.glyphs:
        return 0.0
    return mathkern(FONT, name, corner, at * UPEM / size) * size / UPEM


def variant(ch, at_least, size=SIZE):
    """The first vertical size variant of `ch` at least `at_least` tall."""
    variants = MATH.MathVariants
    name = CMAP[ord(ch)]
    records = variants.VertGlyphConstruction[variants.VertGlyphCoverage.glyphs.index(name)].MathGlyphVariantRecord
    chosen = next((r for r in records if r.AdvanceMeasurement * size / UPEM >= at_least), records[-1])
    return chosen.VariantGlyph


X = "\U0001d465"  # math italic x
A, B, F, V, I, N = "\U0001d44e", "\U0001d44f", "\U0001d453", "\U0001d449", "\U0001d456", "\U0001d45b"
THICK = 5 / 18 * SIZE
THIN = 3 / 18 * SIZE


def at(label):
    return Nodes("$" + label + "$", size=SIZE, x=X0, y=Y0)


# ---- styles ----


@pytest.mark.parametrize(
    "label, size",
    [
        ("\\frac{a}{b}", SCRIPT),
        ("\\displaystyle\\frac{a}{b}", SIZE),
        ("\\dfrac{a}{b}", SIZE),
        ("\\displaystyle\\tfrac{a}{b}", SCRIPT),
        ("\\cfrac{a}{b}", SIZE),
        ("\\displaystyle\\frac{\\frac{a}{c}}{d}", SCRIPT),
        ("\\frac{\\frac{a}{c}}{d}", SCRIPTSCRIPT),
        ("\\scriptstyle a", SCRIPT),
        ("\\scriptscriptstyle a", SCRIPTSCRIPT),
        ("{\\scriptstyle c} a", SIZE),  # a style holds to the end of its list only
        ("x^{\\displaystyle a}", SIZE),
        ("x^{a^{b}}", SCRIPT),
        ("x^{c^{a}}", SCRIPTSCRIPT),
        ("\\sqrt[a]{x}", SCRIPTSCRIPT),
        ("\\binom{a}{b}", SCRIPT),
        ("\\dbinom{a}{b}", SIZE),
    ],
)
def test_style_sets_the_size(label, size):
    # The size of the letter a in the formula.
    assert at(label).text(A)[3] == pytest.approx(size, abs=1e-3)


def test_display_fractions_grow_and_text_fractions_do_not():
    frac = measure("$\\frac{a}{b}$")
    for grown in ("$\\displaystyle\\frac{a}{b}$", "$\\dfrac{a}{b}$"):
        w, a, d = measure(grown)
        assert w > frac[0] and a > frac[1]
    assert measure("$\\displaystyle\\tfrac{a}{b}$") == measure("$\\frac{a}{b}$")
    assert measure("$\\scriptstyle\\dfrac{a}{b}$") == measure("$\\dfrac{a}{b}$")


# ---- fractions and stacks ----


@pytest.mark.parametrize("display", [False, True])
def test_fraction_shifts_and_gaps(display):
    n = at(("\\displaystyle" if display else "") + "\\frac{x}{x}")
    size = SIZE if display else SCRIPT
    level = 0 if display else 1
    axis, t = k("AxisHeight"), k("FractionRuleThickness")
    if display:
        u, v = k("FractionNumeratorDisplayStyleShiftUp"), k("FractionDenominatorDisplayStyleShiftDown")
        gn, gd = k("FractionNumDisplayStyleGapMin"), k("FractionDenomDisplayStyleGapMin")
    else:
        u, v = k("FractionNumeratorShiftUp"), k("FractionDenominatorShiftDown")
        gn, gd = k("FractionNumeratorGapMin"), k("FractionDenominatorGapMin")
    g = glyph(X, level)
    u = max(u, gn + t / 2 + axis + depth(g, size))
    v = max(v, gd + t / 2 - axis + height(g, size))
    num, den = [t_ for t_ in n.texts if t_[4] == X]
    assert num[2] == pytest.approx(Y0 - u, abs=2e-3)
    assert den[2] == pytest.approx(Y0 + v, abs=2e-3)
    # Null delimiter space on both sides, the rule between them.
    rule = n.paths[0]
    xs = [p[0] for p in rule[1]]
    assert min(xs) == pytest.approx(X0 + 0.12 * SIZE, abs=2e-3)
    assert max(xs) - min(xs) == pytest.approx(advance(g, size), abs=2e-3)


@pytest.mark.parametrize("display", [False, True])
def test_binomial_stack_and_fixed_parentheses(display):
    label = ("\\displaystyle" if display else "") + "\\binom{n}{x}"
    n = at(label)
    size = SIZE if display else SCRIPT
    level = 0 if display else 1
    if display:
        u, v, gap_min = k("StackTopDisplayStyleShiftUp"), k("StackBottomDisplayStyleShiftDown"), k(
            "StackDisplayStyleGapMin")
    else:
        u, v, gap_min = k("StackTopShiftUp"), k("StackBottomShiftDown"), k("StackGapMin")
    gap = (u - depth(glyph(N, level), size)) - (height(glyph(X, level), size) - v)
    if gap < gap_min:
        u += (gap_min - gap) / 2
        v += (gap_min - gap) / 2
    assert n.text(N)[2] == pytest.approx(Y0 - u, abs=2e-3)
    assert n.text(X)[2] == pytest.approx(Y0 + v, abs=2e-3)
    # The parentheses are the first size at least 2.39 (display) or 1.01 (text) x size tall,
    # whatever the contents, centred on the axis.
    paren = variant("(", (2.39 if display else 1.01) * SIZE)
    _, y0, _, y1 = bounds(paren)
    axis = k("AxisHeight")
    w, a, d = measure("$" + label + "$")
    top = u + height(glyph(N, level), size)
    bottom = v + depth(glyph(X, level), size)
    assert a == pytest.approx(max(top, axis + (y1 - y0) / 2), abs=2e-3)
    assert d == pytest.approx(max(bottom, (y1 - y0) / 2 - axis), abs=2e-3)
    assert measure("$" + label.replace("{x}", "{x^2}") + "$")[1] == pytest.approx(a, abs=2e-3)
    assert w == pytest.approx(2 * advance(paren) + advance(glyph(N, level), size), abs=2e-3)


def test_continued_fraction_numerators_hold_a_strut():
    w, a, d = measure("$\\cfrac{a}{b}$")
    u = max(k("FractionNumeratorDisplayStyleShiftUp"),
            k("FractionNumDisplayStyleGapMin") + k("FractionRuleThickness") / 2 + k("AxisHeight") + 0.36 * SIZE)
    assert a == pytest.approx(u + 0.84 * SIZE, abs=2e-3)
    # Its null delimiter space on the right is taken back.
    assert w == pytest.approx(measure("$\\dfrac{a}{b}$")[0] - 0.12 * SIZE, abs=2e-3)


# ---- radicals ----


@pytest.mark.parametrize("display", [False, True])
def test_radical_centres_its_body_under_the_rule(display):
    label = ("\\displaystyle" if display else "") + "\\sqrt{x}"
    n = at(label)
    gap = k("RadicalDisplayStyleVerticalGap" if display else "RadicalVerticalGap")
    t, extra = k("RadicalRuleThickness"), k("RadicalExtraAscender")
    h, d = height(glyph(X)), depth(glyph(X))
    needed = h + d + gap + t
    sign = variant("\u221a", needed)
    _, y0, _, y1 = bounds(sign)
    total = y1 - y0
    gap += max(0.0, total - needed) / 2
    w, a, dd = measure("$" + label + "$")
    assert a == pytest.approx(h + gap + t + extra, abs=2e-3)
    assert dd == pytest.approx(total - (h + gap + t), abs=2e-3)
    assert w == pytest.approx(advance(sign) + advance(glyph(X)), abs=2e-3)
    # The rule sits on the sign's top, over the body.
    rule = [p for p in n.paths if len(p[1]) == 4][0]
    ys = sorted({round(p[1], 3) for p in rule[1]})
    assert ys[0] == pytest.approx(Y0 - (h + gap + t), abs=2e-3)
    assert ys[1] - ys[0] == pytest.approx(t, abs=2e-3)


def test_radical_degree_placement():
    n = at("\\sqrt[3]{x}")
    before, after = k("RadicalKernBeforeDegree"), k("RadicalKernAfterDegree")
    raise_ = CONST.RadicalDegreeBottomRaisePercent / 100
    gap, t = k("RadicalVerticalGap"), k("RadicalRuleThickness")
    h, d = height(glyph(X)), depth(glyph(X))
    sign = variant("\u221a", h + d + gap + t)
    _, y0, _, y1 = bounds(sign)
    total = y1 - y0
    gap += max(0.0, total - (h + d + gap + t)) / 2
    bottom = total - (h + gap + t)
    three = n.text("3")
    assert three[3] == pytest.approx(SCRIPTSCRIPT, abs=1e-3)
    assert three[1] == pytest.approx(X0 + before, abs=2e-3)
    assert three[2] == pytest.approx(Y0 + bottom - raise_ * total, abs=2e-3)
    w3 = advance(glyph("3", 2), SCRIPTSCRIPT)
    assert measure("$\\sqrt[3]{x}$")[0] == pytest.approx(
        before + w3 + after + advance(sign) + advance(glyph(X)), abs=2e-3)


# ---- scripts ----


def test_superscript_of_a_character():
    n = at("x^2")
    u = max(k("SuperscriptShiftUp"), depth(glyph("2", 1), SCRIPT) + k("SuperscriptBottomMin"))
    two = n.text("2")
    assert two[2] == pytest.approx(Y0 - u, abs=2e-3)
    x_name, two_name = glyph(X), glyph("2", 1)
    x = advance(x_name) + italic(x_name) + kern(x_name, "TopRight", u, SIZE) + kern(
        two_name, "BottomLeft", u, SCRIPT)
    assert two[1] == pytest.approx(X0 + x, abs=2e-3)
    assert measure("$x^2$")[0] == pytest.approx(x + advance(two_name, SCRIPT) + k("SpaceAfterScript"), abs=2e-3)


def test_subscript_of_a_character():
    n = at("x_i")
    i_name = glyph(I, 1)
    v = max(k("SubscriptShiftDown"), height(i_name, SCRIPT) - k("SubscriptTopMax"))
    i = n.text(I)
    assert i[2] == pytest.approx(Y0 + v, abs=2e-3)
    x_name = glyph(X)
    x = advance(x_name) + kern(x_name, "BottomRight", -v, SIZE) + kern(i_name, "TopLeft", -v, SCRIPT)
    assert i[1] == pytest.approx(X0 + x, abs=2e-3)


def test_scripts_of_a_box_drop_with_its_height_and_depth():
    # A parenthesised group is a box: its scripts follow its height and depth.
    base = "\\left(x\\right)"
    _, h, d = measure("$" + base + "$")
    n = at(base + "^2")
    u = max(h - k("SuperscriptBaselineDropMax"), k("SuperscriptShiftUp"),
            depth(glyph("2", 1), SCRIPT) + k("SuperscriptBottomMin"))
    assert n.text("2")[2] == pytest.approx(Y0 - u, abs=2e-3)
    n = at(base + "_2")
    v = max(d + k("SubscriptBaselineDropMin"), k("SubscriptShiftDown"),
            height(glyph("2", 1), SCRIPT) - k("SubscriptTopMax"))
    assert n.text("2")[2] == pytest.approx(Y0 + v, abs=2e-3)


def test_a_group_of_one_character_is_that_character():
    assert measure("${x}^2$") == measure("$x^2$")
    assert measure("${x}_i$") == measure("$x_i$")


@pytest.mark.parametrize("display", [False, True])
def test_cramped_superscript_under_a_radical(display):
    n = at(("\\displaystyle" if display else "") + "\\sqrt{x^2}")
    u = max(k("SuperscriptShiftUpCramped"), depth(glyph("2", 1), SCRIPT) + k("SuperscriptBottomMin"))
    assert n.text(X)[2] - n.text("2")[2] == pytest.approx(u, abs=2e-3)


def test_subscript_and_superscript_keep_their_gap():
    n = at("x_i^2")
    sup, sub = glyph("2", 1), glyph(I, 1)
    u = max(k("SuperscriptShiftUp"), depth(sup, SCRIPT) + k("SuperscriptBottomMin"))
    v = k("SubscriptShiftDown")
    gap = (u - depth(sup, SCRIPT)) - (height(sub, SCRIPT) - v)
    assert gap < k("SubSuperscriptGapMin")  # the case the rule is for
    v += k("SubSuperscriptGapMin") - gap
    psi = k("SuperscriptBottomMaxWithSubscript") - (u - depth(sup, SCRIPT))
    if psi > 0:
        u += psi
        v -= psi
    assert n.text("2")[2] == pytest.approx(Y0 - u, abs=2e-3)
    assert n.text(I)[2] == pytest.approx(Y0 + v, abs=2e-3)


def test_side_scripts_of_an_integral():
    # The superscript at the glyph's advance, the subscript moved left by its italic correction.
    n = at("\\int_0^1")
    name = CMAP[0x222B]
    zero, one = n.text("0"), n.text("1")
    assert italic(name) > 0
    assert one[1] == pytest.approx(X0 + advance(name), abs=2e-3)
    assert zero[1] == pytest.approx(X0 + advance(name) - italic(name), abs=2e-3)


def test_limits_follow_the_operator_slant():
    n = at("\\int\\limits_0^1")
    name = CMAP[0x222B]
    zero, one = n.text("0"), n.text("1")
    w0, w1 = advance(glyph("0", 1), SCRIPT), advance(glyph("1", 1), SCRIPT)
    assert (one[1] + w1 / 2) - (zero[1] + w0 / 2) == pytest.approx(italic(name), abs=2e-3)


# ---- italic correction ----


@pytest.mark.parametrize(
    "label, expected",
    [
        ("V", lambda: advance(glyph(V))),  # nothing follows: no correction
        ("VV", lambda: 2 * advance(glyph(V)) + italic(glyph(V))),
        ("V(", lambda: advance(glyph(V)) + italic(glyph(V)) + advance(CMAP[ord("(")])),
        ("{V}V", lambda: 2 * advance(glyph(V)) + italic(glyph(V))),
        # a space or an empty atom already keeps the letter clear
        ("V\\,", lambda: advance(glyph(V)) + THIN),
        ("V\\,V", lambda: 2 * advance(glyph(V)) + THIN),
        ("V{}", lambda: advance(glyph(V))),
        # commands that open with their own space
        ("V\\colon", lambda: advance(glyph(V)) + measure("$\\colon$")[0]),
        ("V\\pmod{n}", lambda: advance(glyph(V)) + measure("$\\pmod{n}$")[0]),
        ("V\\implies", lambda: advance(glyph(V)) + THICK + measure("$\\implies$")[0]),
        ("V\\!\\left(x\\right)", lambda: measure("$V\\left(x\\right)$")[0] - THIN - italic(glyph(V))),
    ],
)
def test_italic_correction_after_a_character(label, expected):
    assert italic(glyph(V)) > 0
    assert measure("$" + label + "$")[0] == pytest.approx(expected(), abs=2e-3)


def test_italic_correction_moves_only_the_superscript():
    n = at("V_2^2")
    sub, sup = [t for t in n.texts if t[4] == "2"]
    if sub[2] < sup[2]:
        sub, sup = sup, sub
    u, v = Y0 - sup[2], sub[2] - Y0
    name = glyph(V)
    two = glyph("2", 1)
    x_sup = advance(name) + italic(name) + kern(name, "TopRight", u, SIZE) + kern(two, "BottomLeft", u, SCRIPT)
    x_sub = advance(name) + kern(name, "BottomRight", -v, SIZE) + kern(two, "TopLeft", -v, SCRIPT)
    assert sup[1] == pytest.approx(X0 + x_sup, abs=2e-3)
    assert sub[1] == pytest.approx(X0 + x_sub, abs=2e-3)


# ---- primes and script alternates ----


@pytest.mark.parametrize("primes, ch", [("'", "\u2032"), ("''", "\u2033"), ("'''", "\u2034")])
def test_primes_are_raised_prime_glyphs(primes, ch):
    n = at("f" + primes + "(x)")
    prime = n.text(ch)
    assert prime[3] == pytest.approx(SCRIPT, abs=1e-3)
    u = max(k("SuperscriptShiftUp"), depth(glyph(ch, 1), SCRIPT) + k("SuperscriptBottomMin"))
    assert prime[2] == pytest.approx(Y0 - u, abs=2e-3)
    assert "'" not in "".join(t[4] for t in n.texts)


@pytest.mark.parametrize("style, level, size", [("", 0, SIZE), ("\\scriptstyle", 1, SCRIPT),
                                                ("\\scriptscriptstyle", 2, SCRIPTSCRIPT)])
def test_script_styles_take_the_script_alternates(style, level, size):
    assert glyph("2", level) != glyph("2") or level == 0
    w, a, _ = measure("$" + style + " 2$")
    assert w == pytest.approx(advance(glyph("2", level), size), abs=2e-3)
    assert a == pytest.approx(height(glyph("2", level), size), abs=2e-3)


# ---- classes ----


def test_colon_is_a_relation_and_colon_command_spaced_as_amsmath():
    ratio = CMAP[0x2236]
    assert at("a:b").text("\u2236")
    assert measure("$a:b$")[0] == pytest.approx(
        advance(glyph(A)) + italic(glyph(A)) + 2 * THICK + advance(ratio) + advance(glyph(B)), abs=2e-3)
    # The ratio sign with 2 mu before and 6 mu after.
    n = at("f\\colon x")
    mu = SIZE / 18
    # no italic correction before it: the command opens with its space
    assert n.text("\u2236")[1] == pytest.approx(X0 + advance(glyph(F)) + 2 * mu, abs=2e-3)
    assert measure("$f\\colon x$")[0] == pytest.approx(
        advance(glyph(F)) + 8 * mu + advance(ratio) + advance(glyph(X)), abs=2e-3)


def test_binomial_is_spaced_as_an_ordinary_atom():
    assert measure("$\\binom{n}{k}p$")[0] == pytest.approx(
        measure("$\\binom{n}{k}$")[0] + measure("$p$")[0], abs=2e-3)


@pytest.mark.parametrize(
    "label, negated, same_as",
    [
        ("a\\not=b", "\u2260", "a\\ne b"),
        ("x\\not\\in A", "\u2209", "x\\notin A"),
        ("a\\not<b", "\u226e", None),
        ("a\\not \\equiv b", "\u2262", None),
    ],
)
def test_not_gives_the_negated_relation(label, negated, same_as):
    n = at(label)
    assert n.text(negated)
    assert not any("\u0338" in t[4] for t in n.texts)
    if same_as:
        assert measure("$" + label + "$") == measure("$" + same_as + "$")
    else:
        # Spaced as a relation.
        w = measure("$" + label + "$")[0]
        assert w == pytest.approx(advance(glyph(A)) + italic(glyph(A)) + 2 * THICK
                                  + advance(CMAP[ord(negated)]) + advance(glyph(B)), abs=2e-3)


def test_not_strikes_through_a_relation_without_a_negated_form():
    n = at("a\\not\\models b")
    slash = n.text("\u0338")
    models = n.text("\u22a8")
    # Centred on the relation, taking no room of its own.
    name = CMAP[0x0338]
    x0, _, x1, _ = bounds(name)
    mx0 = models[1] + advance(CMAP[0x22A8]) / 2
    assert slash[1] + (x0 + x1) / 2 == pytest.approx(mx0, abs=2e-3)
    assert measure("$a\\not\\models b$")[0] == pytest.approx(measure("$a\\models b$")[0], abs=1e-4)
    # Nothing after it: a slash alone, and no crash.
    assert measure("$a\\not$")[0] > 0


# ---- text ----


def builtin_face(name):
    """The bytes of the built-in font file whose PostScript name is `name`."""
    for path in sorted(STIX.parent.glob("*.[ot]tf")):
        data = path.read_bytes()
        if postscript_name(data) == name:
            return data
    raise LookupError(name)


@pytest.mark.parametrize("text", ["ace", "Hg", "x"])
def test_text_is_as_tall_as_its_glyphs(text):
    n = at("\\text{%s}" % text)
    t = n.text(text)
    face = TTFont(io.BytesIO(builtin_face(t[5])))
    cmap, gs = face.getBestCmap(), face.getGlyphSet()
    s = SIZE / face["head"].unitsPerEm
    tops, bottoms = [], []
    for ch in text:
        pen = BoundsPen(gs)
        gs[cmap[ord(ch)]].draw(pen)
        tops.append(pen.bounds[3] * s)
        bottoms.append(-pen.bounds[1] * s)
    _, a, d = measure("$\\text{%s}$" % text)
    assert a == pytest.approx(max(tops), abs=2e-3)
    assert d == pytest.approx(max(0.0, max(bottoms)), abs=2e-3)


# ---- arguments ----


@pytest.mark.parametrize(
    "label, same_as",
    [
        # Primes are a superscript, merged with one that follows.
        ("f'^2", "f^{\\prime 2}"),
        ("y'_1", "y^{\\prime}_1"),
        ("y_1'", "y_1^{\\prime}"),
        ("f''", "f^{\u2033}"),
        # A command argument without braces takes its own arguments.
        ("P_\\text{signal}", "P_{\\text{signal}}"),
        ("x_\\frac12", "x_{\\frac12}"),
        ("x^\\sqrt2", "x^{\\sqrt2}"),
        ("\\sqrt\\frac12", "\\sqrt{\\frac12}"),
        ("\\frac\\text{a}b", "\\frac{\\text{a}}{b}"),
        ("x_\\mathrm{max}", "x_{\\mathrm{max}}"),
    ],
)
def test_equivalent_spellings(label, same_as):
    assert measure("$" + label + "$") == measure("$" + same_as + "$")


@pytest.mark.parametrize("unit", ["x_\\frac", "\\sqrt\\frac", "x^\\sqrt", "\\frac\\frac"])
def test_chains_of_command_arguments_stay_bounded(unit):
    label = "$" + unit * 50_000 + "$"
    w, a, d = measure(label)
    assert w == w
    qb.Scene(100, 100).add_math(0, 50, label, 10)


def test_new_commands_are_known():
    label = "$a\\not=b \\not\\models c \\colon \\dfrac12 \\tfrac12 \\dbinom12 \\tbinom12 \\cfrac12 " \
            "\\displaystyle x \\textstyle x \\scriptstyle x \\scriptscriptstyle x f'''$"
    assert qb.Scene(10, 10).math_unknown_commands(label, 10) == []


# ---- script forms of every glyph ----


def axis_centred(name, size):
    """Ascent and depth of a glyph centred on the math axis."""
    _, y0, _, y1 = bounds(name, size)
    shift = (y0 + y1) / 2 - k("AxisHeight", size)
    return y1 - shift, shift - y0


@pytest.mark.parametrize(
    "style, level, size",
    [("\\scriptstyle", 1, SCRIPT), ("\\scriptscriptstyle", 2, SCRIPTSCRIPT)],
)
@pytest.mark.parametrize("op", ["\u2211", "\u222b"])
def test_big_operators_take_the_script_forms(style, level, size, op):
    command = {"\u2211": "\\sum", "\u222b": "\\int"}[op]
    name = glyph(op, level)
    assert name != glyph(op)
    w, a, d = measure("$" + style + command + "$")
    assert w == pytest.approx(advance(name, size), abs=2e-3)
    assert (a, d) == pytest.approx(axis_centred(name, size), abs=2e-3)
    # the script form's own italic correction moves the integral's subscript
    n = at(style + command + "\\nolimits_a")
    assert n.text(A)[1] == pytest.approx(
        X0 + advance(name, size) - italic(name, size), abs=2e-3)


def test_operator_names_take_the_script_forms():
    w = measure("$\\scriptstyle\\sin$")[0]
    assert w == pytest.approx(sum(advance(glyph(c, 1), SCRIPT) for c in "sin"), abs=2e-3)
    assert w > sum(advance(glyph(c), SCRIPT) for c in "sin")
    # in a superscript too
    assert measure("$x^{\\sin}$")[0] - measure("$x^{\\mathrm{s}}$")[0] == pytest.approx(
        sum(advance(glyph(c, 1), SCRIPT) for c in "in"), abs=2e-3)


@pytest.mark.parametrize("style, level, size", [("\\scriptstyle", 1, SCRIPT),
                                                ("\\scriptscriptstyle", 2, SCRIPTSCRIPT)])
def test_delimiters_and_radicals_start_from_the_script_forms(style, level, size):
    x = glyph(X, level)
    w = measure("$" + style + "\\left(x\\right)$")[0]
    assert w == pytest.approx(2 * advance(glyph("(", level), size) + advance(x, size), abs=2e-3)
    n = at(style + "\\sqrt{x}")
    sign = n.text("\u221a")  # the script form is the character's glyph, so text
    assert sign[3] == pytest.approx(size, abs=1e-3)
    assert measure("$" + style + "\\sqrt{x}$")[0] == pytest.approx(
        advance(glyph("\u221a", level), size) + advance(x, size), abs=2e-3)


def test_a_tall_delimiter_in_a_script_grows_past_the_script_form():
    w, a, d = measure("$\\scriptstyle\\left(\\frac{\\frac{a}{b}}{b}\\right)$")
    n = at("\\scriptstyle\\left(\\frac{\\frac{a}{b}}{b}\\right)")
    assert "(" not in [t[4] for t in n.texts]  # a size variant: an outline
    variants = MATH.MathVariants
    records = variants.VertGlyphConstruction[variants.VertGlyphCoverage.glyphs.index(CMAP[ord("(")])]
    widths = {advance(r.VariantGlyph, SCRIPT) for r in records.MathGlyphVariantRecord[1:]}
    body = measure("$\\scriptstyle\\frac{\\frac{a}{b}}{b}$")[0]
    assert any(abs(w - body - 2 * v) < 2e-3 for v in widths)
    assert a + d > height(glyph("(", 1), SCRIPT) + depth(glyph("(", 1), SCRIPT)


def test_big_delimiters_keep_the_text_size_in_scripts():
    for big in ("\\bigl(", "\\Bigr]", "\\biggm|"):
        assert measure("$\\scriptstyle" + big + "$") == pytest.approx(measure("$" + big + "$"), abs=2e-3)


# ---- explicit spaces ----

LIBERATION_SPACE = TTFont(__import__("test_math").LIBERATION)


def text_space(size=SIZE):
    f = LIBERATION_SPACE
    return f["hmtx"][f.getBestCmap()[ord(" ")]][0] * size / f["head"].unitsPerEm


@pytest.mark.parametrize(
    "label, plain, extra",
    [
        ("a\\ b", "ab", lambda: text_space()),
        ("x_{a\\ b}", "x_{ab}", lambda: text_space()),  # the text face's space, at the formula's size
        ("x_{a\\quad b}", "x_{ab}", lambda: SIZE),  # ems of the text face too
        ("x_{a\\qquad b}", "x_{ab}", lambda: 2 * SIZE),
        ("x_{a\\enspace b}", "x_{ab}", lambda: SIZE / 2),
        ("x_{a\\,b}", "x_{ab}", lambda: THIN * SCRIPT / SIZE),  # mu shrink with the style
    ],
)
def test_text_spaces_keep_the_formula_size(label, plain, extra):
    assert measure("$" + label + "$")[0] - measure("$" + plain + "$")[0] == pytest.approx(extra(), abs=2e-3)


# ---- accents over accents ----


def top_accent(name, size=SIZE):
    info = MATH.MathGlyphInfo.MathTopAccentAttachment
    glyphs = info.TopAccentCoverage.glyphs
    if name in glyphs:
        return info.TopAccentAttachment[glyphs.index(name)].Value * size / UPEM
    return advance(name, size) / 2


@pytest.mark.parametrize("outer, outer_ch, inner, inner_ch, base",
                         [("\\ddot", "\u0308", "\\vec", "\u20d7", "r"),
                          ("\\vec", "\u20d7", "\\dot", "\u0307", "x"),
                          ("\\acute", "\u0301", "\\bar", "\u0304", "v")])
def test_accents_stack_over_the_glyph_attachment(outer, outer_ch, inner, inner_ch, base):
    n = at(outer + "{" + inner + "{" + base + "}}")
    letter = {"r": "\U0001d45f", "x": X, "v": "\U0001d463"}[base]
    attach = X0 + top_accent(glyph(letter))
    for ch in (inner_ch, outer_ch):
        assert n.text(ch)[1] == pytest.approx(attach - top_accent(CMAP[ord(ch)]), abs=2e-3)
    # the outer accent is the plain character, lowered onto the inner one by accentBaseHeight
    a_inner = measure("$" + inner + "{" + base + "}$")[1]
    rise = a_inner - min(a_inner, k("AccentBaseHeight"))
    assert n.text(outer_ch)[2] == pytest.approx(Y0 - rise, abs=2e-3)


# ---- array rules ----

RULE = 0.04 * SIZE  # \arrayrulewidth at 10 pt
DOUBLE_SEP = 0.2 * SIZE  # \doublerulesep


def rects(n):
    out = []
    for p in n.paths:
        xs, ys = [q[0] for q in p[1]], [q[1] for q in p[1]]
        out.append((min(xs), min(ys), max(xs), max(ys)))
    return out


@pytest.mark.parametrize(
    "preamble, extra_width, rules_at",
    [
        ("cc", 0, []),
        ("c|c", 0, [1]),  # a rule takes no room: it is centred on the column boundary
        ("|c|c|", 0, [0, 1, 2]),
        ("c||c", DOUBLE_SEP, [1, 1]),
        ("c|||c", 2 * DOUBLE_SEP, [1, 1, 1]),
    ],
)
def test_array_rules_stand_between_the_columns(preamble, extra_width, rules_at):
    label = "\\begin{array}{" + preamble + "} a & b \\\\ c & d \\end{array}"
    w, a, d = measure("$" + label + "$")
    plain = measure("$\\begin{array}{cc} a & b \\\\ c & d \\end{array}$")
    assert w == pytest.approx(plain[0] + extra_width, abs=2e-3)
    assert (a, d) == pytest.approx(plain[1:], abs=2e-3)
    found = sorted(rects(at(label)))
    assert len(found) == len(rules_at)
    col = max(measure("$a$")[0], measure("$c$")[0])
    boundary = {0: X0, 1: X0 + SIZE / 2 + col + SIZE / 2, 2: X0 + w}
    seen = {}
    for (x0, y0, x1, y1), b in zip(found, sorted(rules_at)):
        i = seen.get(b, 0)
        seen[b] = i + 1
        assert x1 - x0 == pytest.approx(RULE, abs=2e-3)
        assert (x0 + x1) / 2 == pytest.approx(boundary[b] + i * DOUBLE_SEP, abs=2e-3)
        # down the whole grid: rows meet, strut to strut
        assert (y0, y1) == pytest.approx((Y0 - a, Y0 + d), abs=2e-3)


@pytest.mark.parametrize(
    "body, added",
    [
        ("\\hline a \\\\ b", RULE),
        ("a \\\\ b \\\\ \\hline", RULE),
        ("a \\\\ \\hline b", RULE),
        ("a \\\\ \\hline\\hline b", RULE + DOUBLE_SEP),  # the second rule \doublerulesep below the first
        ("\\hline a \\\\ \\hline b \\\\ \\hline", 3 * RULE),
    ],
)
def test_hline_rules_push_the_rows_apart(body, added):
    w, a, d = measure("$\\begin{array}{c} " + body + " \\end{array}$")
    plain = measure("$\\begin{array}{c} a \\\\ b \\end{array}$")
    assert w == pytest.approx(plain[0], abs=2e-3)
    assert a + d == pytest.approx(plain[1] + plain[2] + added, abs=2e-3)
    n = at("\\begin{array}{c} " + body + " \\end{array}")
    for x0, y0, x1, y1 in rects(n):
        assert (x0, x1) == pytest.approx((X0, X0 + w), abs=2e-3)
        assert y1 - y0 == pytest.approx(RULE, abs=2e-3)
    assert qb.Scene(10, 10).math_unknown_commands("$\\begin{array}{c} " + body + " \\end{array}$", SIZE) == []


def test_vertical_rules_stop_at_a_horizontal_rule():
    n = at("\\begin{array}{c|c} a & b \\\\ \\hline c & d \\end{array}")
    verticals = [r for r in rects(n) if r[2] - r[0] < 2 * RULE and r[3] - r[1] > 2 * RULE]
    horizontals = [r for r in rects(n) if r[3] - r[1] < 2 * RULE and r[2] - r[0] > 2 * RULE]
    assert len(verticals) == 2 and len(horizontals) == 1
    (top, bottom), rule = sorted(verticals, key=lambda r: r[1]), horizontals[0]
    assert top[3] == pytest.approx(rule[1], abs=2e-3)
    assert bottom[1] == pytest.approx(rule[3], abs=2e-3)


def test_hostile_rules_stay_bounded():
    label = "$\\begin{array}{" + "c|" * 2000 + "}" + "&" * 2000 + ("\\\\ \\hline " * 2000) + "\\end{array}$"
    scene = qb.Scene(10, 10)
    w, a, d = scene.measure_math(label, SIZE)
    assert w > 0 and a + d > 2000 * RULE
    scene.add_math(0, 0, label, SIZE)


# ---- cut-ins ----

SIGMA = "\U0001d70e"  # math italic sigma: bottom-right kerns at two heights


def test_subscript_cut_in_takes_the_base_corner_at_the_tighter_end():
    base, sub = glyph(SIGMA), glyph(X, 1)
    n = at("\\sigma_x")
    v = n.text(X)[2] - Y0
    top, bottom = height(sub, SCRIPT) - v, -depth(base)
    cut = min(kern(base, "BottomRight", top, SIZE), kern(base, "BottomRight", bottom, SIZE))
    assert kern(base, "BottomRight", top, SIZE) != kern(base, "BottomRight", bottom, SIZE)
    assert n.text(X)[1] == pytest.approx(X0 + advance(base) + cut, abs=2e-3)


def test_the_script_own_corner_kerns_are_not_added():
    sub = glyph(X, 1)
    assert kern(sub, "TopLeft", 0, SCRIPT) != 0  # the subscript x has a top-left kern
    assert measure("$x_x$")[0] == pytest.approx(
        advance(glyph(X)) + advance(sub, SCRIPT) + k("SpaceAfterScript"), abs=2e-3)


@pytest.mark.parametrize(
    "label, shown",
    [
        ("\\boldsymbol{x1}", ["\U0001d499", "\U0001d7cf"]),  # bold italic letter, bold digit
        ("\\boldsymbol{\\mathrm{1}}", ["1"]),  # an inner style wins
        ("\\mathbfit{1}", ["1"]),  # only \boldsymbol makes digits bold
    ],
)
def test_boldsymbol_sets_digits_bold(label, shown):
    assert [t[4] for t in at(label).texts] == shown


def test_an_assembly_may_leave_its_extenders_out():
    # Three rows of cases: struts 1.2 x (0.84 + 0.36) em each, centred on the axis
    rows = 3 * 1.2 * 1.2 * SIZE
    needed = max(0.901 * rows, rows - 0.5 * SIZE)
    parts = MATH.MathVariants.VertGlyphConstruction[
        MATH.MathVariants.VertGlyphCoverage.glyphs.index(CMAP[ord("{")])].GlyphAssembly.PartRecords
    ends = [p for p in parts if not p.PartFlags & 1]
    # the brace's two ends and middle, at their least overlap, already reach the height
    assert (sum(p.FullAdvance for p in ends) - 2 * MATH.MathVariants.MinConnectorOverlap) * SIZE / UPEM > needed
    n = at("\\begin{cases} 1 & x>0 \\\\ 0 & x \\le 0 \\\\ -1 & x<0 \\end{cases}")
    brace = min(n.paths, key=lambda p: min(q[0] for q in p[1]))
    ys = [q[1] for q in brace[1]]
    assert max(ys) - min(ys) == pytest.approx(needed, abs=0.01)
    w, a, d = measure("$\\begin{cases} 1 & x>0 \\\\ 0 & x \\le 0 \\\\ -1 & x<0 \\end{cases}$")
    assert a + d == pytest.approx(rows, abs=2e-3)  # the rows, not the brace, set the height
