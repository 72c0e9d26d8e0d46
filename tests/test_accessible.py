"""Accessible output: the SVG's title and description (checked in Chromium's
accessibility tree when Chromium is installed) and the tagged PDF's Figure,
which must enclose the page's drawing."""
import base64
import json
import os
import re
import select
import shutil
import subprocess
import tempfile
import zlib

import pytest

import _quorbane_core as qc

CHROMIUM = os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")


def figure():
    s = qc.Scene(200, 100)
    s.add_path([(10, 90), (100, 10), (190, 60)], stroke_color=(31, 119, 180, 255), stroke_width=2)
    s.add_path([(20, 20), (40, 20), (40, 40)], fill_color=(255, 0, 0, 255), close=True)
    return s


def paths_only():
    s = qc.Scene(100, 100)
    s.add_path([(0, 0), (50, 50), (100, 0)], stroke_color=(0, 0, 0, 255))
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, 50, 50), opacity=0.5)
    s.add_path([(10, 10), (40, 10), (40, 40)], fill_color=(0, 128, 0, 255), close=True)
    s.end_group()
    return s


def root_tag(svg):
    return re.search(r"<svg[^>]*>", svg).group(0)


# ---- the SVG document ----


def test_without_title_or_alt_the_document_is_unchanged():
    s = figure()
    svg = s.to_svg()
    assert svg == s.to_svg(title=None, alt=None)
    assert "role=" not in svg and "<title" not in svg and "<desc" not in svg


@pytest.mark.parametrize("title, alt, attributes, children", [
    ("Sales", "A line rising", ' role="img" aria-labelledby="title" aria-describedby="desc"',
     '<title id="title">Sales</title>\n<desc id="desc">A line rising</desc>\n'),
    ("Sales", None, ' role="img" aria-labelledby="title"', '<title id="title">Sales</title>\n'),
    # Alternative text alone names the image too: it is never announced as nothing.
    (None, "A line rising", ' role="img" aria-labelledby="desc"', '<desc id="desc">A line rising</desc>\n'),
    ("", "", ' role="img" aria-labelledby="title" aria-describedby="desc"',
     '<title id="title"></title>\n<desc id="desc"></desc>\n'),
    ('<a & "b">', "x\ry <z>", ' role="img" aria-labelledby="title" aria-describedby="desc"',
     '<title id="title">&lt;a &amp; &quot;b&quot;&gt;</title>\n<desc id="desc">x&#13;y &lt;z&gt;</desc>\n'),
    ("bad \x01 char \ufffe", None, ' role="img" aria-labelledby="title"',
     '<title id="title">bad \ufffd char \ufffd</title>\n'),
])
def test_title_and_alt_are_the_roots_first_children(title, alt, attributes, children):
    s = figure()
    plain = s.to_svg()
    svg = s.to_svg(title=title, alt=alt)
    head = '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" ' \
           'width="200pt" height="100pt" viewBox="0 0 200 100" text-rendering="geometricPrecision"'
    assert root_tag(svg) == head + attributes + ">"
    # Right after the root's start tag, before the definitions and the drawing,
    # which are as they were.
    start = svg.index(root_tag(svg)) + len(root_tag(svg)) + 1
    assert svg[start:start + len(children)] == children
    assert svg.replace(attributes, "").replace(children, "") == plain
    import xml.dom.minidom

    xml.dom.minidom.parseString(svg.encode())  # well-formed, whatever the text


def test_title_and_alt_conversions():
    s = figure()
    with pytest.raises(TypeError, match="^argument 'title': "):
        s.to_svg(title=b"Sales")
    with pytest.raises(TypeError, match="^argument 'alt': "):
        s.to_svg(alt=3)
    assert s.to_svg(200.0, "T", "A") == s.to_svg(dpi=200.0, title="T", alt="A")


# ---- Chromium's accessibility tree, over the DevTools protocol ----


class DevTools:
    """Headless Chromium driven over --remote-debugging-pipe: JSON messages
    ending in a NUL byte, written to its descriptor 3 and read from its 4."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="qb-chromium-")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        child_in, child_out = os.dup(to_browser_r), os.dup(from_browser_w)

        def descriptors():
            os.dup2(child_in, 3)
            os.dup2(child_out, 4)

        # The browser is not this module: a sanitizer preloaded into the tests
        # stays out of it.
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
        self.proc = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
             f"--user-data-dir={self.profile}", "about:blank"],
            preexec_fn=descriptors, close_fds=False, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for fd in (to_browser_r, from_browser_w, child_in, child_out):
            os.close(fd)
        self.buffer = b""
        self.next_id = 0

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        reply = self.wait(lambda m: m.get("id") == self.next_id)
        if "error" in reply:
            raise RuntimeError(f"{method}: {reply['error']}")
        return reply["result"]

    def wait(self, wanted):
        while True:
            while b"\0" in self.buffer:
                line, self.buffer = self.buffer.split(b"\0", 1)
                message = json.loads(line)
                if wanted(message):
                    return message
            ready, _, _ = select.select([self.from_browser], [], [], 60)
            if not ready:
                raise RuntimeError("chromium did not answer within 60 s")
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise RuntimeError("chromium closed the pipe")
            self.buffer += chunk

    def accessible_nodes(self, url):
        """(role, name, description) of every node of the page's accessibility
        tree that assistive technology is shown."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=session)
        self.call("Page.navigate", {"url": url}, session=session)
        self.wait(lambda m: m.get("method") == "Page.loadEventFired" and m.get("sessionId") == session)
        self.call("Accessibility.enable", session=session)
        nodes = self.call("Accessibility.getFullAXTree", session=session)["nodes"]
        self.call("Target.closeTarget", {"targetId": target})
        value = lambda n, key: (n.get(key) or {}).get("value")  # noqa: E731
        return [(value(n, "role"), value(n, "name"), value(n, "description")) for n in nodes if not n.get("ignored")]

    def close(self):
        try:
            self.call("Browser.close")
            self.proc.wait(20)
        except Exception:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        shutil.rmtree(self.profile, ignore_errors=True)


@pytest.fixture(scope="module")
def chromium():
    if not CHROMIUM:
        pytest.skip("chromium is not installed")
    browser = DevTools()
    yield browser
    browser.close()


def data_url(mime, text):
    return f"data:{mime};base64," + base64.b64encode(text.encode()).decode()


def test_chromium_names_the_svg_by_its_title_and_describes_it_by_the_alt_text(chromium):
    svg = figure().to_svg(title="Sales & costs, 2026", alt="A blue line rising to a peak, then falling.")
    # The document itself, and the same document inline in a page.
    inline = "<!DOCTYPE html><html lang='en'><body>" + svg.split("\n", 1)[1] + "</body></html>"
    for url in (data_url("image/svg+xml", svg), data_url("text/html", inline)):
        images = [n for n in chromium.accessible_nodes(url) if n[0] == "image"]
        assert images == [("image", "Sales & costs, 2026", "A blue line rising to a peak, then falling.")], url


def test_chromium_names_an_svg_with_alt_text_only(chromium):
    svg = figure().to_svg(alt="Two shapes")
    images = [n for n in chromium.accessible_nodes(data_url("image/svg+xml", svg)) if n[0] == "image"]
    assert [(role, name) for role, name, _ in images] == [("image", "Two shapes")]


# ---- the tagged PDF's Figure encloses the drawing ----


def pdf_objects(pdf):
    """{object number: (dictionary text, decompressed stream or None)}."""
    out = {}
    for m in re.finditer(rb"(\d+) 0 obj\s*(.*?)endobj", pdf, re.S):
        body = m.group(2)
        stream = None
        s = re.search(rb"stream\r?\n(.*?)\r?\nendstream", body, re.S)
        if s:
            raw = s.group(1)
            stream = zlib.decompress(raw) if b"/FlateDecode" in body[:s.start()] else raw
            body = body[:s.start()]
        out[int(m.group(1))] = (body.decode("latin-1"), stream)
    return out


@pytest.mark.parametrize("make", [figure, paths_only], ids=["figure", "paths only"])
def test_tagged_figure_encloses_every_drawing_operator(make):
    pdf = make().to_pdf(tagged=True, title="T", alt="Two shapes")
    objs = pdf_objects(pdf)
    # One Figure structure element with the alternative text, owning marked
    # content 0 of the page.
    figures = [d for d, _ in objs.values() if re.search(r"/S\s*/Figure", d)]
    assert len(figures) == 1
    assert "/Alt (Two shapes)" in figures[0]
    assert re.search(r"/K\s*(\[\s*)?0\b", figures[0]) or re.search(r"/MCID\s+0", figures[0])
    assert any("/StructTreeRoot" in d for d, _ in objs.values())
    content = next(s for _, s in objs.values() if s is not None and b"BDC" in s)
    text = content.decode("latin-1")
    begin = re.search(r"/Figure\s*<<\s*/MCID\s+0\s*>>\s*BDC", text)
    end = text.rindex("EMC")
    assert begin, text[:200]
    # Every path construction and painting operator lies inside the marked
    # content: the alternative text is attached to the drawing itself.
    ops = [m.start() for m in re.finditer(r"(?<![A-Za-z])(m|l|c|re|f\*?|S|B\*?|Do)(?![A-Za-z])", text)]
    assert ops, text[:200]
    assert all(begin.end() <= p < end for p in ops)
    assert text.count("BDC") == 1 and text.count("EMC") == 1
