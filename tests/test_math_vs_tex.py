"""The parts of bench/math_vs_tex.py that read TeX's output and keep its cache.

LuaLaTeX itself is never run here; the logs below are shaped as its logs are.
"""

from pathlib import Path

import pytest
from conftest import load_script

BENCH = Path(__file__).resolve().parent.parent / "bench" / "math_vs_tex.py"


@pytest.fixture(scope="module")
def mvt():
    return load_script("math_vs_tex", BENCH)


@pytest.mark.parametrize(
    "text, value",
    [("12.5pt", 12.5), ("0.0pt", 0.0), ("-1.25pt", -1.25), ("3pt", 3.0), ("7.pt", 7.0)],
)
def test_parse_pt_reads_tex_dimensions(mvt, text, value):
    assert mvt.parse_pt(text) == value


@pytest.mark.parametrize("text", ["12.5", "12.5bp", "pt", "1e3pt", ""])
def test_parse_pt_rejects_other_units(mvt, text):
    with pytest.raises(ValueError):
        mvt.parse_pt(text)


LOG = """\
This is LuaHBTeX, Version 1.15.0
QBSTART|own:a:text
QBBOX|own:a:text|10.5pt|7.0pt|-0.25pt
QBPAGE|own:a:text|1
QBEND|own:a:text
! Undefined control sequence.
QBSTART|own:b:display
! Missing { inserted.
<to be read again>
Missing character: There is no \u22c6 (U+22C6) in font [/some/where/FiraMath-Regular.otf]:mode=base;!
QBBOX|own:b:display|1.0pt|2.0pt|3.0pt
QBEND|own:b:display
QBSTART|own:c:text
"""


def test_log_items_carry_their_box_page_errors_and_missing_characters(mvt):
    items = mvt.parse_tex_log(LOG)
    assert items["own:a:text"] == {"box": (10.5, 7.0, -0.25), "errors": [], "missing": [], "page": 1}
    # the error before QBSTART belongs to no item; the one inside belongs to b
    assert items["own:b:display"]["errors"] == ["Missing { inserted."]
    assert items["own:b:display"]["missing"] == [
        "Missing character: There is no \u22c6 (U+22C6) in font [FiraMath-Regular.otf]:mode=base;!"
    ]
    # an item cut off by a fatal error has no box
    assert items["own:c:text"]["box"] is None


def test_cache_lookup_without_tex_takes_any_version_of_the_same_setup(mvt):
    cache = {"entries": {
        mvt.cache_key("TeX 1", "stix-aaa", "text", r"x|y"): {"w": 1.0},
        mvt.cache_key("TeX 2", "stix-aaa", "text", r"x|y"): {"w": 2.0},
        mvt.cache_key("TeX 2", "stix-bbb", "text", r"x|y"): {"w": 3.0},
    }}
    assert mvt.cache_lookup(cache, "TeX 1", "stix-aaa", "text", r"x|y") == {"w": 1.0}
    assert mvt.cache_lookup(cache, None, "stix-aaa", "text", r"x|y") in ({"w": 1.0}, {"w": 2.0})
    assert mvt.cache_lookup(cache, None, "stix-aaa", "display", r"x|y") is None
    assert mvt.cache_lookup(cache, "TeX 3", "stix-aaa", "text", r"x|y") is None


def test_summary_quantiles_per_set_and_style(mvt):
    rows = [
        {"set": "own", "style": "text", "err_width": e, "err_height": -e, "err_ascent": 0.0}
        for e in (0.01, -0.02, 0.03, -0.04, 0.10)
    ]
    # an ascent + depth of 0 in TeX has no relative error and is left out of that statistic only
    rows.append({"set": "own", "style": "text", "err_width": 0.03, "err_height": None, "err_ascent": None})
    (all_text,) = [s for s in mvt.summarise(rows) if s["set"] == "all"]
    assert all_text["n"] == 6
    assert all_text["width_median"] == pytest.approx(0.03)
    assert all_text["height_p90"] == pytest.approx(0.04 + 0.6 * 0.06)
    assert all_text["ascent_median"] == 0.0


@pytest.mark.parametrize(
    "ours, tex, err",
    [(11.0, 10.0, 0.1), (9.0, 10.0, -0.1), (0.0, 0.0, 0.0), (0.001, 0.0, 0.0), (2.0, 0.0, None)],
)
def test_relative_error_is_undefined_only_against_a_zero(mvt, ours, tex, err):
    assert mvt.rel(ours, tex) == (None if err is None else pytest.approx(err))


@pytest.mark.parametrize(
    "formula, braced",
    [
        (r"T_\mathrm{eff}", r"T_{\mathrm{eff}}"),
        (r"a^\mathrm{b}_\mathbb{R} + c", r"a^{\mathrm{b}}_{\mathbb{R}} + c"),
        # nested and escaped braces stay inside the argument
        (r"x^\mathbf{a_{\{b\}}}c", r"x^{\mathbf{a_{\{b\}}}}c"),
        (r"G_ \mathrm {dB} = 1", r"G_{\mathrm{dB}} = 1"),
        # already braced, or not an alphabet command: unchanged
        (r"x_{\mathrm{rms}}", r"x_{\mathrm{rms}}"),
        (r"\mathrm{SNR}_\text{dB}", r"\mathrm{SNR}_\text{dB}"),
    ],
)
def test_unbraced_alphabet_arguments_of_scripts_get_braces_for_tex(mvt, formula, braced):
    assert mvt.brace_script_arguments(formula) == braced


# ---- ink comparison ----

np = pytest.importorskip("numpy")


def block(h=48, w=64, box=(10, 20, 12, 30)):
    a = np.zeros((h, w), np.float32)
    y0, y1, x0, x1 = box
    a[y0:y1, x0:x1] = 1
    return a


def test_iou_of_moved_ink_and_the_shift_that_undoes_it(mvt):
    a = block()
    assert mvt.soft_iou(a, a) == 1.0
    assert mvt.soft_iou(a, np.zeros_like(a)) == 0.0
    b = mvt.moved(a, 3, -2)
    assert b.sum() == a.sum()  # nothing lost, only moved
    assert mvt.soft_iou(a, b) < 0.7
    iou, dx, dy = mvt.best_shift(lambda dx, dy: mvt.soft_iou(a, mvt.moved(b, dx, dy)), 4)
    assert (iou, dx, dy) == (1.0, -3, 2)
    # beyond the reach the best is as near as it allows
    assert mvt.best_shift(lambda dx, dy: mvt.soft_iou(a, mvt.moved(b, dx, dy)), 1)[1:] == (-1, 1)


def test_a_finer_rendering_is_moved_before_it_is_averaged(mvt):
    n = mvt.SUPERSAMPLE
    tex = mvt.downsample(block(48 * n, 64 * n, (40, 80, 48, 120)), n)
    fine = mvt.moved(block(48 * n, 64 * n, (40, 80, 48, 120)), 1, 2)  # a quarter and a half pixel off
    figures, (a, b, _) = mvt.compare_ink(tex, (0.0, 0.0), fine, (0.0, 0.0), 72 * n)
    assert figures["iou_aligned"] < 0.95
    assert figures["iou"] == 1.0
    assert figures["shift"] == pytest.approx((-1 / n / n, -2 / n / n))
    assert figures["glyph_shift"] == 0.0


def test_glyph_displacement_names_the_moved_piece(mvt):
    dpi = 72 * 4  # 4 pixels a point
    tex = block(box=(10, 20, 8, 16)) + block(box=(10, 20, 40, 48))
    ours = block(box=(10, 20, 8, 16)) + block(box=(12, 22, 44, 52))  # the second piece 4 right, 2 down
    pieces = sorted(mvt.glyph_displacements(tex, ours, dpi), key=lambda p: p[1][0])
    assert [round(p[0], 3) for p in pieces] == [0.0, round(np.hypot(4, 2) / 4, 3)]
    # a piece with nothing of ours near it is as far as the search reaches
    far = mvt.glyph_displacements(tex, block(box=(10, 20, 8, 16)), dpi)
    assert max(p[0] for p in far) == mvt.GLYPH_REACH_PT


def test_cached_ink_round_trip(mvt):
    cov = np.zeros((60, 90), np.float32)
    cov[20:30, 30:50] = np.linspace(0, 1, 20, dtype=np.float32)
    crop, origin = mvt.ink_crop(cov, (12.25, 40.5))
    assert crop.shape == (10 + 2 * mvt.INK_PAD, 19 + 2 * mvt.INK_PAD)  # the first column is white
    entry = mvt.encode_ink(crop, origin, 600)
    back, back_origin = mvt.decode_ink(entry)
    assert back_origin == pytest.approx(origin, abs=1e-3)
    assert np.abs(back - crop).max() <= 0.5 / 255 + 1e-6
    assert entry["dpi"] == 600


def test_downsample_averages_blocks_and_pads_with_white(mvt):
    a = np.ones((5, 6), np.float32)
    d = mvt.downsample(a, 4)
    assert d.shape == (2, 2)
    assert d[0, 0] == 1.0 and d[1, 1] == pytest.approx(2 / 16)


def test_common_frame_puts_the_origins_together(mvt):
    tex = block(20, 20, (5, 8, 5, 8))
    ours = block(40, 40, (15, 18, 25, 28))
    a, b, origin = mvt.common_frame(tex, (2.5, 10.5), ours, (22.5, 20.5))
    assert a.shape == b.shape
    assert mvt.soft_iou(a, b) == 1.0
    assert origin == (22.5, 20.5)


@pytest.mark.parametrize("fontset", ["stix", "sans"])
def test_the_cache_holds_every_formula_with_its_rendering(mvt, fontset):
    # the bench runs without TeX from these; a formula added to the lists
    # needs one TeX run to join them
    cache = mvt.load_cache()
    setup = mvt.setup_key(fontset)
    for _, formula in mvt.OWN + mvt.HELDOUT:
        for style in ("text", "display"):
            entry = mvt.cache_lookup(cache, None, setup, style, formula)
            assert entry is not None, (fontset, style, formula)
            ink = entry["ink"]
            assert ink["dpi"] == 600
            cov, origin = mvt.decode_ink(ink)
            assert cov.max() > 0.5  # some ink
            assert all(abs(v) < 1e5 for v in origin)
