"""Random hostile calls, written as Python source.

`CALLS` lists every module function and `Scene` method with the kind of each
parameter; `Gen` turns a kind into the source text of a value, usually a
plausible one, often a hostile one. With `known=False` the generator leaves
out the inputs of the faults found earlier (listed in run.py), for a build
that still has them; the fuzzer's runs generate them by default.
"""

import random
import re
from pathlib import Path

from mathhostile import hostile_math_labels

# name [?]param:kind ... ; '?' marks a parameter with a default.
CALLS = """
qc.Scene width:float height:float
qc.nice_ticks vmin:float vmax:float ?max_ticks:int:0:30
qc.cube_screen_bbox elev:float azim:float
qc.project3d xs:floats ys:floats zs:floats elev:float azim:float xmin:float xspan:float ymin:float yspan:float zmin:float zspan:float ccx:float ccy:float scx:float scy:float scale:float
qc.solve_layout width:float height:float nrows:int=r ncols:int=c cells:cells ?outer_margin:float ?hspace:float ?wspace:float ?suptitle_h:float ?legend_w:float ?spans:opt_spans ?width_ratios:opt_seqfloats=c ?height_ratios:opt_seqfloats=r
qc.data_range values:floats
qc.positive_range values:floats
qc.paired_range xs:floats ys:floats
qc.offset_range values:floats offsets:floats ?two_sided:bool
qc.histogram values:floats bins:int:0:200 ?range:opt_pair ?density:bool
qc.map_colors values:floats lut:bytes=1024 vmin:float vmax:float norm:str=norm
qc.scenes_to_gif scenes:scenes scale:float=scale delay_cs:int:0:100 ?infinite:bool
qc.scenes_to_apng scenes:scenes dpi:float=dpi delay_num:int:0:100 delay_den:int:0:100 ?infinite:bool
qc.set_sans_serif families:strs
qc.get_sans_serif
qc.set_mathtext_fontset name:str=fontset
qc.get_mathtext_fontset
qc.resolved_font_name
qc.resolved_font_variants
qc.body_font_bytes
qc.contour_lines values:floats=wh w:int=w h:int=h levels:floats
qc.contourf_image values:floats=wh w:int=w h:int=h edges:floats band_lut:bytes=lut upsample:int:0:4
qc.hist2d xs:floats ys:floats nx:int:0:100 ny:int:0:100 xlo:float xhi:float ylo:float yhi:float
qc.gaussian_kde samples:seqfloats grid:seqfloats bandwidth:float
qc.hexbin xs:floats ys:floats gridsize:int:0:60 xlo:float xhi:float ylo:float yhi:float
qc.colormap_table name:str=cmap
qc.colormap_table_from_stops stops:stops space:str=space
qc.categorical_palette name:str=palette
qc.list_colormaps ?category:opt_str=category
qc.list_palettes
qc.colormap_rgba_lut table:rgbtable alpha:float
qc.srgb_to_oklab rgb:rgb
qc.oklab_to_srgb lab:triple
qc.srgb_to_oklch rgb:rgb
qc.oklch_to_srgb lch:triple
qc.srgb_to_lab rgb:rgb
qc.lab_to_srgb lab:triple
qc.srgb_to_xyz rgb:rgb
qc.xyz_to_srgb xyz:triple
qc.srgb_to_linear rgb:rgb
qc.linear_to_srgb rgb:triple
qc.srgb_to_cam16ucs rgb:rgb
qc.cam16ucs_to_srgb ucs:triple
qc.cam16ucs_distance a:rgb b:rgb
qc.simulate_cvd rgb:rgb kind:str=cvd
qc.cvd_safety_ratio table:rgbtable kind:str=cvd
qc.perceptual_uniformity table:rgbtable
S.add_path points:points ?stroke_color:opt_color ?stroke_width:float ?fill_color:opt_color ?close:bool ?dash:opt_seqfloats ?cap:str=cap ?join:str=join ?fill_rule:str=rule ?dash_offset:float ?hatch:opt_str=hatch ?hatch_color:color ?hatch_width:float ?fill_gradient:opt_gradient
S.add_band_xform seq:floats lo:floats hi:floats ax:float bx:float ay:float by:float fill_color:color ?swap_axes:bool ?x_scale:str=scale ?y_scale:str=scale
S.add_line_xform xs:floats ys:floats ax:float bx:float ay:float by:float stroke_color:color ?stroke_width:float ?dash:opt_seqfloats ?cap:str=cap ?join:str=join ?simplify:bool ?simplify_threshold:float ?x_scale:str=scale ?y_scale:str=scale ?dash_offset:float
S.add_markers_xform xs:floats ys:floats ax:float bx:float ay:float by:float marker:str=marker diameter:float fill_color:color ?edge_color:opt_color ?edge_width:float ?x_scale:str=scale ?y_scale:str=scale
S.add_markers_xform_colored xs:floats ys:floats ax:float bx:float ay:float by:float marker:str=marker diameter:float colors:colors ?edge_color:opt_color ?edge_width:float ?x_scale:str=scale ?y_scale:str=scale
S.add_colormapped_image values:floats=wh width:int=w height:int=h vmin:float vmax:float lut:bytes=1024 origin_upper:bool x:float y:float w:float h:float ?norm:str=norm ?flip_x:bool
S.add_text x:float y:float text:text size:float ?color:color ?font:str=font ?direction:str=direction
S.add_math x:float y:float text:math size:float ?color:color ?font:str=font ?direction:str=direction
S.measure_math text:math size:float ?font:str=font
S.missing_glyphs text:text ?font:str=font
S.math_unknown_commands text:math size:float ?font:str=font
S.add_image rgba:bytes=wh4 width:int=w height:int=h x:float y:float w:float h:float ?flip_x:bool ?flip_y:bool
S.begin_group a:float=xf b:float=xf0 c:float=xf0 d:float=xf e:float f:float ?clip:opt_clip4 ?opacity:float=opacity ?clip_circle:opt_clip3 ?blend:str=blend
S.end_group
S.measure_text text:text size:float ?font:str=font ?direction:str=direction
S.font_vmetrics size:float ?font:str=font
S.text_decorations size:float ?font:str=font
S.to_pdf ?tagged:bool ?title:opt_text ?alt:opt_text ?dpi:float=dpi
S.to_svg ?dpi:float=dpi ?title:opt_text ?alt:opt_text
S.to_png ?dpi:float=dpi ?transparent:bool ?compress_level:int:0:9
S.to_rgba ?dpi:float=dpi ?transparent:bool
S.add_gouraud_triangles points:mesh colors:meshcolors
"""

# Calls whose size guards let through rasters and grids that memory may not hold.
RASTER_CALLS = ("to_png", "to_rgba", "scenes_to_gif", "scenes_to_apng", "histogram", "hist2d", "contourf_image", "hexbin")


def parse_calls(text=CALLS):
    out = {}
    for line in text.strip().splitlines():
        target, *params = line.split()
        plist = []
        for p in params:
            opt = p.startswith("?")
            name, kind = p.lstrip("?").split(":", 1)
            plist.append((name, kind, opt))
        out[target] = plist
    return out


TABLE = parse_calls()

CHOICES = {
    "norm": ["linear", "log", "symlog", "logit", "symlog:0.5", "symlog:-1", "symlog:nan", "symlog:", "sqrt"],
    "fontset": ["sans", "stix", "cm", ""],
    "cmap": ["viridis", "magma", "gray", "tab10", "nope", ""],
    "palette": ["tab10", "tab20", "Set1", "nope", ""],
    "category": ["sequential", "diverging", "cyclic", "qualitative", "nope", ""],
    "space": ["srgb", "linear", "lab", "oklab", "oklch", "cam16ucs", "nope"],
    "cvd": ["protanopia", "deuteranopia", "tritanopia", "nope", ""],
    "cap": ["butt", "round", "square", "nope"],
    "join": ["miter", "round", "bevel", "nope"],
    "rule": ["nonzero", "evenodd", "nope"],
    "scale": ["linear", "log", "symlog", "logit", "symlog:2", "symlog:1e-300", "nope"],
    "marker": ["o", "+", "x", "s", "D", "^", "v", ".", "", "oo", "*"],
    "hatch": ["/", "\\\\", "x", "+o", "O.*", "////", "-|", "", "q", "/" * 300, "#"],
    "blend": ["normal", "multiply", "screen", "color-dodge", "luminosity", "difference", "nope", ""],
    "font": ["body", "math", "body-bold", "body-italic", "body-bold-italic", "bold", "oblique", "nope", ""],
    "direction": ["auto", "ltr", "rtl", "RTL", "nope", ""],
}

BOUNDARY_FLOATS = [
    "0.0", "-0.0", "1.0", "-1.0", "0.5", "1e-300", "5e-324", "-5e-324", "1e300", "-1e300",
    "1.7976931348623157e308", "float('inf')", "float('-inf')", "float('nan')", "2.0**53", "2**63",
    "-2**63", "2**64", "10**400", "True", "np.float32(1.5)", "np.float16(65504)", "np.int64(-7)",
    "np.float64('nan')", "1e20", "-1e20", "2.0**31", "4294967296.0",
]
BOUNDARY_INTS = ["0", "1", "-1", "2", "255", "256", "65535", "65536", "2**31-1", "2**31", "2**32-1", "2**32",
                 "2**63-1", "2**63", "2**64", "-2**63", "-2**64", "10**30", "True", "np.int64(3)", "np.uint8(200)",
                 "np.int32(-5)"]
TEXTS = [
    "''", "'a'", "'Hello, world'", "'x' * 1000", "'\\ud800'", "'\\udfff x'",
    "'\\u05e9\\u05dc\\u05d5\\u05dd abc'", "'\\u0645\\u0631\\u062d\\u0628\\u0627'", "'e\\u0301\\u0301\\u0301'",
    "'\\U0001f600\\U0001f9d1\\u200d\\U0001f680'", "'\\u231a\\u2312'", "'\\U000f0000'", "'\\ufeff\\u200b'",
    "'\\t\\n\\r'", "'\\u2028\\u2029'", "'<&>\"\\''", "']]>'", "'\\u0300'",
    "'\\U0010ffff'", "'A' * 10000", "'\\u4e2d\\u6587\\u65e5\\u672c'", "'fi ffl \\u00e6'",
    "'\\u202eevil\\u202c'", "'%' * 50", "StrSub('sub')", "'\\x7f\\x80\\x9f'",
]
# Known: a long run on a very wide raster costs tiles x glyphs.
LONG_TEXT = "'A' * 100000"
# Characters XML 1.0 forbids: the SVG writer's known fault (mended elsewhere).
XML_BAD_TEXTS = ["'a\\x01b'", "'\\x08\\x0b\\x0c'", "'\\x1f'", "'x\\ufffe'", "'\\uffff'", "'a\\x00b'", "'\\x00'"]
XML_BAD = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")

WRONG = ["None", "object()", "[]", "{}", "'str'", "b'bytes'", "1j", "(1, 2)", "[1.0, 2.0]", "BadFloat()",
         "np.array([1.0, 2.0])", "qc", "s0", "BadIndex()", "BadBool()", "array.array('d', [1.0])", "...", "type"]

HOSTILE_MATH = [label for _, label in hostile_math_labels(20_000)]

MATH_VOCAB_FILE = Path(__file__).resolve().parents[2] / "src" / "math" / "vocabulary.cpp"


def math_vocabulary():
    try:
        text = MATH_VOCAB_FILE.read_text()
    except OSError:
        text = ""
    names = sorted(set(re.findall(r'"([A-Za-z]{2,})"', text)))
    return names or ["frac", "sqrt", "sum", "int", "left", "right", "alpha", "mathrm", "text", "over"]


class Gen:
    def __init__(self, seed, known=False, scenes=("s0", "s1", "s2", "s3")):
        self.r = random.Random(seed)
        self.known = known
        self.scene_names = list(scenes)
        self.vocab = math_vocabulary()
        self.seed_counter = seed * 7919

    # -- helpers --
    def p(self, prob):
        return self.r.random() < prob

    def pick(self, seq):
        return self.r.choice(seq)

    def pick_weighted(self, weights):
        return self.r.choices(list(weights), weights=list(weights.values()))[0]

    def fresh(self):
        self.seed_counter += 1
        return self.seed_counter % 1000003

    def length(self):
        return self.pick([0, 1, 2, 3, 4, 5, 7, 16, 33, 100, 257, 1000, 4096, self.r.randint(0, 300), 20000])

    # -- numbers --
    def float(self, hint=None):
        r = self.r.random()
        if hint == "dpi":
            if r < 0.8:
                return self.pick(["1", "10", "36", "72.0", "50", "100.0", "0.5", "20", "144"])
            return self.pick(["0", "-72", "float('nan')", "float('inf')", "1e-300", "1e12", "1e308", "2**63",
                              "BadFloat()", "'72'", "None", "np.float32(72)", "Reenter(72, lambda: s0.to_png(dpi=5))",
                              "Reenter(72, lambda: s0.add_path([(0, 0), (9, 9)], stroke_color=(1, 2, 3, 4)))"])
        if hint == "scale":
            if r < 0.8:
                return self.pick(["0.1", "0.5", "1", "1.39", "0.01"])
            return self.pick(["0", "-1", "float('nan')", "float('inf')", "1e12", "1e-300", "None", "BadFloat()"])
        if hint == "opacity":
            if r < 0.7:
                return self.pick(["1.0", "0.5", "0.0", "0.99", "0.25"])
            return self.pick(["-1", "2", "float('nan')", "float('inf')", "1e-45", "1e39", "np.float32(0.5)"])
        if hint == "xf":
            return self.pick(["1", "1", "2", "-1", "0.5", "0", "1e-300", "1e300", "float('nan')", "float('inf')",
                              "1e-9", "100"])
        if hint == "xf0":
            return self.pick(["0", "0", "0", "0.5", "-0.5", "1e300", "float('nan')", "1"])
        if r < 0.6:
            return self.pick(["0", "1", "10", "12", "100.0", "-5", "0.5", "250", "72",
                              repr(round(self.r.uniform(-500, 1000), 3))])
        if r < 0.92:
            return self.pick(BOUNDARY_FLOATS)
        if r < 0.95:
            return self.reenter(self.pick(["1.5", "0", "10"]))
        return self.pick(WRONG + ["BadFloat('x')", "BadFloat(1)", "'1.0'"])

    def reenter(self, value):
        s = self.pick(self.scene_names)
        action = self.pick([
            f"{s}.to_png(dpi=3)", f"{s}.add_text(1, 9, 'r', 5)", f"{s}.end_group()",
            f"{s}.begin_group(1, 0, 0, 1, 0, 0)", "qc.set_sans_serif(['DejaVu Sans'])",
            "qc.set_mathtext_fontset('stix')", f"{s}.to_svg()", "qc.histogram([1, 2], 2)",
            f"{s}.measure_math('$x$', 10)",
        ])
        return f"Reenter({value}, lambda: {action})"

    def int(self, lo=0, hi=100, bound=None):
        r = self.r.random()
        if r < 0.8:
            return str(bound) if bound is not None and self.p(0.8) else str(self.r.randint(lo, hi))
        if r < 0.95:
            return self.pick(BOUNDARY_INTS)
        if r < 0.97:
            return self.reenter(str(self.r.randint(lo, hi)))
        return self.pick(WRONG + ["1.0", "BadIndex(2**70)", "BadIndex('x')", "BadIndex(-1)"])

    def bool(self):
        if self.p(0.85):
            return self.pick(["True", "False"])
        return self.pick(["np.bool_(True)", "np.False_", "1", "0", "None", "BadBool()", "'True'", "[]", "2.0"])

    def str(self, key):
        if self.p(0.85):
            return repr(self.pick(CHOICES[key]))
        return self.pick(["''", "'\\x00'", "'\\ud800'", "'x' * 10000", "StrSub(%r)" % self.pick(CHOICES[key]),
                          "None", "5", "b'abc'", "['linear']", "'LINEAR'", "'linear\\x00'"])

    def text(self):
        pool = TEXTS + (XML_BAD_TEXTS + [LONG_TEXT] if self.known else [])
        if self.p(0.9):
            return self.pick(pool)
        return self.pick(WRONG + ["b'text'", "StrSub('abc')"] + (["'\\x00' * 1000"] if self.known else []))

    def math(self):
        if self.p(0.93):
            return repr(self.math_label())
        return self.text()

    def math_label(self, depth=0):
        """A TeX-like label: mostly well-formed pieces, sometimes broken."""
        parts = []
        for _ in range(self.r.randint(0, 6)):
            parts.append(self.math_piece(depth))
        body = "".join(parts)
        r = self.r.random()
        if r < 0.7:
            return "$" + body + "$" + (self.pick(["", " text", "$", "$y$"]) if self.p(0.3) else "")
        if r < 0.8:
            return body
        if r < 0.9:
            return "$" + body
        if self.p(0.3):
            # One of the hostile shapes (deep nesting of every construct, ragged
            # grids, unbalanced pairs, huge lengths), small enough for a batch.
            return self.pick(HOSTILE_MATH)
        return self.pick(["", "$", "$$", "\\$", "$x$" * 200, "$" + "{" * 300 + "x" + "}" * 300 + "$",
                          "$" + "x^" * 200 + "x$", "$" + "\\frac{1}{" * 120 + "x$", "$\\sqrt[" * 100 + "$",
                          "$" + "\\left(" * 100 + "x$", "$\\begin{matrix}" + "a&" * 100 + "\\\\" * 50 + "$"])

    def math_piece(self, depth):
        r = self.r.random()
        sub = (lambda: self.math_label(depth + 1).strip("$")) if depth < 4 else (lambda: "x")
        if r < 0.3:
            cmd = self.pick(self.vocab)
            tail = self.pick(["", "{" + sub() + "}", "{" + sub() + "}{" + sub() + "}", "[" + sub() + "]{x}",
                              " ", "{", "}", "(", "\\", "_", "^"])
            return "\\" + cmd + tail
        if r < 0.45:
            return self.pick(["^", "_"]) + self.pick(["x", "{" + sub() + "}", "", "^", "{}", "{{}}"])
        if r < 0.55:
            d1 = self.pick(["(", "[", "\\{", "|", "\\|", ".", "\\langle", "/", "\\uparrow", "x", ""])
            d2 = self.pick([")", "]", "\\}", "|", ".", "\\rangle", "", "\\backslash"])
            return "\\left" + d1 + sub() + ("\\right" + d2 if self.p(0.8) else "")
        if r < 0.62:
            env = self.pick(["matrix", "pmatrix", "cases", "array", "nope", "bmatrix", "", "dcases", "smallmatrix",
                             "aligned", "gathered", "split", "Vmatrix", "array}{l|c@{x}r"])
            cells = "&".join(sub() for _ in range(self.r.randint(0, 3)))
            return "\\begin{" + env + "}" + cells + "\\\\" + cells + ("\\end{" + env + "}" if self.p(0.8) else "")
        if r < 0.7:
            return self.pick(["\\frac", "\\sqrt", "\\binom", "\\overline", "\\hat", "\\mathbf", "\\text",
                              "\\operatorname", "\\color"]) + "{" + sub() + "}" + ("{" + sub() + "}" if self.p(0.5) else "")
        if r < 0.75:
            return self.pick(["{", "}", "&", "\\\\", "\\", "$", "#", "%", "~", "'", "''"])
        if r < 0.82:
            return self.pick(["\u03b1", "\u2211", "\U0001d465", "\u05d0", "\x00", "\ufffe", "\U0001f600", "\u0301",
                              "\t", "\n", "\u200b"]) if self.known else self.pick(
                ["\u03b1", "\u2211", "\U0001d465", "\u05d0", "\U0001f600", "\u0301", "\u200b"])
        return self.pick(["x", "1", "+", "-", "=", "a b", "2.5", "<", ">", "|", "/", "*", ",", ";", ":", "!"])

    # -- sequences --
    def floats(self, n, f64data=True):
        """A sequence of n floats in one of many forms (an F64Data argument when f64data)."""
        s = self.fresh()
        special = self.pick(["0", "0", "0.05", "0.5"])
        scale = self.pick(["1.0", "100.0", "1e-300", "1e300", "1e6"])
        base = f"f64({s}, {n}, {scale}, {special})"
        r = self.r.random()
        if r < 0.35:
            return base
        if r < 0.55:
            dt = self.pick(["float32", "float16", "int8", "uint8", "int16", "int32", "int64", "uint64", "bool",
                            "complex128", "object", "longdouble", ">f8", "<f8", "=f8", ">f4", "U8"])
            if dt in ("int8", "uint8", "int16", "int32", "int64", "uint64", "bool"):
                return f"np.clip(np.nan_to_num({base}), -100, 100).astype({dt!r})"
            return f"{base}.astype({dt!r})"
        if r < 0.65:
            return self.pick([
                f"np.repeat({base}, 2)[::2]", f"{base}[::-1]", f"np.repeat({base}, 3)[1::3]",
                f"np.asfortranarray(np.stack([{base}, {base}]))[0]", f"misaligned({base})",
                f"np.lib.stride_tricks.as_strided({base}, strides=(0,))" if n else base,
                f"memoryview({base})", f"{base}.tolist()", f"tuple({base}.tolist())",
                f"array.array('d', {base}.tolist())", f"array.array('f', {base}.tolist())",
                f"bytearray({base}.tobytes())" if n < 100 else base,
                f"np.frombuffer({base}.tobytes(), dtype=np.float64)",
            ])
        if r < 0.8:
            lie = self.pick(["0", "1", str(n + 1), str(max(0, n - 1)), "10**6", "2**31 - 1"]
                            + (["2**40", "2**62", "2**63 - 1"] if self.known else []))
            return self.pick([
                f"LyingLen({lie}, {base}.tolist())", f"RaisingLen({base}.tolist())",
                f"RaisingIter({base}.tolist(), {self.r.randint(0, max(0, n))})", f"GetItemOnly({base}.tolist())",
                f"ShrinkingList({base}.tolist())",
            ])
        if r < 0.9:
            return self.pick([
                f"{base}.reshape(1, -1)", f"{base}.reshape(-1, 1)", f"np.float64(1.5)", "np.zeros((0,))",
                "np.zeros((2, 0))", "np.empty(0)", f"[{base}.tolist()]", "'1.0, 2.0'", "None", "3.0",
                f"[BadFloat()] * {min(n, 3)}", f"[Reenter(1.0, lambda: s0.to_svg())] * {min(n, 3)}",
                "[None, 1.0]", "[1.0, '2']", "nested_list(50)", "{1.0: 2.0}", "range(5)", "set([1.0])",
            ] + ([f"memoryview({base}.reshape(1, -1))", "memoryview(np.zeros((3, 2)))"] if self.known else []))
        return self.pick(["[]", "()", "np.array([np.nan, np.inf, -np.inf])", "[0.0] * 5", "[1e308, -1e308]",
                          "np.full(1000, 5e-324)", "np.full(3, np.nan)", f"np.linspace(-1e300, 1e300, {n})"])

    def rows(self, n, width, elem):
        """A list of n tuples of `width` elements produced by `elem()`."""
        items = [f"({', '.join(elem() for _ in range(width))},)" for _ in range(n)]
        return "[" + ", ".join(items) + "]"

    def points(self, n):
        r = self.r.random()
        s = self.fresh()
        special = self.pick(["0", "0", "0.1"])
        if r < 0.7:
            return f"pts({s}, {n}, {self.pick(['100.0', '1e6', '1e-3', '1e300', '3.0'])}, {special})"
        if r < 0.85:
            lie = self.pick(["0", "1", "10**6"] + (["2**40", "2**62"] if self.known else []))
            return self.pick([f"LyingLen({lie}, pts({s}, {n}))", f"RaisingLen(pts({s}, {n}))",
                              f"RaisingIter(pts({s}, {n}), 1)", f"GetItemOnly(pts({s}, {n}))",
                              f"tuple(pts({s}, {n}))", f"ShrinkingList(pts({s}, {n}))"])
        return self.pick(["[(1, 2, 3)]", "[[1.0, 2.0]]", "[(1.0,)]", "[None]", "np.zeros((3, 2))", "'ab'",
                          "[(BadFloat(), 1)]", "[TupleSub((1.0, 2.0))] * 3", "[(float('nan'), 1)] * 4",
                          "[(Reenter(1, lambda: s0.end_group()), 2.0), (5, 5)]", "[()]", "[(1, 2)] * 100000",
                          "None", "5", "[]"])

    def bytes(self, n):
        r = self.r.random()
        s = self.fresh()
        if r < 0.6:
            return f"rgba_bytes({s}, {n})"
        if r < 0.75:
            return self.pick([f"bytearray(rgba_bytes({s}, {n}))", f"list(rgba_bytes({s}, {n}))",
                              f"np.frombuffer(rgba_bytes({s}, {n}), np.uint8)", f"memoryview(rgba_bytes({s}, {n}))",
                              f"tuple(rgba_bytes({s}, {n}))"])
        if r < 0.9:
            return self.pick([f"rgba_bytes({s}, {max(0, n - 1)})", f"rgba_bytes({s}, {n + 1})", "b''",
                              f"rgba_bytes({s}, {n * 2 + 3})", "b'\\x00'"])
        return self.pick(["[256] * 4", "[-1] * 4", "[1.0] * 4", "'abcd'", "None", "[None] * 4",
                          f"LyingLen(3, rgba_bytes({s}, {n}))", f"RaisingIter(list(rgba_bytes({s}, {n})), 2)",
                          "[BadIndex()] * 4", "np.zeros(1024, np.float64)", "[2**70] * 4"])

    def color(self):
        if self.p(0.85):
            return f"({self.r.randint(0, 255)}, {self.r.randint(0, 255)}, {self.r.randint(0, 255)}, " \
                   f"{self.pick([255, 255, 0, 128, self.r.randint(0, 255)])})"
        return self.pick(["(1, 2, 3)", "(1, 2, 3, 4, 5)", "[1, 2, 3, 4]", "(256, 0, 0, 255)", "(-1, 0, 0, 255)",
                          "(2**70, 0, 0, 0)", "(1.0, 2, 3, 4)", "TupleSub((1, 2, 3, 255))", "(True, 0, 0, 255)",
                          "(np.uint8(5), 0, 0, 255)", "(BadIndex(), 0, 0, 255)", "'red'", "None", "()",
                          "(Reenter(3, lambda: s0.to_svg()), 0, 0, 255)"])

    def rgb(self):
        if self.p(0.85):
            return f"({self.r.randint(0, 255)}, {self.r.randint(0, 255)}, {self.r.randint(0, 255)})"
        return self.pick(["(1, 2)", "(1, 2, 3, 4)", "[1, 2, 3]", "(256, 0, 0)", "(-1, 0, 0)", "(1.5, 0, 0)",
                          "(2**64, 0, 0)", "None", "(BadIndex(), 1, 1)"])

    def triple(self):
        if self.p(0.7):
            return f"({self.float()}, {self.float()}, {self.float()})"
        return self.pick(["(1.0, 2.0)", "[0.5, 0.1, 0.1]", "(None, 0, 0)", "(0.5, 0.1, 0.1, 1)", "None"])

    def rgbtable(self):
        n = self.pick([0, 1, 2, 3, 10, 256, 1000, 5000])
        if self.p(0.85):
            return self.rows(min(n, 300), 3, lambda: str(self.r.randint(0, 255))) if n <= 300 else \
                f"[tuple(int(v) for v in row) for row in np.random.default_rng({self.fresh()}).integers(0, 256, ({n}, 3))]"
        return self.pick(["[(1, 2)]", "[None]", "[(256, 0, 0)]", "[[1, 2, 3]]", "'abc'", "LyingLen(2**20, [(1, 2, 3)])",
                          "RaisingLen([(1, 2, 3)])"])

    def stops(self):
        n = self.pick([0, 1, 2, 3, 5, 50])
        if self.p(0.85):
            return "[" + ", ".join(f"({self.float() if self.p(0.2) else repr(round(self.r.random(), 3))}, {self.rgb()})"
                                   for _ in range(n)) + "]"
        return self.pick(["[(0.5,)]", "[(0.0, (1, 2, 3), 1)]", "[None]", "[[0.0, (1, 2, 3)]]",
                          "[(float('nan'), (1, 2, 3)), (float('nan'), (4, 5, 6))]", "'x'"])

    def cells(self, n):
        if self.p(0.85):
            return self.rows(n, 9, lambda: self.pick(["0", "5", "12.5", "30", "0", "3"]) if self.p(0.9) else self.float())
        return self.pick(["[(1.0,) * 8]", "[(1.0,) * 10]", "[None]", "[[0.0] * 9]", "'x'", "[]",
                          "RaisingLen([(1.0,) * 9])"])

    def spans(self, n, rows, cols):
        if self.p(0.3):
            return "None"
        if self.p(0.8):
            return self.rows(n, 4, lambda: str(self.r.randint(-1, max(rows, cols) + 1)))
        return self.pick(["[(0, 0, 1)]", "[(0, 0, 2**40, 1)]", "[None]", "[(-1, -1, -1, -1)]", "'x'"])

    def strs(self):
        if self.p(0.85):
            return repr(self.r.sample(["DejaVu Sans", "Noto Sans Math", "Liberation Sans", "Arial", "nope",
                                       "", "DejaVu Sans Condensed", "Noto Sans Symbols", "Broken", "sans-serif",
                                       "x" * 300, "\u00e9"], self.r.randint(0, 4)))
        return self.pick(["'DejaVu Sans'", "[None]", "[b'x']", "['a\\x00b']", "['\\ud800']", "LyingLen(10**6, ['x'])",
                          "RaisingLen(['x'])", "None", "[StrSub('DejaVu Sans')]"])

    def scenes(self):
        r = self.r.random()
        if r < 0.85:
            # frames must share one size: only the uniform scenes s0 and s1
            return "[" + ", ".join(self.pick(["s0", "s1"]) for _ in range(self.r.randint(1, 4))) + "]"
        return self.pick(["[]", "[s0, s2]", "[None]", "[s0, 1]", "(s0,)", "LyingLen(5, [s0])", "RaisingLen([s0])",
                          "GetItemOnly([s0, s1])", "s0", "[s3] * 3", "[s0] * 40"])

    def colors(self, n):
        if self.p(0.8):
            return f"[tuple(int(c) for c in row) for row in np.random.default_rng({self.fresh()}).integers(0, 256, ({n}, 4))]"
        return self.pick([f"[(1, 2, 3, 4)] * {max(0, n - 1)}", f"[(1, 2, 3, 4)] * {n + 1}", "[(1, 2, 3)]",
                          "[None]", f"LyingLen(0, [(1, 2, 3, 4)] * {n})", "'x'", "[[1, 2, 3, 4]]",
                          f"[(256, 0, 0, 0)] * {n}"])

    def gradient(self):
        if self.p(0.8):
            kind = self.pick(["linear", "radial"])
            coords = ", ".join(self.pick(["0.0", "10.0", "100.0", "5.0"]) if self.p(0.85) else self.float()
                               for _ in range(4 if kind == "linear" else 6))
            stops = "[" + ", ".join(f"({self.pick(['0.0', '0.5', '1.0', '-1.0', '2.0']) if self.p(0.9) else self.float()}, "
                                    f"{self.color()})" for _ in range(self.pick([0, 1, 2, 3, 8]))) + "]"
            return f"({kind!r}, ({coords},), {stops})"
        return self.pick(["('conic', (0, 0, 1, 1), [(0, (1, 2, 3, 4)), (1, (1, 2, 3, 4))])", "('linear', (0, 0, 1), [])",
                          "('linear',)", "'linear'", "['linear', (0, 0, 1, 1), []]", "(None, None, None)",
                          "('radial', (0, 0, -1, 0, 0, 1), [(0, (1, 2, 3, 4)), (1, (1, 2, 3, 4))])",
                          "('linear', (0, 0, 1, 1), LyingLen(2**20, [(0, (1, 2, 3, 4))]))"])

    def mesh(self, n):
        rows = 3 * max(1, n // 3)
        if self.p(0.8):
            return f"f64({self.fresh()}, {2 * rows}, 100.0, 0).reshape(-1, 2)"
        return self.pick([f"f64({self.fresh()}, {2 * rows + 2}, 100.0, 0).reshape(-1, 2)", "np.zeros((3, 3))",
                          "np.zeros(6)", "[(0, 0), (1, 1), (0, 1)]", "[(0, 0, 0)]", "np.full((3, 2), np.nan)",
                          "np.zeros((3, 2), np.float32)", "np.zeros((3, 2), np.complex128)", "None", "'ab'",
                          "np.zeros((0, 2))", "np.zeros((3, 2))[:, ::-1]", "np.zeros((2, 3)).T"])

    def mesh_colors(self, n):
        rows = 3 * max(1, n // 3)
        if self.p(0.8):
            return f"np.random.default_rng({self.fresh()}).integers(0, 256, ({rows}, 4))"
        return self.pick(["np.full((3, 4), 300.0)", "np.zeros((3, 3))", "np.full((3, 4), np.nan)", "[(1, 2, 3, 4)] * 3",
                          "np.zeros((3, 4), np.uint8)", "None", f"np.zeros(({rows + 3}, 4))", "np.zeros((0, 4))"])

    # -- whole calls --
    def value(self, kind, ctx):
        base, _, arg = kind.partition("=")
        if base.startswith("opt_"):
            if self.p(0.35):
                return "None"
            base = base[4:]
        if base == "float":
            return self.float(arg or None)
        if base.startswith("int"):
            if arg:
                return self.int(0, 64, ctx[arg])
            _, lo, hi = base.split(":")
            return self.int(int(lo), int(hi))
        if base == "bool":
            return self.bool()
        if base == "str":
            return self.str(arg)
        if base == "text":
            return self.text()
        if base == "math":
            return self.math()
        if base == "floats":
            return self.floats(ctx["w"] * ctx["h"] if arg == "wh" and self.p(0.9) else ctx["n"])
        if base == "seqfloats":
            n = ctx[arg] if arg else self.pick([0, 1, 2, 5, 50, 500])
            return self.floats(n) if self.p(0.5) else f"f64({self.fresh()}, {n}, 1.0, 0).tolist()"
        if base == "points":
            return self.points(ctx["n"])
        if base == "bytes":
            n = {"1024": 1024, "wh4": ctx["w"] * ctx["h"] * 4, "lut": 4 * self.r.randint(0, 12)}[arg]
            return self.bytes(n if self.p(0.9) else self.pick([0, 4, 1020, 1024, 2048]))
        if base == "color":
            return self.color()
        if base == "clip4":
            return self.pick(["(10, 10, 100, 80)", "(0, 0, 1e9, 1e9)", "(-10, -10, 5, 5)",
                              f"({self.float()}, {self.float()}, {self.float()}, {self.float()})",
                              "(0, 0, 0, 0)", "(1, 2, 3)", "[1, 2, 3, 4]"])
        if base == "clip3":
            return self.pick(["(50, 50, 30)", "(0, 0, 0)", "(0, 0, -5)", "(1e300, 0, 1e300)",
                              f"({self.float()}, {self.float()}, {self.float()})", "(1, 2)", "[1, 2, 3]"])
        if base == "pair":
            return self.pick(["(0, 1)", "(1, 0)", "(0, 0)", f"({self.float()}, {self.float()})", "(1,)", "[0, 1]"])
        if base == "rgb":
            return self.rgb()
        if base == "triple":
            return self.triple()
        if base == "rgbtable":
            return self.rgbtable()
        if base == "stops":
            return self.stops()
        if base == "cells":
            return self.cells(ctx["r"] * ctx["c"] if self.p(0.85) else self.r.randint(0, 5))
        if base == "spans":
            return self.spans(self.r.randint(0, 4), ctx["r"], ctx["c"])
        if base == "strs":
            return self.strs()
        if base == "scenes":
            return self.scenes()
        if base == "colors":
            return self.colors(ctx["n"] if self.p(0.85) else self.r.randint(0, 5))
        if base == "gradient":
            return self.gradient()
        if base == "mesh":
            return self.mesh(ctx["n"])
        if base == "meshcolors":
            return self.mesh_colors(ctx["n"])
        raise KeyError(kind)

    def call(self, target, scene="s0"):
        """Source text of one call of `target` (a scene method is called on `scene`)."""
        ctx = {"n": self.length(), "w": self.pick([0, 1, 2, 3, 7, 16, 50, 120, self.r.randint(1, 40)]),
               "h": self.pick([0, 1, 2, 5, 16, 64, self.r.randint(1, 40)]),
               "r": self.r.randint(0, 4), "c": self.r.randint(0, 4), "scale": None, "dpi": None}
        params = TABLE[target]
        given = []
        for name, kind, opt in params:
            if opt and self.p(0.5):
                continue
            given.append((name, self.value(kind, ctx)))
        # positional prefix only while no parameter was skipped before it
        prefix = 0
        for (name, _), (pname, _, _) in zip(given, params):
            if name != pname:
                break
            prefix += 1
        npos = self.r.randint(0, prefix)
        parts = [v for _, v in given[:npos]] + [f"{k}={v}" for k, v in given[npos:]]
        if self.p(0.02):  # binding errors
            dup = [f"**{{{given[0][0]!r}: 1}}"] if npos else ["*[1]"]
            parts = self.pick([parts + ["bogus=1"], parts[:-1], parts + dup, ["1"] * 20 + parts[npos:]])
        fn = target.replace("S.", scene + ".")
        return f"{fn}({', '.join(parts)})"
