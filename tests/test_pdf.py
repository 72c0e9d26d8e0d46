"""PDF output: document structure read back with pypdf, validity with qpdf,
text extraction and rendering with poppler, glyph placement against the SVG
output, tagging and metadata, reproducible bytes and the errors."""

import io
import math
import re
import shutil
import subprocess
import threading
from pathlib import Path

import numpy as np
import pytest
from PIL import Image
from pypdf import PdfReader
from pypdf.generic import ContentStream

import _quorbane_core as qb
from conftest import borrow_conflict, decode_png, svg_texts
from test_fonts_text import NOWHERE, WATCH

FIRA_MATH = Path(__file__).parent.parent / "src" / "fonts" / "data" / "FiraMath-Regular.otf"
TOOLS = all(shutil.which(t) for t in ("qpdf", "pdftotext", "pdftoppm"))
needs_tools = pytest.mark.skipif(not TOOLS, reason="qpdf and poppler-utils are needed")


def reader(data):
    return PdfReader(io.BytesIO(data))


def page_ops(data):
    r = reader(data)
    page = r.pages[0]
    return r, page, ContentStream(page.get_contents(), r).operations


def qpdf_check(tmp_path, data):
    path = tmp_path / "check.pdf"
    path.write_bytes(data)
    res = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert res.returncode == 0, res.stdout + res.stderr
    assert "No syntax or stream encoding errors" in res.stdout


def pdf_text(tmp_path, data):
    path = tmp_path / "text.pdf"
    path.write_bytes(data)
    return subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True, check=True).stdout


def pdf_pixels(tmp_path, data, dpi=96):
    path = tmp_path / "render.pdf"
    path.write_bytes(data)
    subprocess.run(["pdftoppm", "-r", str(dpi), "-png", "-singlefile", str(path), str(tmp_path / "r")], check=True)
    return np.asarray(Image.open(tmp_path / "r.png").convert("RGB"), dtype=float)


def png_pixels(scene, dpi=96):
    return decode_png(scene.to_png(dpi=dpi), "RGB").astype(float)


def mean_difference(a, b):
    h, w = min(a.shape[0], b.shape[0]), min(a.shape[1], b.shape[1])
    return float(np.abs(a[:h, :w] - b[:h, :w]).mean()) / 255


def fonts_of(data):
    """(Type0 font dictionary, descendant, descriptor) of every font on the page."""
    r = reader(data)
    res = r.pages[0]["/Resources"]
    out = []
    for ref in res.get("/Font", {}).values():
        f = ref.get_object()
        cid = f["/DescendantFonts"][0].get_object()
        out.append((f, cid, cid["/FontDescriptor"].get_object()))
    return out


def xobjects(data, subtype):
    r = reader(data)
    res = r.pages[0]["/Resources"]
    return [x.get_object() for x in res.get("/XObject", {}).values() if x.get_object()["/Subtype"] == subtype]


def labelled_scene(w=320, h=200):
    s = qb.Scene(w, h)
    s.add_path([(20, 20), (300, 20), (300, 180), (20, 180)], stroke_color=(0, 0, 0, 255), close=True)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(20, 20, 280, 160))
    s.add_line_xform(np.linspace(0, 1, 200), np.sin(np.linspace(0, 9, 200)), 280, 20, -70, 100, (31, 119, 180, 255), 2.0)
    s.add_markers_xform(np.linspace(0, 1, 12), np.cos(np.linspace(0, 6, 12)), 280, 20, -60, 100, "o", 7,
                        (255, 127, 14, 200), edge_color=(0, 0, 0, 255), edge_width=0.8)
    s.end_group()
    s.add_text(30, 15, "Title of the plot", 12)
    s.add_text(40, 195, "ab " + WATCH + " cd", 10)
    for i in range(5):
        s.add_text(20 + 60 * i, 190, f"{i * 0.25:.2f}", 8)
    return s


# ---- errors and arguments ----


@pytest.mark.parametrize(
    "w, h, message",
    [
        (0, 300, "figure size must be positive, got 0 x 300 pt"),
        (100, math.nan, "figure size must be positive, got 100 x NaN pt"),
        (-5, 10, "figure size must be positive, got -5 x 10 pt"),
        (math.inf, 10, "figure size must be positive, got inf x 10 pt"),
        (10, -0.0, "figure size must be positive, got 10 x -0 pt"),
    ],
)
def test_page_size_must_be_positive_and_finite_in_32_bits(w, h, message):
    s = qb.Scene(w, h)
    with pytest.raises(ValueError) as e:
        s.to_pdf()
    assert str(e.value) == message


def test_page_size_beyond_32_bits_fails():
    with pytest.raises(ValueError, match=r"^figure size must be positive, got 9\d{38} x 10 pt$"):
        qb.Scene(1e39, 10).to_pdf()


@pytest.mark.parametrize(
    "kwargs, name",
    [({"tagged": 1}, "tagged"), ({"title": 3}, "title"), ({"alt": b"x"}, "alt"), ({"dpi": "high"}, "dpi")],
)
def test_argument_types(kwargs, name):
    with pytest.raises(TypeError, match=name):
        qb.Scene(10, 10).to_pdf(**kwargs)


def test_signature():
    assert qb.Scene.to_pdf.__text_signature__ == "($self, tagged=False, title=None, alt=None, dpi=...)"


# ---- structure ----


@needs_tools
def test_every_node_kind_passes_qpdf(tmp_path):
    s = labelled_scene()
    s.add_image(bytes([255, 0, 0, 128, 0, 255, 0, 255] * 2), 2, 2, 10, 10, 30, 30)
    s.begin_group(2, 0.1, 0, 2, 5, 5, clip_circle=(20, 20, 10), opacity=0.4)
    s.add_path([(0, 0), (10, 5)], stroke_color=(1, 2, 3, 4), dash=[2, 1], cap="square", join="miter")
    s.end_group()
    for tagged in (False, True):
        qpdf_check(tmp_path, s.to_pdf(tagged=tagged, title="t", alt="a"))
    qpdf_check(tmp_path, qb.Scene(10, 10).to_pdf())


def test_page_is_the_scene_size_in_points():
    r = reader(qb.Scene(432, 288.5).to_pdf())
    assert [float(v) for v in r.pages[0].mediabox] == [0, 0, 432, 288.5]


def test_each_face_is_embedded_once_and_subset():
    s = qb.Scene(300, 300)
    for i in range(20):
        s.add_text(10, 10 + 12 * i, f"label {i} " + (WATCH if i % 5 == 0 else ""), 9)
    s.add_text(10, 290, "x+y", 12, font="math")
    fonts = fonts_of(s.to_pdf())
    kinds = sorted(str(cid["/Subtype"]) for _, cid, _ in fonts)
    assert kinds == ["/CIDFontType0", "/CIDFontType2", "/CIDFontType2"]
    names = [str(f["/BaseFont"]) for f, _, _ in fonts]
    assert len(set(names)) == 3
    for f, cid, desc in fonts:
        assert re.fullmatch(r"/[A-Z]{6}\+[A-Za-z0-9_-]+", str(f["/BaseFont"]))
        assert f["/Encoding"] == "/Identity-H" and "/ToUnicode" in f
        if cid["/Subtype"] == "/CIDFontType2":
            program = desc["/FontFile2"].get_object()
            assert cid["/CIDToGIDMap"] == "/Identity"
        else:
            program = desc["/FontFile3"].get_object()
            assert program["/Subtype"] == "/CIDFontType0C"
        # Subset: far smaller than any of the whole faces (hundreds of kB).
        assert len(program.get_data()) < 40000


def test_widths_come_from_the_font():
    s = qb.Scene(200, 50)
    s.add_text(10, 20, "MiMi", 20)
    (_, cid, _), = fonts_of(s.to_pdf())
    w = cid["/W"]
    widths = {}
    for i in range(0, len(w), 2):
        for k, v in enumerate(w[i + 1]):
            widths[int(w[i]) + k] = float(v)
    assert len(widths) == 2
    m, i_ = sorted(widths.values(), reverse=True)
    assert m / 1000 * 20 * 2 + i_ / 1000 * 20 * 2 == pytest.approx(s.measure_text("MiMi", 20), abs=0.01)


def test_tagged_document_has_one_figure_with_alternate_text_and_metadata():
    s = labelled_scene()
    for title, alt in [(None, None), ("Sales 2026 — Q1", "A line plot of sales")]:
        r = reader(s.to_pdf(tagged=True, title=title, alt=alt))
        root = r.trailer["/Root"]
        assert root["/Lang"] == "en"
        assert root["/MarkInfo"]["/Marked"] is True or root["/MarkInfo"]["/Marked"] == True  # noqa: E712
        tree = root["/StructTreeRoot"]
        (figure,) = [k.get_object() for k in tree["/K"]]
        assert figure["/S"] == "/Figure"
        assert figure["/Alt"] == (alt if alt is not None else "figure")
        assert figure["/K"] == 0
        assert r.metadata["/Creator"] == "quorbane"
        assert r.metadata.get("/Title") == title
        xmp = r.xmp_metadata
        assert xmp.xmp_creator_tool == "quorbane"
        assert xmp.dc_language == ["en"]
        assert xmp.dc_title == ({"x-default": title} if title else {})
        ops = [op for _, op in ContentStream(r.pages[0].get_contents(), r).operations]
        assert ops.count(b"BDC") >= 1 and ops.count(b"EMC") == ops.count(b"BDC")
        assert r.pages[0]["/StructParents"] == 0


@pytest.mark.parametrize(
    "title, kept",
    [("a\x01b\x1f", "ab"), ("x\ufffey\uffff", "xy"), ("t\tn\nr", "t\tn\nr"), ("<&>\"'", "<&>\"'"),
     ("\ufeffk\ufffd\U0010ffff", "\ufeffk\ufffd\U0010ffff")],
    ids=["controls", "noncharacters", "white space", "markup", "other code points"],
)
def test_metadata_title_is_well_formed_xml(title, kept):
    # The metadata packet is XML: characters XML cannot hold are left out of
    # it (the information dictionary keeps the title as given).
    xmp = reader(qb.Scene(10, 10).to_pdf(tagged=True, title=title)).xmp_metadata
    assert xmp.dc_title == {"x-default": kept}


def test_untagged_document_has_neither_structure_nor_metadata():
    data = labelled_scene().to_pdf(title="ignored", alt="ignored")
    r = reader(data)
    root = r.trailer["/Root"]
    for key in ("/StructTreeRoot", "/MarkInfo", "/Metadata", "/Lang"):
        assert key not in root
    assert "/Info" not in r.trailer
    assert b"ignored" not in data


def test_bytes_are_reproducible():
    a = labelled_scene()
    b = labelled_scene()
    first = a.to_pdf(tagged=True, title="T")
    assert a.to_pdf(tagged=True, title="T") == first
    assert b.to_pdf(tagged=True, title="T") == first  # another scene, other buffers, same bytes
    ids = reader(first).trailer["/ID"]
    assert ids[0] == ids[1] and len(ids[0]) == 16
    assert reader(a.to_pdf(tagged=True, title="U")).trailer["/ID"][0] != ids[0]


def test_building_waits_for_no_export():
    s = qb.Scene(400, 300)
    s.add_markers_xform(np.arange(200000.0) % 400, np.arange(200000.0) % 300, 1, 0, 1, 0, "o", 3, (0, 0, 0, 255))
    before = s.to_pdf()
    seen = borrow_conflict(lambda: s.to_pdf(), lambda: s.add_path([], stroke_color=(0, 0, 0, 255)))
    assert seen == "Already borrowed"
    assert s.to_pdf() == before  # the calls that got in added empty paths, which draw nothing


def test_threads_export_the_same_scene_at_once():
    s = labelled_scene()
    expected = s.to_pdf()
    results = []
    threads = [threading.Thread(target=lambda: results.append(s.to_pdf())) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 4


# ---- drawing ----


def test_uniform_markers_store_their_stamp_once():
    xs = np.arange(10000, dtype=float) % 100
    ys = np.arange(10000, dtype=float) // 100
    s = qb.Scene(200, 200)
    s.add_markers_xform(xs, ys, 1, 0, 1, 0, "s", 4, (0, 0, 255, 255))
    data = s.to_pdf()
    forms = xobjects(data, "/Form")
    assert len(forms) == 1
    _, _, ops = page_ops(data)
    assert sum(op == b"Do" for _, op in ops) == 10000
    assert sum(op in (b"f", b"B", b"re") for _, op in ops) == 0

    c = qb.Scene(200, 200)
    colors = [(i % 256, 1, 0, 255) for i in range(10000)]
    c.add_markers_xform_colored(xs, ys, 1, 0, 1, 0, "s", 4, colors)
    _, _, ops = page_ops(c.to_pdf())
    assert sum(op == b"rg" for _, op in ops) == 10000
    assert sum(op == b"Do" for _, op in ops) == 10000


@pytest.mark.parametrize(
    "points",
    [[(5, 5)], [(5, 5), (math.nan, 6)], [(5, 5), (1e39, 6)], []],
    ids=["one point", "NaN", "beyond 32 bits", "empty"],
)
def test_undrawable_paths_are_skipped(points):
    s = qb.Scene(50, 50)
    s.add_path(points, stroke_color=(0, 0, 0, 255), fill_color=(255, 0, 0, 255))
    _, _, ops = page_ops(s.to_pdf())
    assert not {op for _, op in ops} & {b"m", b"l", b"B", b"f", b"S"}


def content(scene):
    _, page, _ = page_ops(scene.to_pdf())
    return page.get_contents().get_data().decode("latin-1")


def test_fine_lengths_keep_their_digits():
    s = qb.Scene(50, 50)
    s.add_path([(1, 1), (20, 20)], stroke_color=(0, 0, 0, 255), stroke_width=0.004, dash=[0.001, 0.0025])
    s.begin_group(1000, 0, 0, 1000, 0, 0)
    s.add_path([(0.01234, 0.005), (0.02, 0.03)], stroke_color=(0, 0, 0, 255))
    s.end_group()
    text = content(s)
    assert "0.004 w" in text  # not rounded to 0, which would be a hairline
    assert "[0.001 0.0025] 0 d" in text
    assert "0.01234 0.005 m" in text  # a thousandfold magnification keeps its precision


def page_points(data):
    """Every point of m and l operators on the page, in page points with y down,
    following cm, q/Q and form XObjects."""
    r = reader(data)
    page = r.pages[0]
    height = float(page.mediabox.height)
    out = []

    def walk(stream, resources, ctm):
        stack = []
        for operands, op in ContentStream(stream, r).operations:
            if op == b"q":
                stack.append(ctm)
            elif op == b"Q":
                ctm = stack.pop()
            elif op == b"cm":
                a, b, c, d, e, f = (float(v) for v in operands)
                A, B, C, D, E, F = ctm
                ctm = (a * A + b * C, a * B + b * D, c * A + d * C, c * B + d * D, e * A + f * C + E, e * B + f * D + F)
            elif op in (b"m", b"l"):
                x, y = (float(v) for v in operands)
                A, B, C, D, E, F = ctm
                out.append((A * x + C * y + E, height - (B * x + D * y + F)))
            elif op == b"Do":
                form = resources["/XObject"][operands[0]].get_object()
                if form["/Subtype"] == "/Form":
                    walk(form, form.get("/Resources", resources).get_object(), ctm)

    walk(page.get_contents(), page["/Resources"].get_object(), (1, 0, 0, 1, 0, 0))
    return np.array(out)


def test_long_polylines_keep_every_coordinate(tmp_path):
    # Long polylines go one point per row in fixed-width fields; these cover
    # negative numbers, a magnifying group (more decimals), an opacity group
    # (a form of its own), a dashed stroke, and a line too wide for the rows
    # the first one set up.
    rng = np.random.default_rng(3)
    walk = np.cumsum(rng.normal(size=(300, 2)) * 3, axis=0) + (40, 60)
    small = rng.uniform(0, 0.1, size=(100, 2))
    ring = np.column_stack([100 + 40 * np.cos(np.linspace(0, 6, 200)), 120 + 40 * np.sin(np.linspace(0, 6, 200))])
    wide = np.column_stack([np.linspace(-12345.678, 9876.5, 80), np.linspace(0, 123456.789, 80)])
    s = qb.Scene(200, 200)
    s.add_path(list(map(tuple, walk.tolist())), stroke_color=(0, 0, 0, 255), stroke_width=0.3, dash=[2, 1.5])
    s.begin_group(1000, 0, 0, 1000, 10, 10)
    s.add_path(list(map(tuple, small.tolist())), stroke_color=(0, 0, 255, 255), stroke_width=0.001)
    s.end_group()
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.5)
    s.add_path(list(map(tuple, ring.tolist())), fill_color=(255, 0, 0, 255), close=True)
    s.end_group()
    s.add_path(list(map(tuple, wide.tolist())), stroke_color=(0, 0, 0, 255))
    data = s.to_pdf()
    qpdf_check(tmp_path, data)
    assert data.count(b"/Predictor 12") == 2  # the page and the group's form
    expected = np.concatenate([walk, small * 1000 + 10, ring, wide])
    got = page_points(data)
    assert got.shape == expected.shape
    np.testing.assert_allclose(got, np.float32(expected), rtol=0, atol=0.0051)
    text = content(s)
    assert "150 w" not in text and "30 w" in text  # the width grows with the scale
    assert "[200 150] 0 d" in text
    # A width that would overflow when scaled, and coordinates beyond 32-bit
    # integers once scaled, keep the plain form.
    huge = qb.Scene(100, 100)
    huge.begin_group(1000, 0, 0, 1000, 0, 0)
    huge.add_path(list(map(tuple, small.tolist())), stroke_color=(0, 0, 0, 255), stroke_width=3e34)
    huge.end_group()
    far = np.column_stack([np.linspace(0, 3e7, 100), np.linspace(50, 60, 100)])
    huge.add_path(list(map(tuple, far.tolist())), stroke_color=(0, 0, 0, 255))
    text = content(huge)
    assert "inf" not in text and text.count(" cm\n") == 2  # the page's and the group's: no scale to whole numbers
    np.testing.assert_allclose(page_points(huge.to_pdf()), np.float32(np.concatenate([small * 1000, far])), rtol=0,
                               atol=0.0051)
    # A page that is mostly other drawing is stored without the predictor.
    mixed = qb.Scene(200, 200)
    mixed.add_path(list(map(tuple, walk[:70].tolist())), stroke_color=(0, 0, 0, 255))
    boxes = rng.uniform(0, 190, size=(300, 2))
    for x, y in boxes:
        mixed.add_path([(x, y), (x + 5, y), (x + 5, y + 5)], fill_color=(9, 9, 9, 255), close=True)
    data = mixed.to_pdf()
    assert b"/Predictor" not in data
    corners = np.stack([boxes, boxes + (5, 0), boxes + (5, 5)], axis=1).reshape(-1, 2)
    np.testing.assert_allclose(page_points(data), np.float32(np.concatenate([walk[:70], corners])), rtol=0, atol=0.0051)


@pytest.mark.parametrize(
    "dash, points, written",
    [
        ([0.001, 0.001], [(0, 0), (100, 0)], "[0.001 0.001] 0 d"),  # 10^5 segments
        ([1e-30, 1e-30], [(0, 0), (100, 0)], None),
        ([1e-4, 1e-4, 1e-4, 1e-4], [(0, 0), (100, 0), (100, 100)], None),  # 8 million segments
        ([1e-4, 1e-4], [(0, 0), (1, 0)], "[0.0001 0.0001] 0 d"),
        ([0.5, 1e-30], [(0, 0), (1e30, 0)], None),
    ],
    ids=["fine", "far too fine", "four entries", "short path", "long path"],
)
def test_dashes_too_fine_for_a_viewer_stroke_solid(dash, points, written):
    # A pattern that puts a million segments along its path kept viewers busy
    # practically forever; the raster output strokes it solid, and so does
    # the PDF.
    s = qb.Scene(120, 120)
    s.add_path(points, stroke_color=(0, 0, 0, 255), dash=dash)
    text = content(s)
    if written:
        assert written in text
    else:
        assert "] 0 d" not in text and "\nS\n" in text


def dashed_scene(dash):
    s = qb.Scene(120, 40)
    s.add_path([(0, 0), (120, 0), (120, 40), (0, 40)], fill_color=(255, 255, 255, 255), close=True)
    s.add_path([(4, 20), (116, 20)], stroke_color=(0, 0, 0, 255), stroke_width=4, dash=dash)
    return s


@needs_tools
def test_odd_dash_patterns_are_the_pattern_twice_over_in_every_format(tmp_path):
    # 6 on, 2 off, 2 on, then 6 off, 2 on, 2 off: PDF and SVG write the
    # pattern as given (their readers repeat it twice over), the raster
    # strokes the doubled pattern, and the three pictures agree.
    odd, doubled = dashed_scene([6, 2, 2]), dashed_scene([6, 2, 2, 6, 2, 2])
    assert "[6 2 2] 0 d" in content(odd)
    assert 'stroke-dasharray="6.000,2.000,2.000"' in odd.to_svg()
    assert odd.to_png(dpi=96) == doubled.to_png(dpi=96)
    shown = pdf_pixels(tmp_path, odd.to_pdf())
    assert mean_difference(shown, pdf_pixels(tmp_path, doubled.to_pdf())) == 0
    # Within the edge snapping of poppler's own rasterizer of the PNG, and far
    # from a solid stroke.
    assert mean_difference(shown, png_pixels(odd)) < 2 / 255
    assert mean_difference(shown, png_pixels(dashed_scene(None))) > 8 / 255


@pytest.mark.parametrize("dash", [[0, 0, 0], [4, -1, 2], [4, math.inf, 1], [math.nan, 1, 1]],
                         ids=["zero period", "negative", "infinite", "not a number"])
def test_patterns_that_stroke_solid_stroke_solid_in_every_format(dash):
    s = dashed_scene(dash)
    assert "] 0 d" not in content(s)
    assert "stroke-dasharray" not in s.to_svg()
    assert s.to_png(dpi=96) == dashed_scene(None).to_png(dpi=96)


def huge_values_scene(kind):
    s = qb.Scene(1e30 if kind == "page size" else 100, 100)
    line = dict(points=[(0, 0), (5, 5)], stroke_color=(0, 0, 0, 255))
    if kind == "path point":
        s.add_path([(0, 0), (-1e30, 5)], stroke_color=(0, 0, 0, 255))
    elif kind == "group offset":
        s.begin_group(1, 0, 0, 1, 1e30, 0)
        s.add_path(**line)
        s.end_group()
    elif kind == "line width":
        s.add_path(**line, stroke_width=1e30)
    elif kind == "dash":
        s.add_path(**line, dash=[1e30, 1])
    elif kind == "marker edge":
        s.add_markers_xform([0.0], [0.0], 1, 0, 1, 0, "o", 5, (0, 0, 0, 255), (0, 0, 0, 255), 1e30)
    elif kind == "text":
        s.add_text(1e30, 10, "hi", 10)
        s.add_text(10, 10, "hi", 1e30)
    elif kind == "image":
        s.add_image(bytes(4), 1, 1, 0, 0, 1e30, 1e30)
    elif kind in ("magnified group", "shrunk group"):
        k = 1e30 if kind == "magnified group" else 1e-30
        s.begin_group(k, 0, 0, k, 0, 0, opacity=0.5)
        s.add_path(**line)
        s.end_group()
    return s


@needs_tools
@pytest.mark.parametrize(
    "kind",
    ["path point", "group offset", "line width", "dash", "page size", "marker edge", "text", "image",
     "magnified group", "shrunk group"],
)
def test_numbers_beyond_the_integer_range_are_written_as_reals(tmp_path, kind):
    # Readers hold integers in 64 bits at most: 1e30 written as its 31 digits
    # without a decimal point made the document unreadable.
    qpdf_check(tmp_path, huge_values_scene(kind).to_pdf())


@pytest.mark.parametrize(
    "matrix",
    [(0, 0, 0, 0, 0, 0), (1, 2, 2, 4, 0, 0), (math.nan, 0, 0, 1, 0, 0), (1, 0, 0, 1, math.inf, 0)],
    ids=["zero", "singular", "NaN", "infinite offset"],
)
def test_groups_without_a_finite_invertible_transform_draw_nothing(matrix):
    s = qb.Scene(50, 50)
    s.begin_group(*matrix)
    s.add_path([(1, 1), (20, 20)], stroke_color=(0, 0, 0, 255))
    s.end_group()
    assert " l\n" not in content(s)


def test_images_carry_alpha_as_a_soft_mask():
    s = qb.Scene(100, 100)
    s.add_image(bytes([10, 20, 30, 255] * 4), 2, 2, 0, 0, 40, 40)
    s.add_image(bytes([10, 20, 30, 100] * 4), 2, 2, 50, 50, 40, 40)
    images = [x for x in xobjects(s.to_pdf(), "/Image")]
    assert ["/SMask" in x for x in images] == [False, True]
    assert images[1]["/SMask"].get_object()["/ColorSpace"] == "/DeviceGray"
    # Upsampled by the size rule shared with SVG: 40 pt at 200 dpi.
    assert images[0]["/Width"] == round(40 * 200 / 72)
    assert images[0].get_data()[:3] == bytes([10, 20, 30])


# ---- text ----


def glyph_positions(data):
    """Absolute (x, y) of every glyph shown, from the content stream and /W."""
    r, page, ops = page_ops(data)
    widths = {}
    for name, ref in page["/Resources"]["/Font"].items():
        cid = ref.get_object()["/DescendantFonts"][0].get_object()
        w, table = cid["/W"], {}
        for i in range(0, len(w), 2):
            for k, v in enumerate(w[i + 1]):
                table[int(w[i]) + k] = float(v)
        widths[name] = table
    out = []
    font = size = None
    tm = lx = ly = cx = None
    for operands, op in ops:
        if op == b"Tf":
            font, size = operands[0], float(operands[1])
        elif op == b"Tm":
            tm = [float(v) for v in operands]
            lx = ly = cx = 0.0
        elif op == b"Td":
            lx += float(operands[0])
            ly += float(operands[1])
            cx = lx
        elif op == b"TJ":
            for item in operands[0]:
                if isinstance(item, (int, float)) or type(item).__name__ in ("FloatObject", "NumberObject"):
                    cx -= float(item) / 1000 * size
                    continue
                raw = bytes(item.original_bytes if hasattr(item, "original_bytes") else item)
                for k in range(0, len(raw), 2):
                    gid = raw[k] << 8 | raw[k + 1]
                    out.append((tm[4] + cx, tm[5] - ly))
                    cx += widths[font][gid] / 1000 * size
    return out


def test_glyphs_sit_where_the_svg_puts_them():
    s = qb.Scene(300, 120)
    s.add_text(10.25, 20.5, "Wave AVA, office 1.234", 13)
    s.add_text(5, 60, "ab " + WATCH + " cd " + WATCH, 11)
    s.add_text(3, 100, "x" + NOWHERE + "y", 9)
    svg = [(x, y) for xs, ys, *_ in svg_texts(s.to_svg()) for x, y in zip(xs, ys)]
    pdf = glyph_positions(s.to_pdf())
    assert len(pdf) == len(svg)
    for (px, py), (sx, sy) in zip(pdf, svg):
        assert px == pytest.approx(sx, abs=2e-3)
        assert py == pytest.approx(sy, abs=2e-3)


@needs_tools
def test_extracted_text_reads_as_the_source_strings(tmp_path):
    s = qb.Scene(400, 200)
    labels = ["Temperature (°C)", "ab " + WATCH + " cd", "office ﬁle", "x+y", "a" + NOWHERE + "b", "a\U000f0001b"]
    for i, text in enumerate(labels):
        s.add_text(10, 20 + 25 * i, text, 12, font="math" if text == "x+y" else "body")
    lines = [line.strip() for line in pdf_text(tmp_path, s.to_pdf()).splitlines() if line.strip()]
    assert lines == labels


@needs_tools
def test_right_to_left_runs_map_each_glyph_to_its_own_letter(tmp_path):
    # Glyphs come in visual order, their clusters falling: each still stands
    # for its own letter, and the extractor puts them back in reading order.
    s = qb.Scene(300, 60)
    s.add_text(10, 20, "שלום", 12)
    s.add_text(10, 45, "مرحبا بالعالم", 12)
    lines = [re.sub("[\u202a-\u202e]", "", line).strip() for line in pdf_text(tmp_path, s.to_pdf()).splitlines()]
    assert [line for line in lines if line] == ["שלום", "مرحبا بالعالم"]


def test_a_glyph_standing_for_other_text_is_marked_with_its_own_text():
    s = qb.Scene(200, 60)
    s.add_text(10, 20, "a" + NOWHERE + "b", 12)
    s.add_text(10, 40, "a\U000f0001b", 12)
    _, _, ops = page_ops(s.to_pdf())
    spans = [operands[1]["/ActualText"] for operands, op in ops if op == b"BDC"]
    assert spans == ["a\U000f0001b"]


# ---- rendering against the raster output ----


@needs_tools
def test_rendering_matches_the_png(tmp_path):
    # A page with the margins of a figure: the edges of shapes and glyphs,
    # where two anti-aliasing rasterisers differ, cover a figure's share of it.
    s = labelled_scene(480, 320)
    s.add_colormapped_image(np.linspace(0, 1, 64 * 48), 64, 48, 0, 1, bytes(qb.colormap_rgba_lut(qb.colormap_table("viridis"), 255)),
                            True, 200, 30, 90, 60)
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.5)
    s.add_path([(30, 100), (120, 100), (120, 160), (30, 160)], fill_color=(200, 0, 0, 255), close=True)
    s.add_path([(60, 120), (150, 120), (150, 170), (60, 170)], fill_color=(200, 0, 0, 255), close=True)
    s.end_group()
    s.add_path([(340, 40), (420, 60), (360, 110)], stroke_color=(0, 120, 0, 200), stroke_width=6, dash=[12, 10],
               cap="square", join="miter")
    s.add_path([(340, 150), (460, 150), (460, 250), (340, 250), (380, 170), (440, 170), (440, 230), (380, 230)],
               fill_color=(90, 0, 160, 255), fill_rule="evenodd", close=True)
    s.begin_group(0.8, 0.6, -0.6, 0.8, 250, 200, clip_circle=(40, 40, 35))
    s.add_image(bytes([0, 0, 255, 255, 255, 255, 0, 255] * 8), 4, 4, 0, 0, 80, 80)
    s.end_group()
    assert mean_difference(pdf_pixels(tmp_path, s.to_pdf()), png_pixels(s)) < 2 / 255


@needs_tools
def test_group_opacity_composites_as_a_whole_and_negative_hides(tmp_path):
    for opacity, expected in [(0.5, (255, 128, 128)), (-0.5, (255, 255, 255)), (0.0, (255, 255, 255))]:
        s = qb.Scene(72, 72)
        s.begin_group(1, 0, 0, 1, 0, 0, opacity=opacity)
        s.add_path([(0, 0), (72, 0), (72, 72), (0, 72)], fill_color=(255, 0, 0, 255), close=True)
        s.add_path([(0, 0), (72, 0), (72, 72), (0, 72)], fill_color=(255, 0, 0, 255), close=True)
        s.end_group()
        px = pdf_pixels(tmp_path, s.to_pdf(), dpi=72)[36, 36]
        assert np.abs(px - expected).max() <= 2, (opacity, px)
        assert np.abs(png_pixels(s, dpi=72)[36, 36] - expected).max() <= 2, opacity


def test_a_face_that_cannot_be_embedded_is_drawn_as_shapes(tmp_path):
    """A host face with CFF2 outlines (which no PDF font can carry) as the
    body face: its glyphs are filled as outlines, nothing fails."""
    import os
    import sys

    from fontTools.cffLib.CFFToCFF2 import convertCFFToCFF2
    from fontTools.ttLib import TTFont

    fonts = tmp_path / "fonts"
    fonts.mkdir()
    face = TTFont(str(FIRA_MATH))
    convertCFFToCFF2(face)
    for rec in face["name"].names:
        if rec.nameID in (1, 4, 16):
            rec.string = "Qb Cff Two"
        elif rec.nameID == 6:
            rec.string = "QbCffTwo"
    face.save(str(fonts / "QbCffTwo.otf"))
    conf = tmp_path / "fonts.conf"
    conf.write_text(f"<fontconfig><dir>{fonts}</dir><cachedir>{tmp_path / 'cache'}</cachedir></fontconfig>")
    code = (
        "import _quorbane_core as qb, sys\n"
        "qb.set_sans_serif(['Qb Cff Two'])\n"
        "s = qb.Scene(120, 40)\n"
        "s.add_text(10, 25, 'Axis 12', 14)\n"
        "sys.stdout.write(qb.resolved_font_name() + '\\n')\n"
        "open(sys.argv[1], 'wb').write(s.to_pdf())\n"
        "open(sys.argv[2], 'wb').write(s.to_png(dpi=96))\n"
    )
    pdf, png = tmp_path / "shapes.pdf", tmp_path / "shapes.png"
    env = dict(os.environ, FONTCONFIG_FILE=str(conf))
    r = subprocess.run([sys.executable, "-c", code, str(pdf), str(png)], env=env, capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "Qb Cff Two"
    data = pdf.read_bytes()
    _, page, ops = page_ops(data)
    assert "/Font" not in page["/Resources"]
    assert [op for _, op in ops].count(b"f") == 1 and b"BT" not in [op for _, op in ops]
    if TOOLS:
        qpdf_check(tmp_path, data)
        reference = np.asarray(Image.open(png).convert("RGB"), dtype=float)
        assert mean_difference(pdf_pixels(tmp_path, data), reference) < 2 / 255
