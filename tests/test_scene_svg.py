"""Scene building observed through the SVG writer, and the SVG text to the byte."""
import math
import re

import pytest

import _quorbane_core as qc

HEAD = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
    'width="{w}pt" height="{h}pt" viewBox="0 0 {w} {h}" text-rendering="geometricPrecision">\n'
)


def body(scene):
    """The document between the svg start tag and the end tag."""
    text = scene.to_svg()
    start = text.index(">\n", text.index("<svg")) + 2
    assert text.endswith("</svg>\n")
    return text[start : -len("</svg>\n")]


def test_empty_scene_document():
    assert qc.Scene(100, 50).to_svg() == HEAD.format(w=100, h=50) + "</svg>\n"
    assert qc.Scene(595.5, 0.25).to_svg().startswith(HEAD.format(w="595.5", h="0.25"))
    assert 'width="-0pt" height="NaNpt" viewBox="0 0 -0 NaN"' in qc.Scene(-0.0, math.nan).to_svg()


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        (
            dict(points=[(0, 0), (10, 0), (10, 10)], fill_color=(255, 0, 0, 128), close=True),
            '<path d="M0.000 0.000 L10.000 0.000 L10.000 10.000 Z" fill="#ff0000" fill-opacity="0.502" stroke="none"/>',
        ),
        (
            dict(points=[(0.0625, -0.0), (1e-4, 2.5)], stroke_color=(255, 128, 0, 255), dash=[3, 1.5]),
            '<path d="M0.062 -0.000 L0.000 2.500" fill="none" stroke="#ff8000" stroke-width="1.000" '
            'stroke-linejoin="round" stroke-dasharray="3.000,1.500"/>',
        ),
        (
            dict(points=[(1, 2)], stroke_color=(0, 0, 0, 0), stroke_width=0.5, cap="round", join="miter",
                 fill_rule="evenodd"),
            '<path d="M1.000 2.000" fill="none" fill-rule="evenodd" stroke="#000000" stroke-width="0.500" '
            'stroke-opacity="0.000" stroke-linecap="round"/>',
        ),
        (
            dict(points=[], stroke_color=(1, 2, 3, 255), cap="square", join="bevel", dash=[4]),
            '<path d="" fill="none" stroke="#010203" stroke-width="1.000" stroke-linecap="square" '
            'stroke-linejoin="bevel"/>',
        ),
        (
            # Names are compared exactly; anything unknown falls back to the defaults.
            dict(points=[(0, 0)], stroke_color=(1, 2, 3, 255), cap="ROUND", join="mitre", fill_rule="even-odd"),
            '<path d="M0.000 0.000" fill="none" stroke="#010203" stroke-width="1.000" stroke-linejoin="round"/>',
        ),
        (
            # Without a stroke colour, stroke options are ignored altogether.
            dict(points=[(0, 0), (1, 1)], dash=[1, 2], cap="round", close=True),
            '<path d="M0.000 0.000 L1.000 1.000 Z" fill="none" stroke="none"/>',
        ),
        (
            dict(points=[(math.nan, math.inf), (-math.inf, 1)], fill_color=(9, 10, 11, 255)),
            '<path d="MNaN inf L-inf 1.000" fill="#090a0b" stroke="none"/>',
        ),
    ],
)
def test_path_elements(kwargs, expected):
    scene = qc.Scene(10, 10)
    scene.add_path(**kwargs)
    assert body(scene) == expected + "\n"


def test_empty_path_close_is_ignored_and_nodes_without_paint_are_kept():
    scene = qc.Scene(10, 10)
    scene.add_path([], close=True)
    scene.add_path([(5, 5)])
    assert body(scene) == '<path d="" fill="none" stroke="none"/>\n<path d="M5.000 5.000" fill="none" stroke="none"/>\n'


def test_f3_rounds_ties_to_even_from_the_exact_value():
    scene = qc.Scene(10, 10)
    # 0.0625 and 0.1875 are exact ties at three decimals; 2.0005 is stored above the tie.
    scene.add_path([(0.0625, 0.1875), (2.0005, -1e-4), (1e21, 0.0005)])
    d = re.search(r'd="([^"]*)"', body(scene)).group(1)
    assert d == "M0.062 0.188 L2.001 -0.000 L1000000000000000000000.000 0.001"


def test_groups_matrix_opacity_and_clips():
    scene = qc.Scene(100, 100)
    scene.begin_group(1, 0, 0, 1, 0, 0)
    scene.end_group()
    scene.begin_group(2, 0.5, -0.25, 1, 10, -20, clip=(1, 2, 30, 40), opacity=0.5)
    scene.add_path([(0, 0), (1, 1)], stroke_color=(0, 0, 0, 255))
    scene.begin_group(1, 0, 0, 1, 0, 0, opacity=float("nan"), clip=(0, 0, 1, 1))
    scene.end_group()
    scene.end_group()
    scene.begin_group(1, 0, 0, 1, 0, 0, opacity=1.5)
    scene.end_group()
    text = scene.to_svg()
    assert text == (
        HEAD.format(w=100, h=100)
        + "<defs>"
        + '<clipPath id="clip0" clipPathUnits="userSpaceOnUse"><path d="M1.000 2.000 L31.000 2.000 '
        'L31.000 42.000 L1.000 42.000 Z"/></clipPath>\n'
        + '<clipPath id="clip1" clipPathUnits="userSpaceOnUse"><path d="M0.000 0.000 L1.000 0.000 '
        'L1.000 1.000 L0.000 1.000 Z"/></clipPath>\n'
        + "</defs>\n"
        + "<g>\n</g>\n"
        + '<g transform="matrix(2.000,0.500,-0.250,1.000,10.000,-20.000)" opacity="0.500" clip-path="url(#clip0)">\n'
        + '<path d="M0.000 0.000 L1.000 1.000" fill="none" stroke="#000000" stroke-width="1.000" stroke-linejoin="round"/>\n'
        + '<g clip-path="url(#clip1)">\n</g>\n'
        + "</g>\n"
        + "<g>\n</g>\n"
        + "</svg>\n"
    )
    assert scene.to_svg() == text  # counters restart on every call


def test_group_nesting_is_bounded():
    # The outputs walk groups recursively: an unbounded nesting overflowed the
    # stack. The refused begin_group changes nothing.
    scene = qc.Scene(10, 10)
    for _ in range(1024):
        scene.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, 5, 5))
    with pytest.raises(ValueError, match="1024"):
        scene.begin_group(1, 0, 0, 1, 0, 0)
    scene.add_path([(0, 0), (5, 5)], stroke_color=(0, 0, 0, 255))
    for _ in range(1024):
        scene.end_group()
    svg = scene.to_svg()
    assert svg.count("<g") == 1024 and svg.count("</g>") == 1024
    assert scene.to_png(dpi=72)[:4] == b"\x89PNG"


def test_open_groups_stay_out_of_the_output():
    scene = qc.Scene(10, 10)
    scene.end_group()  # nothing open: no effect, no error
    scene.begin_group(1, 0, 0, 1, 0, 0)
    scene.add_path([(0, 0)], fill_color=(0, 0, 0, 255))
    scene.begin_group(1, 0, 0, 1, 0, 0)
    scene.end_group()
    assert body(scene) == ""  # the outer group is still open
    scene.end_group()
    assert body(scene) == '<g>\n<path d="M0.000 0.000" fill="#000000" stroke="none"/>\n<g>\n</g>\n</g>\n'


def _clip_path_d(scene):
    return re.search(r'<clipPath[^>]*><path d="([^"]*)"', scene.to_svg()).group(1)


def _circle_reference(cx, cy, r):
    s = abs(r) / 0.05
    if s < 5099.959200326397:
        n, k = 4, 0.551915024494
    else:
        n = math.ceil((1.1163 * s) ** (1 / 6))
        k = 4 / 3 * math.tan(math.pi / (2 * n))
    delta = 2 * math.pi / n
    parts = [f"M{cx + r:.3f} {cy:.3f}"]
    for i in range(1, n + 1):
        t0, t1 = (i - 1) * delta, i * delta
        s0, c0 = math.sin(t0), math.cos(t0)
        s1, c1 = (0.0, 1.0) if i == n else (math.sin(t1), math.cos(t1))
        pts = [
            cx + r * (c0 - k * s0), cy + r * (s0 + k * c0),
            cx + r * (c1 + k * s1), cy + r * (s1 - k * c1),
            cx + r * c1, cy + r * s1,
        ]
        parts.append("C" + " ".join(f"{v:.3f}" for v in pts))
    return " ".join(parts) + " Z", n


@pytest.mark.parametrize("r, segments", [(10, 4), (-10, 4), (254.99, 4), (255.0, 5), (300, 5), (5000, 7), (1e6, 17)])
def test_circle_clip_construction(r, segments):
    scene = qc.Scene(10, 10)
    # With both given, the circle wins.
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, 1, 1), clip_circle=(50, 40, r))
    scene.end_group()
    d = _clip_path_d(scene)
    expected, n = _circle_reference(50, 40, r)
    assert n == segments
    assert d.count("C") == segments and d == expected


def test_markers_and_text_writers_are_ready_for_their_builders():
    # Node kinds built elsewhere are exercised by their own tests; here, the plain
    # document of a scene that holds only groups and paths has no defs section.
    scene = qc.Scene(10, 10)
    scene.add_path([(0, 0), (1, 0)], stroke_color=(0, 0, 0, 255))
    assert "<defs>" not in scene.to_svg()


def test_dpi_argument_is_a_float():
    scene = qc.Scene(10, 10)
    assert scene.to_svg(dpi=-1) == scene.to_svg() == scene.to_svg(72)
    with pytest.raises(TypeError, match="^argument 'dpi': "):
        scene.to_svg(dpi="high")


FORBIDDEN = "".join(map(chr, [*range(0x00, 0x09), 0x0B, 0x0C, *range(0x0E, 0x20), 0xFFFE, 0xFFFF]))


def _text_elements(svg):
    """(characters, number of x positions) of every text element, from an XML parse."""
    import xml.etree.ElementTree as ET

    root = ET.fromstring(svg)
    return [(e.text or "", len(e.get("x").split())) for e in root.iter("{http://www.w3.org/2000/svg}text")]


@pytest.mark.parametrize(
    "label, shown",
    [
        ("a\x01b", "a\ufffdb"),
        ("x" + FORBIDDEN + "y", "x" + "\ufffd" * len(FORBIDDEN) + "y"),
        # Tab and line feed are XML characters; a carriage return is kept as a
        # reference, so that a parser neither drops nor merges it.
        ("a\tb\r\nc\rd", "a\tb\r\nc\rd"),
        ("<&\"'\x00>", "<&\"'\ufffd>"),
    ],
)
def test_text_with_characters_xml_forbids_parses_and_keeps_one_position_per_character(label, shown):
    s = qc.Scene(100, 50)
    s.add_text(10, 20, label, 12)
    (text, positions), = _text_elements(s.to_svg())
    assert text == shown
    assert positions == len(label)


def test_math_labels_with_characters_xml_forbids_parse():
    s = qc.Scene(100, 50)
    s.add_math(10, 20, "$x\x01^{\x02}\uffff \\mathrm{a\x0bb}$ and \x1f", 12)
    elements = _text_elements(s.to_svg())
    assert "".join(t for t, _ in elements).count("\ufffd") == 5
    assert all(len(t) == n for t, n in elements)
