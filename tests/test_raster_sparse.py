"""Raster output of sparse content: text whose glyphs lie partly or wholly
off the page, text across the bands of a banded render, and shapes whose
coverage leaves long stretches of their box empty or full."""
import numpy as np
import pytest

import _quorbane_core as qb
from conftest import decode_png

BLACK = (0, 0, 0, 255)
RED = (255, 0, 0, 255)
LABEL = "x" * 20_000


def pixels(png):
    return decode_png(png).astype(int)


def force_bands(scene, w, h):
    # Adds to the work estimate without drawing anything (no fill, no
    # stroke): the render is cut into bands.
    ys = np.linspace(0, h, 20_000)
    scene.add_path(list(zip(np.full_like(ys, w / 2), ys)))


def page(banded, w=240, h=180):
    # 667 x 500 px at 200 dpi: large enough to be banded when the work is.
    s = qb.Scene(w, h)
    if banded:
        force_bands(s, w, h)
    return s


# ---- text off the page ----

@pytest.mark.parametrize("banded", [False, True])
@pytest.mark.parametrize("x, y", [(5000, 80), (-1e6, 80), (20, 5000), (20, -5000), (5000, 5000)])
def test_label_off_the_page_draws_nothing(banded, x, y):
    empty = page(banded).to_png(dpi=200)
    s = page(banded)
    s.add_text(x, y, LABEL, 10, BLACK)
    assert s.to_png(dpi=200) == empty


@pytest.mark.parametrize("banded", [False, True])
@pytest.mark.parametrize("group", [(1, 0, 0, 1, -4980, 0), (0, 1, -1, 0, 100, -4980), (-1, 0, 0, 1, 5180, 0)])
def test_group_brings_a_far_label_onto_the_page(banded, group):
    # The label's own position is far off; its group maps it back.
    s = page(banded)
    s.begin_group(*group)
    s.add_text(5000, 80, LABEL, 10, BLACK)
    s.end_group()
    px = pixels(s.to_png(dpi=200))
    assert (px[..., 0] < 100).sum() > 500


@pytest.mark.parametrize("banded", [False, True])
@pytest.mark.parametrize("group", [None, (0, 1, -1, 0, 150, 0), (1, 0, 0.3, 1, 0, 0)])
def test_glyphs_beyond_the_right_or_bottom_edge_change_nothing(banded, group):
    # The label runs past the right edge (or, turned, past the bottom): the
    # page looks as it does with only the glyphs that reach it.
    def render(text):
        s = page(banded)
        if group:
            s.begin_group(*group)
        s.add_text(-3.3, 80.4, text, 10, (20, 40, 200, 230))
        if group:
            s.end_group()
        return s.to_png(dpi=200)

    assert render(LABEL) == render("x" * 60)


# ---- text across bands ----

@pytest.mark.parametrize(
    "group",
    [(1, 0, 0, 1, 0, 0), (0, -1, 1, 0, 30, 140), (0, 1, -1, 0, 170, 10), (-1, 0, 0, 1, 200, 0),
     (1, 0, 0, -1, 0, 150), (2.5, 0.4, -0.9, 3.1, 10, 10)],
)
def test_text_is_the_same_with_and_without_bands(group):
    def render(banded):
        s = page(banded)
        s.begin_group(*group)
        for i in range(6):
            s.add_text(5 + 3 * i, 20 + 22 * i, "Quorbane gjpqy 0123456789", 7 + 3 * i, (30 * i, 60, 200, 255))
        s.end_group()
        return pixels(s.to_png(dpi=200))

    plain, banded = render(False), render(True)
    assert (plain[..., 0] < 255).sum() > 1000
    assert (plain == banded).all()


# ---- shapes whose coverage has long empty or full stretches ----

def rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


@pytest.mark.parametrize("width", [300, 2500])  # one and several words of block marks per row
@pytest.mark.parametrize("rule", ["nonzero", "evenodd"])
def test_ring_fills_between_its_contours(width, rule):
    s = qb.Scene(width, 100)
    # One outline: the outer contour one way round, then across to the hole
    # and round it the other way (the two bridge edges cancel): a hole under
    # both rules.
    outer = rect(-40, 10, width - 10, 90) + [(-40, 10)]
    hole = [(20, 30), (20, 70), (width - 50, 70), (width - 50, 30), (20, 30)]
    s.add_path(outer + hole, fill_color=RED, close=True, fill_rule=rule)
    px = pixels(s.to_png(dpi=72))
    assert (px[50, :15] == RED).all()  # the outer contour starts left of the page
    assert (px[50, 25:width - 55] == 255).all()  # the hole
    assert (px[50, width - 45:width - 15] == RED).all()
    assert (px[20, :width - 15] == RED).all()  # across the top of the ring
    assert (px[95] == 255).all()


@pytest.mark.parametrize("width", [300, 2500])
def test_stroked_frame_leaves_its_inside_alone(width):
    s = qb.Scene(width, 100)
    s.add_path(rect(0, 0, width, 100), fill_color=(0, 200, 0, 255), close=True)
    s.add_path(rect(10.5, 10.5, width - 10.5, 89.5), stroke_color=(0, 0, 255, 128), stroke_width=1, close=True,
               join="miter")
    px = pixels(s.to_png(dpi=72))
    assert (px[50, 12:width - 12] == (0, 200, 0, 255)).all()
    assert (px[10, 11:width - 11] == px[10, 11]).all()  # one even line
    assert (px[50, 10] == px[10, 11]).all() and (px[50, width - 11] == px[10, 11]).all()
    assert tuple(px[10, 11]) != (0, 200, 0, 255)


@pytest.mark.parametrize("clip", [(10.25, 20.5, 50.5, 30.25), (10.25, 20.5, 50.5, 2.25), (-5, -5, 50.5, 30.25),
                                  (10.25, 20.5, 200, 200)])
@pytest.mark.parametrize("group", [None, (0, 1, -1, 0, 100, 0)])
def test_fractional_rectangle_clip_covers_its_edge_pixels_in_part(clip, group):
    # The clip's edge pixels are covered by the share of their area inside
    # it; the rows between its top and bottom rows are all alike.
    s = qb.Scene(100, 80)
    if group:
        s.begin_group(*group)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=clip)
    s.add_path(rect(-10, -10, 200, 200), fill_color=RED, close=True)
    s.end_group()
    if group:
        s.end_group()
    green = pixels(s.to_png(dpi=72))[..., 1]
    x, y, w, h = clip
    if group:  # turned a quarter: (x, y) -> (100 - y, x)
        x, y, w, h = 100 - y - h, x, h, w

    def share(lo, hi, n):  # of each pixel 0 .. n-1 inside [lo, hi]
        return np.clip(np.minimum(np.arange(n) + 1, hi) - np.maximum(np.arange(n), lo), 0, 1)

    cover = np.outer(share(y, y + h, 80), share(x, x + w, 100))
    assert np.abs(green - 255 * (1 - cover)).max() <= 1
