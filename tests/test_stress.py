"""Threads: one scene read by several threads while another tries to change it,
and many scenes exported at once from a thread pool. Each test does a fixed
amount of work (a few seconds at most)."""

import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import _quorbane_core as qc


def busy_scene(seed):
    """A scene touching every node kind: paths, a series, markers, an image,
    text, math, and nested groups with clips and opacity."""
    rng = np.random.default_rng(seed)
    s = qc.Scene(300, 200)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(20, 20, 260, 160))
    xs = np.linspace(0, 10, 400)
    s.add_line_xform(xs, np.sin(xs + seed), 26, 20, -70, 100, (31, 119, 180, 255), 1.5, dash=[4, 2])
    s.add_markers_xform(rng.uniform(0, 10, 60), rng.uniform(-1, 1, 60), 26, 20, -70, 100, "o", 5, (200, 60, 30, 200))
    s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(150, 100, 60), opacity=0.6)
    s.add_path([(40, 40), (260, 60), (150, 180)], fill_color=(40, 160, 40, 255), close=True)
    s.end_group()
    s.end_group()
    s.add_image(rng.integers(0, 256, 8 * 6 * 4, dtype=np.uint8).tobytes(), 8, 6, 220, 20, 60, 40)
    s.add_text(20, 15, f"Scene {seed} \u2013 \u03b1\u03b2", 11)
    s.add_math(160, 195, r"$\frac{a}{b} + \sqrt{x_i^2}$", 10)
    return s


def test_readers_in_parallel_while_a_writer_is_refused():
    scene = busy_scene(1)
    expected = {"png": scene.to_png(dpi=100), "svg": scene.to_svg()}
    outputs, errors = [], []
    start = threading.Barrier(5)

    def reader(fmt):
        start.wait()
        for _ in range(6):
            try:
                outputs.append((fmt, scene.to_png(dpi=100) if fmt == "png" else scene.to_svg()))
            except Exception as e:  # noqa: BLE001
                errors.append(e)

    threads = [threading.Thread(target=reader, args=(f,)) for f in ("png", "svg", "png", "svg")]
    for t in threads:
        t.start()
    start.wait()
    refused = other = 0
    while any(t.is_alive() for t in threads):
        # With no group open the call can only be refused or fail on its own:
        # the scene never changes, so every output must equal the reference.
        try:
            scene.end_group()
        except RuntimeError as e:
            assert str(e) == "Already borrowed"
            refused += 1
        except ValueError:
            other += 1
    for t in threads:
        t.join()
    assert errors == []
    assert len(outputs) == 24
    assert all(data == expected[fmt] for fmt, data in outputs)
    assert refused > 0


def test_a_writer_and_readers_only_ever_see_already_borrowed():
    # Here the writer's calls do change the scene when they get through;
    # every failure must still be the borrow conflict and nothing else.
    # Most writes race the readers freely. Every tenth one first waits for
    # the readers to step out, so writes land even on a machine where the
    # three readers always overlap.
    scene = busy_scene(2)
    seen = set()
    stop = threading.Event()
    gate = threading.Condition()
    state = {"active": 0, "writer_waiting": False}

    def reader():
        while not stop.is_set():
            with gate:
                while state["writer_waiting"]:
                    gate.wait()
                state["active"] += 1
            try:
                scene.to_png(dpi=30)
                scene.to_svg()
                scene.measure_text("abc", 10)
            except Exception as e:  # noqa: BLE001
                seen.add((type(e).__name__, str(e)))
            finally:
                with gate:
                    state["active"] -= 1
                    gate.notify_all()

    def write(i):
        scene.add_path([(i % 300, 0), (0, i % 200)], stroke_color=(0, 0, 0, 255))

    threads = [threading.Thread(target=reader) for _ in range(3)]
    for t in threads:
        t.start()
    alone = 0
    try:
        for i in range(2000):
            if i % 10 == 9:
                with gate:
                    state["writer_waiting"] = True
                    while state["active"]:
                        gate.wait()
                try:
                    write(i)  # no reader holds the scene: must get through
                    alone += 1
                finally:
                    with gate:
                        state["writer_waiting"] = False
                        gate.notify_all()
            else:
                try:
                    write(i)
                except RuntimeError as e:
                    seen.add(("RuntimeError", str(e)))
            if alone >= 20 and seen:
                break
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert seen <= {("RuntimeError", "Already borrowed"), ("RuntimeError", "Already mutably borrowed")}
    assert alone >= 20


def export(job):
    scene, fmt = job
    if fmt == "png":
        return scene.to_png(dpi=72)
    if fmt == "svg":
        return scene.to_svg()
    if fmt == "pdf":
        return scene.to_pdf(tagged=True, title="t")
    return qc.scenes_to_gif([scene, scene], 0.5, 10)


def test_many_scenes_exported_at_once_from_a_thread_pool():
    scenes = [busy_scene(k) for k in range(8)]
    jobs = [(s, fmt) for s in scenes for fmt in ("png", "svg", "pdf", "gif")]
    expected = [export(j) for j in jobs]
    with ThreadPoolExecutor(max_workers=8) as pool:
        got = list(pool.map(export, jobs * 2))
    assert got == expected * 2
