"""The deepest nest of groups a scene accepts, every level rotated, clipped
and faded, through every output: on the caller's thread and on the worker
pool's threads, and again in a child whose threads (the pool's and the
caller's) have stacks of 256 KB, so the stack a walk over groups takes is
tested rather than assumed."""

import hashlib
import io
import math
import os
import shutil
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ET

import numpy as np
import pytest
from PIL import Image

import _quorbane_core as qb
from conftest import decode_png

DEPTH = 1024  # the most groups a scene holds open
FRAMES = 4  # several, so that worker threads render some of them
SVG = "{http://www.w3.org/2000/svg}"


def deepest_scene(shift=0.0):
    """DEPTH groups, each turned a little about the page's centre, faded
    below full opacity and clipped by a circle or a rectangle off the pixel
    grid (the two take turns, so a level has the clip of one kind and its
    parent the other), around paths (one long enough for a banded render to
    cache it), markers drawn from stamp tiles, an image and text."""
    s = qb.Scene(144, 144)
    c = 72.0
    turn = math.radians(0.35)
    a, b = math.cos(turn), math.sin(turn)
    for i in range(DEPTH):
        clip = dict(clip_circle=(c, c, 40 - i % 3)) if i % 2 == 0 else dict(clip=(c - 30.3, c - 30.7, 60.5, 61.1))
        s.begin_group(a, b, -b, a, c - a * c + b * c, c - b * c - a * c, opacity=0.999 - i % 5 * 0.0002, **clip)
    s.add_path([(c - 20 + 40 * k / 1999 + shift, c + 15 * math.sin(k / 30)) for k in range(2000)],
               stroke_color=(20, 40, 200, 255), stroke_width=1.5)
    s.add_path([(c - 12, c - 12), (c + 12, c - 12), (c + 12, c + 12), (c - 12, c + 12)],
               fill_color=(200, 30, 30, 255), close=True)
    s.add_markers_xform([c - 25 + 50 * (k % 10) / 9 for k in range(100)],
                        [c - 25 + 50 * (k // 10) / 9 for k in range(100)], 1, 0, 1, 0, "o", 4.0,
                        (0, 150, 0, 200), edge_color=(0, 0, 0, 255), edge_width=0.5)
    s.add_image(bytes(k * 37 % 256 for k in range(64)), 4, 4, c - 8, c + 14, 16, 8)
    s.add_text(c - 20, c - 16, "deep", 9)
    for _ in range(DEPTH):
        s.end_group()
    return s


def digest(output):
    return hashlib.sha256(output.encode() if isinstance(output, str) else output).hexdigest()


def frames():
    return [deepest_scene(k / 2) for k in range(FRAMES)]


# Every output of the deepest scene, by name: 36 dpi is one tile, 600 dpi a
# banded render (tiles on the pool's threads).
OUTPUTS = {
    "to_png 36 dpi": lambda s: s.to_png(dpi=36),
    "to_png 600 dpi": lambda s: s.to_png(dpi=600),
    "to_svg": lambda s: s.to_svg(),
    "to_pdf": lambda s: s.to_pdf(),
    "scenes_to_gif": lambda s: qb.scenes_to_gif(frames(), 0.5, 9),
    "scenes_to_apng": lambda s: qb.scenes_to_apng(frames(), 72.0, 9, 47),
}

# The issue's reproducer: a path under a thousand circle clips, animated.
REPRODUCER = """
s = qb.Scene(302.43, 702.35)
for _ in range(1000): s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(20.0, 20.0, 15.0))
s.add_path([(0.0, 0.0), (30.0, 40.0), (10.0, 45.0)], (1, 2, 3, 255), 2.0, (200, 10, 10, 128))
for _ in range(1000): s.end_group()
reproduced = [qb.scenes_to_apng([s, s], 36.0, 9, 47), qb.scenes_to_gif([s, s], 0.5, 9)]
"""


@pytest.fixture(scope="module")
def scene():
    return deepest_scene()


@pytest.fixture(scope="module")
def outputs(scene):
    return {name: make(scene) for name, make in OUTPUTS.items()}


def shows_the_fill(rgba):
    """Whether the red square at the centre shows through every level (the
    markers on it blend into much of it at low resolutions)."""
    h, w = rgba.shape[:2]
    centre = rgba[h * 9 // 20:h * 11 // 20, w * 9 // 20:w * 11 // 20, :3].astype(int)
    red = (centre[..., 0] > centre[..., 1] + 60) & (centre[..., 0] > centre[..., 2] + 60)
    return red.any()


@pytest.mark.parametrize("name", ["to_png 36 dpi", "to_png 600 dpi"])
def test_png_of_the_deepest_nest_shows_what_is_inside(outputs, name):
    px = decode_png(outputs[name])
    assert shows_the_fill(px)
    assert (px[2, 2] == 255).all()  # the corner is outside every clip


@pytest.mark.parametrize("name", ["scenes_to_gif", "scenes_to_apng"])
def test_every_animation_frame_of_the_deepest_nest_shows_what_is_inside(outputs, name):
    with Image.open(io.BytesIO(outputs[name])) as im:
        assert im.n_frames == FRAMES
        for i in range(FRAMES):
            im.seek(i)
            assert shows_the_fill(np.asarray(im.convert("RGBA")))


def test_animation_frames_match_the_png_of_the_same_scene(outputs):
    # A frame rendered on a worker thread is the page to_png renders.
    with Image.open(io.BytesIO(outputs["scenes_to_apng"])) as im:
        first = np.asarray(im.convert("RGBA"))
    assert (first == decode_png(deepest_scene().to_png(dpi=72.0))).all()


def test_svg_of_the_deepest_nest_keeps_every_level(outputs):
    root = ET.fromstring(outputs["to_svg"])
    levels, element = 0, root
    while (child := element.find(SVG + "g")) is not None and "clip-path" in child.attrib:
        assert float(child.get("opacity")) < 1
        assert child.get("transform", "").startswith("matrix(")
        levels, element = levels + 1, child
    assert levels == DEPTH
    assert len(root.findall(f"./{SVG}defs/{SVG}clipPath")) == DEPTH


def test_pdf_of_the_deepest_nest_keeps_every_level(outputs, tmp_path):
    pdf = outputs["to_pdf"]
    assert pdf.startswith(b"%PDF-") and pdf.rstrip().endswith(b"%%EOF")
    assert pdf.count(b"/S /Transparency") == DEPTH  # one transparency group per level
    if shutil.which("qpdf"):
        path = tmp_path / "deep.pdf"
        path.write_bytes(pdf)
        done = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr


def test_issue_reproducer_animates():
    space = {"qb": qb}
    exec(REPRODUCER, space)
    apng, gif = space["reproduced"]
    assert apng.startswith(b"\x89PNG") and gif.startswith(b"GIF89a")


# Runs in a child: every output and the reproducer on a thread whose stack is
# 256 KB, with the pool's workers' stacks cut to the same size (the variable
# is read when the module is imported); prints a digest of each output.
_SMALL_STACKS = """
import sys, threading
sys.path[:0] = [{module_dir!r}, {tests_dir!r}]
import _quorbane_core as qb
from test_deep_nesting import OUTPUTS, REPRODUCER, deepest_scene, digest

def run():
    s = deepest_scene()
    for name, make in OUTPUTS.items():
        print(name, digest(make(s)), flush=True)
    space = {{"qb": qb}}
    exec(REPRODUCER, space)
    print("reproducer", len(space["reproduced"]), flush=True)

threading.stack_size(256 * 1024)
t = threading.Thread(target=run)
t.start()
t.join()
"""


def test_deepest_nest_renders_on_256_kb_stacks(outputs):
    script = _SMALL_STACKS.format(module_dir=os.path.dirname(qb.__file__), tests_dir=os.path.dirname(__file__))
    env = dict(os.environ, QUORBANE_WORKER_STACK_KB="256")
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True, env=env,
                          timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stderr == ""
    expected = [f"{name} {digest(data)}" for name, data in outputs.items()]
    assert done.stdout.splitlines() == expected + ["reproducer 2"]
