"""Faults found by the fuzzer (tools/fuzz), one regression case each, and the
fuzzer's own health: it reaches every function and method, and a short fixed
run finds nothing."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import _quorbane_core as qc

FUZZ = Path(__file__).resolve().parent.parent / "tools" / "fuzz"
sys.path.insert(0, str(FUZZ))
import gen  # noqa: E402
from conftest import decode_png, run_capped  # noqa: E402

DMAX = 1.7976931348623157e308


@pytest.mark.parametrize(
    "vmin, vmax",
    [(DMAX, 10), (-DMAX, 0), (-DMAX, -1e308), (1e308, DMAX), (0, DMAX), (-DMAX, DMAX)],
)
def test_nice_ticks_near_the_largest_double(vmin, vmax):
    # The rounding nudge past a bound within eps of the largest double used to
    # overflow and the call failed with MemoryError "too many ticks: inf".
    values = [v for v, _ in qc.nice_ticks(vmin, vmax)]
    assert 2 <= len(values) <= 7
    assert values == sorted(values)
    assert all(abs(v) <= DMAX for v in values)


def huge_clip_circle():
    s = qc.Scene(432, 288)
    s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(1e300, 0, 1e300))
    s.add_path([(0, 0), (90, 90)], stroke_color=(0, 0, 0, 255))
    s.end_group()
    return s


def huge_marker():
    s = qc.Scene(432, 288)
    s.add_markers_xform([1.0, 2.0], [1.0, 2.0], 100, 0, 100, 0, "o", 1e300, (0, 0, 0, 255))
    return s


@pytest.mark.parametrize("scene", [huge_clip_circle, huge_marker])
@pytest.mark.parametrize("output", ["to_svg", "to_pdf", "to_png"])
def test_absurd_circle_radius_keeps_outputs_small(scene, output):
    # A circle is split into arcs by its radius; a radius of 1e300 once asked
    # for a million arcs, and the SVG of one such clip was 1.8 GB (10 s, 3.5 GB
    # of memory).
    assert len(getattr(scene(), output)(dpi=72)) < 16 * 2**20


def test_the_fuzzer_calls_every_function_and_method():
    functions = {n for n in dir(qc) if not n.startswith("_") and callable(getattr(qc, n)) and n[0].islower()}
    methods = {n for n in dir(qc.Scene) if not n.startswith("_")}
    covered = set(gen.TABLE)
    assert {"qc." + n for n in functions} <= covered
    assert {"S." + n for n in methods} <= covered


def test_the_fuzzer_table_matches_the_signatures():
    # Parameter names in the fuzzer's table are the keyword names the module takes.
    for target, params in gen.TABLE.items():
        owner = qc.Scene if target.startswith("S.") else qc
        sig = getattr(owner, target.split(".")[1]).__text_signature__  # the class's for qc.Scene
        assert [p[0] for p in params] == [
            a.split("=")[0].strip() for a in sig.strip("()").split(",") if a.strip() and a.strip() != "$self"
        ], target


@pytest.mark.parametrize("mode", ["api", "math", "font", "threads"])
def test_a_short_fuzz_batch_finds_nothing(mode, tmp_path):
    cmd = [sys.executable, str(FUZZ / "worker.py"), "--mode", mode, "--seed", "7", "--calls", "120",
           "--journal", str(tmp_path / "journal.py"), "--findings", str(tmp_path / "found.jsonl"),
           "--fontdir", str(tmp_path / "fonts"), "--known"]
    env = dict(os.environ, PYTHONPATH=str(Path(qc.__file__).parent))
    proc = subprocess.run(cmd, capture_output=True, text=True, cwd=tmp_path, timeout=300, env=env)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stderr == ""
    found = [json.loads(line) for line in (tmp_path / "found.jsonl").read_text().splitlines()]
    assert found[-1] == {"calls": 120}
    new = [f"{f['kind']}: {f['call'][:200]} {f['detail'][:300]}" for f in found[:-1]]
    assert new == []


@pytest.mark.parametrize("width, dpi", [(400, 72), (400, 200), (20000, 72)])
def test_label_running_far_off_the_left_draws_what_shows(width, dpi):
    # A label of 100,000 glyphs on a page of thousands of tiles took every
    # tile through every glyph left of it (seconds per render, a hang under
    # the sanitizer). Glyphs far to the left are now left out once there are
    # many of them; what shows must not change.
    probe = qc.Scene(width, 40)
    advance = probe.measure_text("A" * 1000, 12) / 1000

    def render(n_left):
        s = qc.Scene(width, 40)
        s.add_text(10 - n_left * advance, 25, "A" * (n_left + int(width / advance)), 12)
        return decode_png(s.to_png(dpi=dpi))

    # (Further out, the glyph positions themselves, single-precision sums of
    # advances, drift from the shorter label's.)
    assert (render(5000) == render(1000)).all()


@pytest.mark.not_under_asan(reason="the sanitizer's allocator changes what memory is used and how failing allocations end")
def test_layouts_too_large_for_memory_fail_with_the_layout_message():
    # 65,536 x 255 axes once passed the size guard (4.3 GB of rectangles), and
    # where that could not be allocated the call failed with a bare MemoryError.
    with pytest.raises(MemoryError, match=r"^a layout of 65536 x 255 cells is too large$"):
        qc.solve_layout(100, 100, 65536, 255, [])
    code = "qb.solve_layout(100, 100, 1000, 1000, [])"
    assert run_capped(code, 100) == "MemoryError a layout of 1000 x 1000 cells is too large"
    assert run_capped(code, 1000).startswith("ok")


@pytest.mark.not_under_asan(reason="the sanitizer's allocator changes what memory is used")
@pytest.mark.parametrize("output", ["to_svg", "to_pdf"])
def test_a_few_values_stretched_into_a_wide_image_stay_small(output):
    # A 2 x 8 colormapped field drawn 9.2e18 pt wide and 0.5 pt high is
    # resampled to the pixel budget, 16,000,000 x 1 px. Every block of rows
    # filtered horizontally first held 8 rows x 16,000,000 px x 2 floats, and
    # the SVG and PDF writers peaked at 1.4 GB.
    code = f"""
        import resource
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        s = qb.Scene(100, 100)
        s.add_colormapped_image([float(v) for v in range(16)], 2, 8, 0, 16, bytes(range(256)) * 4, True,
                                0, 0, 9.2e18, 0.5)
        s.{output}()
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) >> 10)
    """
    growth, outcome = run_capped(code, 8000).split()
    assert outcome == "ok"
    assert int(growth) < 800
