"""Colour spaces, colour-vision simulation, colormap and palette registries,
colormaps from stops, lookup tables, value mapping and the perceptual metrics."""
import itertools
import math

import pytest

import _quorbane_core as q
from conftest import caller_error, decode_png

NAN = float("nan")
INF = float("inf")

PRIMARIES = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255), (128, 128, 128)]
GRID = list(itertools.product(range(0, 256, 17), repeat=3))


def hexes(colors):
    return ["#%02x%02x%02x" % c for c in colors]


def internal_error_type():
    """The broken-invariant exception is deliberately not a module attribute."""
    with pytest.raises(BaseException) as info:
        q.colormap_table_from_stops([], "srgb")
    return type(info.value)


# ---------------------------------------------------------------- colour spaces


@pytest.mark.parametrize(
    "fn, arg, expected",
    [
        (q.srgb_to_linear, (255, 255, 255), (1.0, 1.0, 1.0)),
        (q.srgb_to_linear, (0, 0, 0), (0.0, 0.0, 0.0)),
        (q.srgb_to_linear, (128, 128, 128), (0.21586050011389915,) * 3),
        (q.srgb_to_xyz, (255, 255, 255), (0.95047, 1.0, 1.08883)),
        (q.srgb_to_oklch, (0, 0, 0), (0.0, 0.0, 0.0)),
        (q.srgb_to_cam16ucs, (0, 0, 0), (0.0, 0.0, 0.0)),
        (q.linear_to_srgb, (-0.5, 2.0, NAN), (0, 255, 0)),
        (q.cam16ucs_to_srgb, (50.0, 0.0, 0.0), (113, 112, 112)),
    ],
)
def test_documented_exact_values(fn, arg, expected):
    assert fn(arg) == expected


def test_lab_of_white_and_red():
    L, a, b = q.srgb_to_lab((255, 255, 255))
    assert L == 100.0 and abs(a) < 2e-5 and abs(b) < 2e-5
    assert q.srgb_to_lab((255, 0, 0)) == pytest.approx((53.2408, 80.0925, 67.2032), abs=1e-4)


def test_oklab_white_is_not_exactly_one():
    L, a, b = q.srgb_to_oklab((255, 255, 255))
    assert L == pytest.approx(0.99999999347, abs=1e-11) and L < 1.0


def test_oklch_hues_of_greys_and_red():
    for grey in [(255, 255, 255), (128, 128, 128)]:
        L, C, h = q.srgb_to_oklch(grey)
        assert 0 < C < 1e-7 and h == pytest.approx(89.88, abs=0.01)
    assert q.srgb_to_oklch((255, 255, 255))[1] == pytest.approx(3.7e-8, rel=0.01)
    assert q.srgb_to_oklch((255, 0, 0))[2] == pytest.approx(29.23, abs=0.01)


@pytest.mark.parametrize("chroma", [-0.1, -INF, NAN])
def test_oklch_bad_chroma_is_grey(chroma):
    for L in [0.0, 0.3, 0.62, 1.0]:
        assert q.oklch_to_srgb((L, chroma, 123.0)) == q.oklch_to_srgb((L, 0.0, 0.0))


def test_cam16_white_and_distances():
    J, M, h = q.srgb_to_cam16ucs((255, 255, 255))
    assert J == pytest.approx(100.0, abs=1e-12)
    assert M == pytest.approx(1.856, abs=1e-3) and h == pytest.approx(209.52, abs=0.01)
    assert q.cam16ucs_distance((0, 0, 0), (255, 255, 255)) == pytest.approx(100.017, abs=1e-3)
    for c in PRIMARIES:
        assert q.cam16ucs_distance(c, c) == 0.0


@pytest.mark.parametrize("m, h", [(0.0, 0.0), (50.0, 200.0), (NAN, NAN), (INF, -INF), (-5.0, 1e300)])
def test_cam16_inverse_of_zero_lightness_is_black(m, h):
    assert q.cam16ucs_to_srgb((0.0, m, h)) == (0, 0, 0)


@pytest.mark.parametrize(
    "forward, inverse",
    [
        (q.srgb_to_lab, q.lab_to_srgb),
        (q.srgb_to_oklab, q.oklab_to_srgb),
        (q.srgb_to_oklch, q.oklch_to_srgb),
        (q.srgb_to_xyz, q.xyz_to_srgb),
        (q.srgb_to_linear, q.linear_to_srgb),
        (q.srgb_to_cam16ucs, q.cam16ucs_to_srgb),
    ],
)
def test_round_trips_return_the_input_bytes(forward, inverse):
    for c in PRIMARIES + GRID:
        assert inverse(forward(c)) == c, c


@pytest.mark.parametrize(
    "fn", [q.oklab_to_srgb, q.oklch_to_srgb, q.lab_to_srgb, q.xyz_to_srgb, q.linear_to_srgb, q.cam16ucs_to_srgb]
)
def test_non_finite_float_triples_give_bytes(fn):
    for t in [(NAN, NAN, NAN), (INF, -INF, NAN), (1e308, -1e308, 1e308), (50.0, NAN, 10.0)]:
        out = fn(t)
        assert len(out) == 3 and all(isinstance(v, int) and 0 <= v <= 255 for v in out)


def _oklab_to_linear(L, a, b):
    l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3
    m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3
    s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3
    return (
        4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
        -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
        -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
    )


def _encode_byte(v):
    e = 12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
    return int(math.floor(min(max(e, 0.0), 1.0) * 255 + 0.5))


def test_out_of_gamut_oklab_clips_per_channel():
    lab = (0.6, 0.4, 0.0)
    lin = _oklab_to_linear(*lab)
    assert lin[0] > 1 and lin[1] < 0 and 0 < lin[2] < 1  # far outside the gamut
    assert q.oklab_to_srgb(lab) == (255, 0, _encode_byte(lin[2]))


# ------------------------------------------------------------ colour-vision deficiency


@pytest.mark.parametrize(
    "kind, expected", [("protanopia", (109, 95, 0)), ("deuteranopia", (163, 144, 0)), ("tritanopia", (255, 0, 15))]
)
def test_simulate_cvd_red(kind, expected):
    assert q.simulate_cvd((255, 0, 0), kind) == expected
    for g in range(0, 256, 15):
        assert q.simulate_cvd((g, g, g), kind) == (g, g, g)


@pytest.mark.parametrize(
    "kind, shown",
    [
        ("Protanopia", '"Protanopia"'),
        ("DEUTERANOPIA", '"DEUTERANOPIA"'),
        (" tritanopia", '" tritanopia"'),
        ("", '""'),
        ('a"b\\c', '"a\\"b\\\\c"'),
        ("tab\tnl\ncr\r", '"tab\\tnl\\ncr\\r"'),
        ("\x01\x7f\x85é", '"\\u{1}\\u{7f}\\u{85}é"'),
    ],
)
def test_unknown_cvd_kind_message(kind, shown):
    with pytest.raises(ValueError) as info:
        q.simulate_cvd((1, 2, 3), kind)
    assert str(info.value) == "unknown CVD kind " + shown
    with pytest.raises(ValueError) as info:
        q.cvd_safety_ratio([(1, 2, 3)], kind)
    assert str(info.value) == "unknown CVD kind " + shown


def test_colour_argument_is_converted_before_the_kind_is_matched():
    with pytest.raises(TypeError, match="^argument 'rgb': 'list' object is not an instance of 'tuple'"):
        q.simulate_cvd([1, 2, 3], "nope")
    with pytest.raises(TypeError, match="^argument 'kind': "):
        q.simulate_cvd((1, 2, 3), 5)


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: q.srgb_to_lab((1, 2, 3, 4)), ValueError, "expected tuple of length 3, but got tuple of length 4"),
        (lambda: q.srgb_to_lab((1, 2, 256)), OverflowError, "out of range integral type conversion attempted"),
        (lambda: q.srgb_to_lab((1, 2, -1)), OverflowError, "out of range integral type conversion attempted"),
        (lambda: q.srgb_to_lab((1, 2, 3.0)), TypeError, "argument 'rgb': "),
        (lambda: q.lab_to_srgb([1.0, 2.0, 3.0]), TypeError, "argument 'lab': 'list' object is not an instance"),
        (lambda: q.lab_to_srgb(("a", 2.0, 3.0)), TypeError, "argument 'lab': "),
        (lambda: q.cam16ucs_distance((1, 2, 3), None), TypeError, "argument 'b': 'None' is not an instance"),
    ],
)
def test_conversion_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value).startswith(message)


def test_integers_convert_as_floats():
    assert q.lab_to_srgb((50, 0, 0)) == q.lab_to_srgb((50.0, 0.0, 0.0))


# ------------------------------------------------------------------ registries

CATEGORIES = {
    "perceptually_uniform": "cividis inferno magma plasma viridis",
    "sequential": (
        "Blues BuGn BuPu GnBu Grays Greens Greys OrRd Oranges PuBu PuBuGn PuRd Purples RdPu Reds Wistia YlGn "
        "YlGnBu YlOrBr YlOrRd afmhot autumn binary bone cet_bgy cet_bgyw cet_blues cet_bmw cet_bmy cet_dimgray "
        "cet_fire cet_gouldian cet_gray cet_kb cet_kbc cet_kbgyw cet_kg cet_kgy cet_kr cmo_algae cmo_amp cmo_deep "
        "cmo_dense cmo_gray cmo_haline cmo_ice cmo_matter cmo_oxy cmo_rain cmo_solar cmo_speed cmo_tempo "
        "cmo_thermal cmo_turbid cool copper gist_gray gist_grey gist_heat gist_yarg gist_yerg gray grays grey hot "
        "pink spring summer winter"
    ),
    "diverging": (
        "BrBG PRGn PiYG PuOr RdBu RdGy RdYlBu RdYlGn Spectral berlin bwr cet_bjy cet_bkr cet_bky cet_bwy "
        "cet_coolwarm cet_cwr cet_gwv cmo_balance cmo_curl cmo_delta cmo_diff cmo_tarn coolwarm managua seismic "
        "vanimo"
    ),
    "cyclic": "cet_colorwheel cet_isolum cmo_phase hsv twilight twilight_shifted",
    "miscellaneous": (
        "CMRmap brg cet_rainbow cet_rainbow4 cmo_topo cubehelix flag gist_earth gist_ncar gist_rainbow gist_stern "
        "gnuplot gnuplot2 jet nipy_spectral ocean prism rainbow terrain turbo"
    ),
}

ALIAS_GROUPS = [("Grays", "Greys", "grays"), ("gist_gray", "gist_grey"), ("gist_yarg", "gist_yerg"), ("gray", "grey")]

TELLING_ROWS = {
    # name: {entry: "#rrggbb"}
    "viridis": {0: "#440154", 128: "#21918c", 255: "#fde725"},
    "Greys": {0: "#ffffff", 128: "#959595", 255: "#000000"},
    "gray": {0: "#000000", 128: "#808080", 255: "#ffffff"},
    "jet": {0: "#000080", 128: "#7dff7a", 255: "#800000"},
    "twilight": {0: "#e2d9e2", 128: "#301437", 255: "#e2d9e2"},
    "cmo_topo": {0: "#281a2c", 127: "#fbfdcb", 128: "#0d2514", 255: "#f9fde4"},
}

PALETTES = {
    "Accent": "#7fc97f #beaed4 #fdc086 #ffff99 #386cb0 #f0027f #bf5b17 #666666",
    "Dark2": "#1b9e77 #d95f02 #7570b3 #e7298a #66a61e #e6ab02 #a6761d #666666",
    "Paired": "#a6cee3 #1f78b4 #b2df8a #33a02c #fb9a99 #e31a1c #fdbf6f #ff7f00 #cab2d6 #6a3d9a #ffff99 #b15928",
    "Pastel1": "#fbb4ae #b3cde3 #ccebc5 #decbe4 #fed9a6 #ffffcc #e5d8bd #fddaec #f2f2f2",
    "Pastel2": "#b3e2cd #fdcdac #cbd5e8 #f4cae4 #e6f5c9 #fff2ae #f1e2cc #cccccc",
    "Set1": "#e41a1c #377eb8 #4daf4a #984ea3 #ff7f00 #ffff33 #a65628 #f781bf #999999",
    "Set2": "#66c2a5 #fc8d62 #8da0cb #e78ac3 #a6d854 #ffd92f #e5c494 #b3b3b3",
    "Set3": "#8dd3c7 #ffffb3 #bebada #fb8072 #80b1d3 #fdb462 #b3de69 #fccde5 #d9d9d9 #bc80bd #ccebc5 #ffed6f",
    "cet_glasbey": "#d60000 #8c3bff #018700 #00acc6",
    "cet_glasbey_cool": "#0c69ff #08954d #00cae4 #49ff90",
    "cet_glasbey_dark": "#d60000 #8c3bff #018700 #00acc6 #e6a500",
    "cet_glasbey_hv": "#2fa1da #fb4f2f #e4ae38 #6d904f",
    "cet_glasbey_light": "#d60000 #018700 #b500ff #05acc6",
    "cet_glasbey_warm": "#d60000 #ff62f7 #ac9c00 #740070",
    "okabe_ito": "#000000 #e69f00 #56b4e9 #009e73 #f0e442 #0072b2 #d55e00 #cc79a7",
    "sns_bright": "#023eff #ff7c00 #1ac938 #e8000b #8b2be2 #9f4800 #f14cc1 #a3a3a3 #ffc400 #00d7ff",
    "sns_colorblind": "#0173b2 #de8f05 #029e73 #d55e00 #cc78bc #ca9161 #fbafe4 #949494 #ece133 #56b4e9",
    "sns_dark": "#001c7f #b1400d #12711c #8c0800 #591e71 #592f0d #a23582 #3c3c3c #b8850a #006374",
    "sns_deep": "#4c72b0 #dd8452 #55a868 #c44e52 #8172b3 #937860 #da8bc3 #8c8c8c #ccb974 #64b5cd",
    "sns_muted": "#4878d0 #ee854a #6acc64 #d65f5f #956cb4 #8c613c #dc7ec0 #797979 #d5bb67 #82c6e2",
    "sns_pastel": "#a1c9f4 #ffb482 #8de5a1 #ff9f9b #d0bbff #debb9b #fab0e4 #cfcfcf #fffea3 #b9f2f0",
    "tab10": "#1f77b4 #ff7f0e #2ca02c #d62728 #9467bd #8c564b #e377c2 #7f7f7f #bcbd22 #17becf",
    "tab20": "#1f77b4 #aec7e8 #ff7f0e #ffbb78 #2ca02c #98df8a #d62728 #ff9896 #9467bd #c5b0d5 #8c564b #c49c94 "
    "#e377c2 #f7b6d2 #7f7f7f #c7c7c7 #bcbd22 #dbdb8d #17becf #9edae5",
    "tab20b": "#393b79 #5254a3 #6b6ecf #9c9ede #637939 #8ca252 #b5cf6b #cedb9c #8c6d31 #bd9e39 #e7ba52 #e7cb94 "
    "#843c39 #ad494a #d6616b #e7969c #7b4173 #a55194 #ce6dbd #de9ed6",
    "tab20c": "#3182bd #6baed6 #9ecae1 #c6dbef #e6550d #fd8d3c #fdae6b #fdd0a2 #31a354 #74c476 #a1d99b #c7e9c0 "
    "#756bb1 #9e9ac8 #bcbddc #dadaeb #636363 #969696 #bdbdbd #d9d9d9",
}


def test_colormap_registry_order_and_categories():
    names = q.list_colormaps()
    assert len(names) == 127 and names[0] == "Blues" and names[-1] == "winter"
    assert names == sorted(names, key=str.encode)
    assert q.list_colormaps(None) == names
    for cat, listed in CATEGORIES.items():
        assert q.list_colormaps(cat) == listed.split()
    assert sorted(sum((q.list_colormaps(c) for c in CATEGORIES), []), key=str.encode) == names


@pytest.mark.parametrize("category", ["Cyclic", "cyclic ", "", "all", "perceptually uniform"])
def test_unknown_category_lists_nothing(category):
    assert q.list_colormaps(category) == []


def test_every_table_has_256_byte_triples_and_only_aliases_coincide():
    seen = {}
    for name in q.list_colormaps():
        t = q.colormap_table(name)
        assert len(t) == 256 and all(len(e) == 3 and all(isinstance(v, int) for v in e) for e in t)
        seen.setdefault(tuple(t), []).append(name)
    # Besides the aliases, the published binary and gist_yarg, and gist_gray
    # and gray, happen to hold the same data.
    assert sorted(tuple(g) for g in seen.values() if len(g) > 1) == [
        ("Grays", "Greys", "grays"),
        ("binary", "gist_yarg", "gist_yerg"),
        ("gist_gray", "gist_grey", "gray", "grey"),
    ]
    for group in ALIAS_GROUPS:
        assert all(tuple(q.colormap_table(n)) == tuple(q.colormap_table(group[0])) for n in group)


def test_grays_is_greys_not_gray():
    assert q.colormap_table("grays") == q.colormap_table("Greys") == q.colormap_table("Grays")
    assert q.colormap_table("grays") != q.colormap_table("gray")


@pytest.mark.parametrize("name", sorted(TELLING_ROWS))
def test_telling_rows(name):
    table = q.colormap_table(name)
    for k, want in TELLING_ROWS[name].items():
        assert hexes([table[k]]) == [want], (name, k)


def test_reversed_tables():
    for name in q.list_colormaps():
        assert q.colormap_table(name + "_r") == q.colormap_table(name)[::-1]
    assert q.colormap_table("viridis")[0] == (68, 1, 84) and q.colormap_table("viridis")[255] == (253, 231, 37)


@pytest.mark.parametrize("name", ["nope", "nope_r", "_r", "r", "", "viridis_r_r", "Viridis", "viridis ", "VIRIDIS_r"])
def test_unregistered_colormap_is_none(name):
    assert q.colormap_table(name) is None


def test_tables_are_copies():
    t = q.colormap_table("magma")
    t[0] = (1, 2, 3)
    assert q.colormap_table("magma")[0] != (1, 2, 3)


def test_palettes():
    assert q.list_palettes() == sorted(PALETTES, key=str.encode)
    assert len(q.list_palettes()) == 25
    for name, colours in PALETTES.items():
        got = hexes(q.categorical_palette(name))
        want = colours.split()
        if name.startswith("cet_glasbey"):
            assert len(got) == 256 and got[: len(want)] == want, name
        else:
            assert got == want, name
    assert q.categorical_palette("tab10")[0] == (31, 119, 180)


@pytest.mark.parametrize("name", ["nope", "Tab10", "tab10_r", "viridis", ""])
def test_unregistered_palette_is_none(name):
    assert q.categorical_palette(name) is None


# ------------------------------------------------------------ tables from stops

BLACK, WHITE, RED, BLUE = (0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 0, 255)


def test_srgb_ramp_is_identity():
    assert q.colormap_table_from_stops([(0.0, BLACK), (1.0, WHITE)], "srgb") == [(k, k, k) for k in range(256)]


@pytest.mark.parametrize("space", ["srgb", "linear", "lab", "oklab"])
def test_stop_order_does_not_matter(space):
    stops = [(0.0, BLACK), (0.3, RED), (0.7, (10, 200, 30)), (1.0, WHITE)]
    table = q.colormap_table_from_stops(stops, space)
    assert q.colormap_table_from_stops(stops[::-1], space) == table
    assert table[0] == BLACK and table[255] == WHITE
    assert len(set(table)) > 100


@pytest.mark.parametrize("space", ["srgb", "linear", "lab", "oklab", "nonsense"])
def test_single_stop_fills_the_table(space):
    assert q.colormap_table_from_stops([(0.5, RED)], space) == [RED] * 256


def test_hard_edge_keeps_the_listed_order():
    table = q.colormap_table_from_stops([(0.0, BLACK), (0.5, RED), (0.5, BLUE), (1.0, WHITE)], "srgb")
    assert table[127] == (254, 0, 0) and table[128] == (1, 1, 255)
    swapped = q.colormap_table_from_stops([(0.0, BLACK), (0.5, BLUE), (0.5, RED), (1.0, WHITE)], "srgb")
    assert swapped[127] == (0, 0, 254) and swapped[128] == (255, 1, 1)


@pytest.mark.parametrize("space", ["", "OKLAB", "Lab", "hsv"])
def test_unknown_space_is_oklab(space):
    stops = [(0.0, (20, 40, 200)), (1.0, (250, 200, 10))]
    assert q.colormap_table_from_stops(stops, space) == q.colormap_table_from_stops(stops, "oklab")
    assert q.colormap_table_from_stops(stops, "lab") != q.colormap_table_from_stops(stops, "oklab")


def test_positions_outside_the_unit_interval_clip():
    table = q.colormap_table_from_stops([(-1.0, BLACK), (2.0, WHITE)], "srgb")
    assert table[0] == (85, 85, 85) and table[255] == (170, 170, 170)
    assert q.colormap_table_from_stops([(0.25, BLACK), (0.75, WHITE)], "srgb")[:64] == [BLACK] * 64


def test_signed_zero_and_nan_positions():
    # -0.0 sorts before +0.0; NaN positions sort to the ends by sign and never crash.
    ramp = q.colormap_table_from_stops([(0.0, RED), (1.0, WHITE)], "srgb")
    for stops in ([(0.0, RED), (-0.0, BLUE), (1.0, WHITE)], [(-0.0, BLUE), (0.0, RED), (1.0, WHITE)]):
        a = q.colormap_table_from_stops(stops, "srgb")
        assert a[0] == BLUE and a[1:] == ramp[1:]
    # Equal positions keep their input order.
    assert q.colormap_table_from_stops([(0.0, RED), (0.0, BLUE), (1.0, WHITE)], "srgb")[0] == RED
    b = q.colormap_table_from_stops([(NAN, RED), (0.0, BLACK), (1.0, WHITE)], "srgb")
    assert b == q.colormap_table_from_stops([(0.0, BLACK), (1.0, WHITE)], "srgb")
    assert q.colormap_table_from_stops([(0.0, BLACK), (NAN, RED)], "srgb") == [BLACK] + [RED] * 255
    c = q.colormap_table_from_stops([(-NAN, RED), (0.0, BLACK), (1.0, WHITE)], "srgb")
    assert c[0] == RED and len(c) == 256


def test_empty_stops_is_a_caller_error():
    with pytest.raises(BaseException) as info:
        q.colormap_table_from_stops([], "srgb")
    assert caller_error(info.value, ValueError)
    assert str(info.value) == "table_from_stops needs at least one stop"


@pytest.mark.parametrize(
    "stops, exc, message",
    [
        ("abc", TypeError, "argument 'stops': "),
        ([(0.0, BLACK, 1)], ValueError, "expected tuple of length 2, but got tuple of length 3"),
        ([[0.0, BLACK]], TypeError, "argument 'stops': 'list' object is not an instance of 'tuple'"),
        ([(0.0, (0, 0))], ValueError, "expected tuple of length 3, but got tuple of length 2"),
        ([(0.0, (0, 0, 300))], OverflowError, "out of range integral type conversion attempted"),
        ([("x", BLACK)], TypeError, "argument 'stops': "),
    ],
)
def test_bad_stops(stops, exc, message):
    with pytest.raises(exc) as info:
        q.colormap_table_from_stops(stops, "srgb")
    assert str(info.value).startswith(message)


# ------------------------------------------------------------ RGBA lookup tables


@pytest.mark.parametrize("alpha, byte", [(0.5, 128), (1.0, 255), (2.0, 255), (0.0, 0), (-1.0, 0), (NAN, 0), (INF, 255)])
def test_lut_alpha(alpha, byte):
    table = q.colormap_table("viridis")
    lut = q.colormap_rgba_lut(table, alpha)
    assert isinstance(lut, bytes) and len(lut) == 1024
    assert set(lut[3::4]) == {byte}
    assert [tuple(lut[4 * i : 4 * i + 3]) for i in range(256)] == table


@pytest.mark.parametrize("n", [0, 1, 255, 257])
def test_lut_needs_256_entries(n):
    with pytest.raises(ValueError, match="^colormap_rgba_lut needs exactly 256 entries$"):
        q.colormap_rgba_lut([(0, 0, 0)] * n, 1.0)


# ------------------------------------------------------------------- metrics


@pytest.mark.parametrize("table", [[], [(1, 2, 3)], [(1, 2, 3), (200, 100, 0)], [(40, 80, 120)] * 50])
def test_uniformity_degenerate_tables(table):
    assert q.perceptual_uniformity(table) == 0.0


def test_uniformity_of_builtins():
    assert q.perceptual_uniformity(q.colormap_table("viridis")) == pytest.approx(0.25, abs=0.01)
    assert q.perceptual_uniformity(q.colormap_table("jet")) > q.perceptual_uniformity(q.colormap_table("viridis"))


def test_cvd_safety_edges():
    assert math.isnan(q.cvd_safety_ratio([], "protanopia"))
    assert math.isnan(q.cvd_safety_ratio([(10, 20, 30)], "protanopia"))
    for kind in ["protanopia", "deuteranopia", "tritanopia"]:
        assert q.cvd_safety_ratio(q.colormap_table("twilight"), kind) == 1.0
        r = q.cvd_safety_ratio(q.colormap_table("viridis"), kind)
        assert 0.0 < r <= 1.0
    # Red and green collapse under protanopia to colours whose simulation is equal.
    collide = _colliding_pair("protanopia")
    assert q.cvd_safety_ratio(collide, "protanopia") == 0.0


def _colliding_pair(kind):
    seen = {}
    for c in GRID:
        s = q.simulate_cvd(c, kind)
        if s in seen and seen[s] != c:
            return [seen[s], c]
        seen[s] = c
    raise AssertionError("no colliding pair")


# --------------------------------------------------------------- map_colors

VIRIDIS_LUT = q.colormap_rgba_lut(q.colormap_table("viridis"), 1.0)
# Every entry distinct, so the entry index can be read back from the colour.
INDEX_LUT = bytes(b for i in range(256) for b in (i, 255 - i, i // 2, 200))


def entry_of(colour):
    r, g, b, a = colour
    assert a == 200 and g == 255 - r and b == r // 2
    return r


def reference_index(u, lo, span):
    """The documented mapping: clamp in double, then single-precision scaling
    and rounding half away from zero."""
    np = pytest.importorskip("numpy")
    x = (u - lo) / span
    x = min(max(x, 0.0), 1.0)
    y = float(np.float32(np.float32(x) * np.float32(255.0)))
    return min(math.floor(y + 0.5), 255)  # y >= 0, and y + 0.5 is exact in double


def test_map_colors_linear_matches_the_documented_rounding():
    np = pytest.importorskip("numpy")
    values = np.concatenate([np.linspace(-0.5, 1.5, 4001), np.arange(256) / 255.0, (np.arange(256) + 0.5) / 255.0])
    out = q.map_colors(values, INDEX_LUT, 0.0, 1.0, "linear")
    assert [entry_of(c) for c in out] == [reference_index(float(v), 0.0, 1.0) for v in values]


def test_map_colors_ends_and_transparency():
    out = q.map_colors([-5.0, 0.0, 0.5, 1.0, 7.0, NAN, INF, -INF], VIRIDIS_LUT, 0.0, 1.0, "linear")
    assert out[:5] == [(68, 1, 84, 255), (68, 1, 84, 255), (33, 145, 140, 255), (253, 231, 37, 255), (253, 231, 37, 255)]
    assert out[5:] == [(0, 0, 0, 0)] * 3


@pytest.mark.parametrize("norm", ["linear", "log", "symlog", "symlog:2", "logit", "", "Log"])
def test_non_finite_values_are_transparent_under_every_norm(norm):
    out = q.map_colors([NAN, INF, -INF, 0.5], INDEX_LUT, 0.1, 0.9, norm)
    assert out[:3] == [(0, 0, 0, 0)] * 3 and out[3][3] == 200


def test_log_norm():
    out = q.map_colors([0.0, -1.0, 1.0, 10.0, 100.0, 1000.0, 0.01], INDEX_LUT, 1.0, 100.0, "log")
    assert out[:2] == [(0, 0, 0, 0)] * 2
    assert [entry_of(c) for c in out[2:]] == [0, 128, 255, 255, 0]


def test_symlog_and_logit_norms():
    # symlog with threshold 1: s(-10) = -s(10); symmetric limits put 0 in the middle.
    out = q.map_colors([-10.0, 0.0, 10.0], INDEX_LUT, -10.0, 10.0, "symlog")
    assert [entry_of(c) for c in out] == [0, 128, 255]
    out = q.map_colors([0.0, 0.5, 1.0, 0.9], INDEX_LUT, 0.1, 0.9, "logit")
    assert out[0] == out[2] == (0, 0, 0, 0)
    assert [entry_of(c) for c in (out[1], out[3])] == [128, 255]


@pytest.mark.parametrize("vmin, vmax", [(3.0, 3.0), (5.0, 2.0), (NAN, 1.0), (0.0, NAN)])
def test_degenerate_limits_use_a_unit_span(vmin, vmax):
    lo = 0.0 if math.isnan(vmin) else vmin
    values = [lo - 1.0, lo, lo + 0.25, lo + 0.5, lo + 1.0, lo + 3.0]
    out = q.map_colors(values, INDEX_LUT, vmin, vmax, "linear")
    if math.isnan(vmin):
        # lo is NaN: every normalised value is NaN and takes entry 0.
        assert [entry_of(c) for c in out] == [0] * len(values)
    else:
        assert [entry_of(c) for c in out] == [reference_index(v, lo, 1.0) for v in values]


def test_equal_colours_share_one_tuple():
    import sys

    np = pytest.importorskip("numpy")
    values = np.random.default_rng(1).normal(size=100_000)
    values[::7] = np.nan
    out = q.map_colors(values, VIRIDIS_LUT, -2.0, 2.0, "linear")
    assert len(out) == len(values)
    assert len({id(c) for c in out}) <= 257
    first = out[1]
    assert sys.getrefcount(first) == out.count(first) + 2  # the slots, `first`, the call's argument
    assert all(type(c) is tuple and len(c) == 4 for c in out)
    del out
    assert sys.getrefcount(first) == 2


@pytest.mark.parametrize("lut", [VIRIDIS_LUT, bytearray(VIRIDIS_LUT), list(VIRIDIS_LUT), VIRIDIS_LUT + b"\x01" * 100])
def test_lut_kinds(lut):
    assert q.map_colors([0.0, 0.5, 1.0], lut, 0.0, 1.0, "linear") == q.map_colors(
        [0.0, 0.5, 1.0], VIRIDIS_LUT, 0.0, 1.0, "linear"
    )


def test_short_lut_fails_only_when_an_entry_is_missing():
    assert q.map_colors([-1.0, 0.0, NAN], b"\x01\x02\x03\x04", 0.0, 1.0, "linear") == [(1, 2, 3, 4)] * 2 + [
        (0, 0, 0, 0)
    ]
    assert q.map_colors([NAN, INF], b"", 0.0, 1.0, "linear") == [(0, 0, 0, 0)] * 2
    assert q.map_colors([], b"", 0.0, 1.0, "linear") == []
    for lut, value in [(b"", 0.0), (b"\x01\x02\x03", 0.0), (VIRIDIS_LUT[:1020], 1.0), (VIRIDIS_LUT[:512], 0.6)]:
        with pytest.raises(BaseException) as info:
            q.map_colors([value], lut, 0.0, 1.0, "linear")
        assert caller_error(info.value, ValueError)
        assert str(len(lut)) in str(info.value)


def test_value_kinds_give_identical_results():
    np = pytest.importorskip("numpy")
    import array

    base = np.linspace(-1.0, 2.0, 101)
    want = q.map_colors(base, VIRIDIS_LUT, 0.0, 1.0, "linear")
    strided = np.repeat(base, 2)[::2]
    for values in [base.astype(np.float32).astype(np.float64), list(base), tuple(base), strided, array.array("d", base)]:
        assert q.map_colors(values, VIRIDIS_LUT, 0.0, 1.0, "linear") == want
    for bad in ["abc", np.zeros((2, 2))]:
        with pytest.raises(TypeError, match="^argument 'values': "):
            q.map_colors(bad, VIRIDIS_LUT, 0.0, 1.0, "linear")


def test_map_colors_from_threads():
    np = pytest.importorskip("numpy")
    from concurrent.futures import ThreadPoolExecutor

    values = np.random.default_rng(2).uniform(-1, 2, size=300_000)
    want = q.map_colors(values, VIRIDIS_LUT, 0.0, 1.0, "symlog:0.5")
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda _: q.map_colors(values, VIRIDIS_LUT, 0.0, 1.0, "symlog:0.5"), range(8)))
    assert all(r == want for r in results)


@pytest.mark.parametrize("norm", ["linear", "log", "symlog:0.3", "logit"])
def test_map_colors_agrees_with_a_colormapped_image(norm):
    """The same values through map_colors and through a colormapped image
    drawn 1:1 (64 x 1 pixels at 72 dpi) give the same colours."""
    import base64
    import re

    np = pytest.importorskip("numpy")
    pytest.importorskip("PIL.Image")
    values = np.random.default_rng(3).uniform(-0.2, 1.2, 64)
    values[5] = np.nan
    values[9] = np.inf
    s = q.Scene(100, 100)
    s.add_colormapped_image(values, 64, 1, 0.01, 0.99, VIRIDIS_LUT, True, 0, 0, 64, 1, norm=norm)
    png = base64.b64decode(re.search(r"base64,([^\"]+)", s.to_svg(dpi=72.0)).group(1))
    pixels = decode_png(png).reshape(-1, 4)
    assert pixels.shape == (64, 4)
    assert [tuple(int(c) for c in p) for p in pixels] == q.map_colors(values, VIRIDIS_LUT, 0.01, 0.99, norm)


@pytest.mark.parametrize("vmin, vmax", [(-0.3, 0.4), (1.0, 3.7), (1e-3, 2e-3), (-7e5, 3e6), (0.0, 1e-250),
                                        (2.0, 2.0 + 2.0**-40)])
def test_map_colors_and_a_colormapped_image_agree_at_entry_boundaries(vmin, vmax):
    """Values a few units in the last place around every entry boundary, for
    bounds whose span is not a power of two: the image builder and map_colors
    (each with its own vector paths) pick the same entries."""
    import base64
    import re

    np = pytest.importorskip("numpy")
    pytest.importorskip("PIL.Image")
    span = vmax - vmin
    # For each pair of neighbouring single-precision values that pick
    # different entries, values whose normalised value lies around the double
    # midway between them: a normalised value one unit off picks the other
    # entry.
    f32 = np.float32

    def entry(t):
        x = float(f32(t) * f32(255))
        return 0 if not x > 0 else min(255, math.floor(x + 0.5))

    mids = []
    for k in range(255):
        t = f32((k + 0.5) / 255)
        while entry(t) > k:
            t = np.nextafter(t, f32(-1))
        while entry(np.nextafter(t, f32(2))) <= k:
            t = np.nextafter(t, f32(2))
        mids.append((float(t) + float(np.nextafter(t, f32(2)))) / 2)
    centres = vmin + span * np.array(mids)
    values, up, down = [centres], centres, centres
    for _ in range(4):
        up, down = np.nextafter(up, np.inf), np.nextafter(down, -np.inf)
        values += [up, down]
    values = np.concatenate(values + [vmin + span * np.random.default_rng(4).uniform(-0.1, 1.1, 500)])
    values = values[: len(values) // 8 * 8 + 3]
    s = q.Scene(len(values), 10)
    s.add_colormapped_image(values, len(values), 1, vmin, vmax, INDEX_LUT, True, 0, 0, len(values), 1)
    png = base64.b64decode(re.search(r"base64,([^\"]+)", s.to_svg(dpi=72.0)).group(1))
    pixels = decode_png(png).reshape(-1, 4)
    assert [tuple(int(c) for c in p) for p in pixels] == q.map_colors(values, INDEX_LUT, vmin, vmax, "linear")


def test_map_colors_linear_edge_values_agree_with_a_colormapped_image():
    """Halves, signed zeros, infinities, NaN, huge and tiny values through the
    bulk linear path and through the image builder."""
    import base64
    import re

    np = pytest.importorskip("numpy")
    pytest.importorskip("PIL.Image")
    rng = np.random.default_rng(11)
    halves = -2.0 + 4.0 * (np.arange(256) + 0.5) / 255.0
    values = np.concatenate([
        halves, np.nextafter(halves, np.inf), np.nextafter(halves, -np.inf),
        [0.0, -0.0, np.inf, -np.inf, np.nan, 1e308, -1e308, 5e-324, -5e-324, 2.0, -2.0],
        rng.normal(size=600), rng.integers(0, 2**63, size=120).view(np.float64),
    ])
    values = values[: len(values) // 8 * 8 + 5]  # a tail shorter than one vector step
    s = q.Scene(len(values), 10)
    s.add_colormapped_image(values, len(values), 1, -2.0, 2.0, INDEX_LUT, True, 0, 0, len(values), 1)
    png = base64.b64decode(re.search(r"base64,([^\"]+)", s.to_svg(dpi=72.0)).group(1))
    pixels = decode_png(png).reshape(-1, 4)
    assert [tuple(int(c) for c in p) for p in pixels] == q.map_colors(values, INDEX_LUT, -2.0, 2.0, "linear")


# Long inputs take the tuples' addresses straight into the values' own slots
# (the tuples of every entry the table holds are made first); short ones map
# to entry numbers and make the tuples they use afterwards. The two must never
# differ, whatever the length, the norm, the table or the value.
EAGER_FROM = 1 << 14
MAP_EDGE_VALUES = [0.0, -0.0, 0.5, 1.0, -1.0, 2.0, -2.0, 1e308, -1e308, 5e-324, NAN, INF, -INF, 0.01, 0.99, 1e-300]


def long_values(n, seed):
    np = pytest.importorskip("numpy")
    rng = np.random.default_rng(seed)
    values = rng.uniform(-1.5, 1.5, n)
    values[:: 17] = rng.normal(size=len(values[::17])) * 100
    edges = np.array(MAP_EDGE_VALUES * (n // len(MAP_EDGE_VALUES) // 5 + 1))[: n // 5]
    values[3 :: 5][: len(edges)] = edges[: len(values[3::5])]
    return values


@pytest.mark.parametrize(
    "n, norm",
    [
        (EAGER_FROM - 1, "linear"),
        (EAGER_FROM, "linear"),
        (EAGER_FROM + 7, "log"),
        (3 * 65536 + 5, "linear"),
        (3 * 65536 + 3, "symlog:0.3"),
        (2 * 65536 + 1, "logit"),
        (70001, "log"),
    ],
)
def test_long_inputs_agree_with_short_pieces(n, norm):
    values = long_values(n, n)
    whole = q.map_colors(values, INDEX_LUT, 0.01, 0.99, norm)
    pieces = []
    for start in range(0, n, 4099):
        pieces += q.map_colors(values[start : start + 4099], INDEX_LUT, 0.01, 0.99, norm)
    assert len(whole) == n
    assert whole == pieces


@pytest.mark.parametrize("n", [0, 1, 100, EAGER_FROM - 1, EAGER_FROM, 200_003])
def test_every_slot_holds_one_reference(n):
    import sys
    from collections import Counter

    values = long_values(n, 5) if n else []
    out = q.map_colors(values, VIRIDIS_LUT, -1.0, 1.0, "linear")
    assert len(out) == n and type(out) is list
    uses = Counter(map(id, out))
    distinct = {id(c): c for c in out}
    assert len(distinct) <= 257
    # Counted outside the asserts, whose rewriting holds references of its own.
    held = {key: sys.getrefcount(distinct[key]) for key in distinct}
    assert held == {key: uses[key] + 2 for key in distinct}  # the slots, `distinct`, the call's argument
    del out
    held = {key: sys.getrefcount(distinct[key]) for key in distinct}
    assert held == {key: 2 for key in distinct}


@pytest.mark.parametrize("n", [10, EAGER_FROM + 1, 3 * 65536])
def test_result_is_an_ordinary_list(n):
    import gc

    values = long_values(n, 9)
    out = q.map_colors(values, VIRIDIS_LUT, -1.0, 1.0, "linear")
    want = list(out)
    out.append("x")
    out.insert(0, None)
    out.extend([1, 2])
    assert out[1:-3] == want and out[0] is None and out[-3:] == ["x", 1, 2]
    del out[: n // 2]
    assert out[: len(want) - n // 2 + 1] == want[n // 2 - 1 :] or out[0] is not None
    out *= 2
    gc.collect()
    out.clear()
    out.append(7)
    assert out == [7]


@pytest.mark.parametrize(
    "lut, values, fails",
    [
        (VIRIDIS_LUT[:512], [0.1] * 40_000 + [0.4], False),
        (VIRIDIS_LUT[:512], [0.1] * 40_000 + [0.6], True),
        (b"", [NAN] * 40_000, False),
        (b"", [NAN] * 40_000 + [0.0], True),
        (VIRIDIS_LUT[:1020], [0.0, 0.99] * 20_000 + [1.0], True),
        (VIRIDIS_LUT + b"\x05" * 64, [2.0] * 40_000, False),
    ],
)
def test_short_tables_on_long_inputs(lut, values, fails):
    if fails:
        with pytest.raises(BaseException) as info:
            q.map_colors(values, lut, 0.0, 1.0, "linear")
        assert caller_error(info.value, ValueError)
        assert str(len(lut)) in str(info.value)
    else:
        out = q.map_colors(values, lut, 0.0, 1.0, "linear")
        assert out == q.map_colors(values, VIRIDIS_LUT, 0.0, 1.0, "linear")


def test_long_value_kinds_give_identical_results():
    np = pytest.importorskip("numpy")
    import array

    base = long_values(EAGER_FROM + 101, 4)
    want = q.map_colors(base, VIRIDIS_LUT, -1.0, 1.0, "linear")
    strided = np.repeat(base, 2)[::2]
    for values in [list(base), tuple(base), strided, array.array("d", base), memoryview(base.tobytes()).cast("d")]:
        assert q.map_colors(values, VIRIDIS_LUT, -1.0, 1.0, "linear") == want


def test_repeated_calls_keep_no_memory():
    """Neither the tuples made for entries no value took, nor the value block
    of a call that failed, outlive the call."""
    import tracemalloc

    values = long_values(50_000, 6)
    narrow = [0.5] * 50_000

    def calls():
        for _ in range(20):
            q.map_colors(values, VIRIDIS_LUT, -1.0, 1.0, "linear")
            q.map_colors(narrow, VIRIDIS_LUT, 0.0, 1.0, "log")
            q.map_colors(values[:500], VIRIDIS_LUT, -1.0, 1.0, "linear")
            with pytest.raises(BaseException):
                q.map_colors(values, VIRIDIS_LUT[:400], -1.0, 1.0, "linear")

    tracemalloc.start()
    try:
        calls()
        before = tracemalloc.get_traced_memory()[0]
        calls()
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert grown < 20_000


def reference_entries(values, vmin, vmax):
    """The documented linear mapping, vectorised: entry per value, 256 for
    transparent."""
    np = pytest.importorskip("numpy")
    lo, hi = vmin, vmax
    span = hi - lo if lo < hi else 1.0
    with np.errstate(all="ignore"):
        x = (values - lo) / span
        x = np.where(x < 0, 0.0, x)  # a NaN stays
        x = np.where(x > 1, 1.0, x)
        y = x.astype(np.float32) * np.float32(255.0)
        y = np.where(y > 0, y, np.float32(0.0))  # a NaN gives 0
        entry = np.minimum(np.floor(y.astype(np.float64) + 0.5), 255.0)
    return np.where(np.isfinite(values), entry, 256).astype(np.int64)


@pytest.mark.parametrize(
    "vmin, vmax",
    [(0.0, 1.0), (-2.0, 2.0), (0.1, 0.7), (1e-300, 3e-300), (-1e308, 1e308), (5.0, 5.0), (NAN, 1.0), (-3.0, 1e6)],
)
def test_long_linear_inputs_follow_the_documented_rounding(vmin, vmax):
    """Every vector path of the linear mapping against the arithmetic written
    out: random bit patterns, values at and beside every rounding half, and
    edge values, in an array long enough to be split between workers and with
    a tail shorter than one vector."""
    np = pytest.importorskip("numpy")
    rng = np.random.default_rng(12)
    lo = 0.0 if math.isnan(vmin) else vmin
    span = vmax - vmin if vmin < vmax else 1.0
    halves = lo + span * (np.arange(256) + 0.5) / 255.0
    values = np.concatenate([
        rng.integers(0, 2**64, size=60_000, dtype=np.uint64).view(np.float64),
        lo + span * rng.uniform(-0.1, 1.1, size=60_000),
        halves, np.nextafter(halves, np.inf), np.nextafter(halves, -np.inf),
        np.array(MAP_EDGE_VALUES + [vmin, vmax, lo + span, -lo]),
        np.tile([NAN, 0.5, INF, -0.0, 1e300, -INF, 2.0], 1000),
    ])
    rng.shuffle(values)
    values = values[: len(values) // 8 * 8 - 3]
    out = q.map_colors(values, INDEX_LUT, vmin, vmax, "linear")
    got = [256 if c == (0, 0, 0, 0) else entry_of(c) for c in out]
    assert got == reference_entries(values, vmin, vmax).tolist()
