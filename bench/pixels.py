"""Pixels for interactive use: `to_rgba` against `to_png`, its memory, and an
interactive redraw against matplotlib's Agg canvas.

1. The everyday chart (bench/everyday_figures.py) at 100 and 200 dpi: the
   median time of `to_rgba` and of `to_png` on the same built scene, and the
   ratio. Wall and CPU time, the two sides alternating in one process.
2. Memory: the peak resident size a fresh process adds while `to_rgba` runs,
   over the raster's own size (width x height x 4), at several resolutions.
3. An interactive redraw of a 1,000,000-point random walk at 100 dpi, panned
   a little every frame, confined to one processor: ours builds a new scene
   with the line and calls `to_rgba` (what a window or a notebook widget
   does per frame); matplotlib's figure is made once and each frame sets the
   view, calls `draw()` and takes `buffer_rgba()`. Frames per second of both
   and the ratio.

    python bench/pixels.py [--frames N]
"""
import argparse
import gc
import os
import pathlib
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

# BLAS worker threads (NumPy's) spin for a while after each call and would
# take the processor from whichever side runs next.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")


def timed(fn):
    gc.collect()
    t0, c0 = time.perf_counter(), time.process_time()
    fn()
    return time.perf_counter() - t0, time.process_time() - c0


def alternate(a, b, repeats):
    """Median (wall, cpu) of a and of b, run alternately."""
    ta, tb = [], []
    for _ in range(repeats):
        ta.append(timed(a))
        tb.append(timed(b))
    med = lambda ts, k: statistics.median(t[k] for t in ts)  # noqa: E731
    return (med(ta, 0), med(ta, 1)), (med(tb, 0), med(tb, 1))


def rgba_vs_png(repeats):
    import everyday_figures as everyday
    import numpy as np

    print("to_rgba against to_png, the everyday chart (medians, ms)")
    print(f"{'figure':<24} {'to_rgba wall':>13} {'cpu':>8} {'to_png wall':>12} {'cpu':>8} {'ratio':>7}")
    for name in ("one chart", "3x3 charts"):
        make_scene, _, panels = everyday.FIGURES[name]
        scene = make_scene(everyday.data(panels))
        for dpi in (100, 200):
            scene.to_rgba(dpi=dpi), scene.to_png(dpi=dpi)
            (rw, rc), (pw, pc) = alternate(lambda: np.asarray(scene.to_rgba(dpi=dpi)), lambda: scene.to_png(dpi=dpi),
                                           repeats)
            print(f"{name + f', {dpi} dpi':<24} {rw * 1e3:>13.2f} {rc * 1e3:>8.2f} {pw * 1e3:>12.2f} "
                  f"{pc * 1e3:>8.2f} {pw / rw:>6.1f}x", flush=True)


_PEAK_CHILD = """
import resource, sys
sys.path.insert(0, sys.argv[2])
import numpy as np
import everyday_figures as everyday
make_scene, _, panels = everyday.FIGURES["one chart"]
scene = make_scene(everyday.data(panels))
scene.to_rgba(dpi=72)  # the worker pool and the fonts are up
dpi = float(sys.argv[1])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
px = scene.to_rgba(dpi=dpi)
a = np.asarray(px)
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(px.width * px.height * 4, (after - before) * 1024)
"""


def peak_memory():
    print("\nPeak memory of to_rgba over the raster (fresh process per row; the chart)")
    print(f"{'dpi':>6} {'raster (MB)':>12} {'peak added (MB)':>16} {'ratio':>7}")
    for dpi in (200, 600, 1200):
        out = subprocess.run([sys.executable, "-c", _PEAK_CHILD, str(dpi), str(HERE)], capture_output=True,
                             text=True, check=True).stdout.split()
        raster, added = int(out[0]), int(out[1])
        print(f"{dpi:>6} {raster / 1e6:>12.1f} {added / 1e6:>16.1f} {added / raster:>6.2f}x", flush=True)


def interactive(frames):
    # One processor for both sides, from before either starts its threads.
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    import _quorbane_core as qc

    rng = np.random.default_rng(7)
    n = 1_000_000
    x = np.arange(n, dtype=float)
    y = np.cumsum(rng.standard_normal(n))
    w_in, h_in, dpi = 6.4, 4.8, 100
    page = (w_in * 72, h_in * 72)
    # The plot area as matplotlib's default subplot has it.
    left, bottom, right, top = 0.125, 0.11, 0.9, 0.88
    px0, px1 = left * page[0], right * page[0]
    py0, py1 = (1 - top) * page[1], (1 - bottom) * page[1]
    ylo, yhi = float(y.min()), float(y.max())
    span = n * 0.8

    def view(k):
        lo = (k * n * 0.002) % (n - span)
        return lo, lo + span

    def ours(k):
        lo, hi = view(k)
        s = qc.Scene(*page)
        s.begin_group(1, 0, 0, 1, 0, 0, clip=(px0, py0, px1 - px0, py1 - py0))
        ax = (px1 - px0) / (hi - lo)
        ay = -(py1 - py0) / (yhi - ylo)
        s.add_line_xform(x, y, ax, px0 - ax * lo, ay, py1 - ay * ylo, (31, 119, 180, 255), 1.5)
        s.end_group()
        s.add_path([(px0, py0), (px1, py0), (px1, py1), (px0, py1)], stroke_color=(0, 0, 0, 255),
                   stroke_width=0.8, close=True)
        return np.asarray(s.to_rgba(dpi=dpi))

    fig = plt.figure(figsize=(w_in, h_in), dpi=dpi)
    axes = fig.add_subplot()
    axes.plot(x, y, color="C0", linewidth=1.5)
    axes.set_ylim(ylo, yhi)
    axes.set_xticks([])
    axes.set_yticks([])

    def peer(k):
        lo, hi = view(k)
        axes.set_xlim(lo, hi)
        fig.canvas.draw()
        return np.asarray(fig.canvas.buffer_rgba())

    assert ours(0).shape == peer(0).shape
    t_ours, t_peer = [], []
    for k in range(frames):
        t_ours.append(timed(lambda: ours(k)))
        t_peer.append(timed(lambda: peer(k)))
    med = lambda ts, i: statistics.median(t[i] for t in ts)  # noqa: E731
    print(f"\nInteractive redraw, 1,000,000-point random walk, {dpi} dpi, one processor, {frames} frames (medians)")
    for name, ts in (("ours: new scene + line + to_rgba", t_ours), ("matplotlib: draw() + buffer_rgba()", t_peer)):
        print(f"{name:<38} {med(ts, 0) * 1e3:>8.2f} ms wall {med(ts, 1) * 1e3:>8.2f} ms cpu "
              f"{1 / med(ts, 0):>8.1f} frames/s")
    print(f"{'ratio (matplotlib / ours)':<38} {med(t_peer, 0) / med(t_ours, 0):>8.1f}x wall "
          f"{med(t_peer, 1) / med(t_ours, 1):>8.1f}x cpu")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--frames", type=int, default=40)
    parser.add_argument("--repeats", type=int, default=15)
    args = parser.parse_args()
    rgba_vs_png(args.repeats)
    peak_memory()
    interactive(args.frames)


if __name__ == "__main__":
    main()
