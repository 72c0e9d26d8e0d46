"""Renders a large batch of small charts three ways: serially, on a thread
pool in this process, and on a Dask cluster of worker processes.

    python examples/many_figures.py [--figures 2000] [--workers 2] [--dpi 200] [--out DIR]
    python examples/many_figures.py --scheduler tcp://host:8786    # an existing cluster

Every task builds its figure from its own data, here a seeded random walk
and scatter (in a real pipeline: a row of a table, a file name, a frame
number), and renders it. Tasks never receive a built `Scene`: a scene is a
native object that does not pickle, and building it where it is rendered
is cheap next to the rendering. With `--out` each PNG is written to
DIR/figure-NNNNN.png by the task that rendered it, as a worker on a cluster
would write to shared storage; otherwise the tasks return a digest of each
PNG, which is compared across the three runs: the bytes are identical
however and wherever a figure is rendered, as long as every process has the
same fonts and font settings. `set_sans_serif` and `set_mathtext_fontset`
change only the process they are called in: make them on every worker too
(`client.run(qc.set_sans_serif, families)`, or at the start of the task).

Which to use:
- a thread pool, for a batch in one process: `to_png`, `to_svg` and `to_pdf`
  release the interpreter lock while they render, so threads use every
  processor with no start-up cost and no copying of results between processes;
- Dask's distributed scheduler, when the batch outgrows one machine, or when
  building the figures (the Python side: data preparation, layout, adding
  text) holds the interpreter lock for much of each task. The same code runs
  on a local cluster of processes and on a real one; the local cluster costs
  a few seconds to start and every result crosses a process boundary.
"""
from __future__ import annotations

import argparse
import hashlib
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import _quorbane_core as qc

# A 4 x 3 in chart: page and plot rectangle in points.
WIDTH, HEIGHT = 288.0, 216.0
PLOT = (40.0, 22.0, 236.0, 160.0)  # x, y, w, h
POINTS = 3000
MARKERS = 600
BLUE, ORANGE, GREY, BLACK = (31, 119, 180, 255), (255, 127, 14, 160), (220, 220, 220, 255), (0, 0, 0, 255)


def build_figure(index: int) -> qc.Scene:
    """The chart of batch item `index`: its data are made here from the index,
    so a task needs nothing but the number."""
    rng = np.random.default_rng(index)
    xs = np.linspace(0.0, 10.0, POINTS)
    ys = np.cumsum(rng.normal(0.0, 0.1, POINTS))
    sx, sy = rng.uniform(0.0, 10.0, MARKERS), rng.normal(float(ys.mean()), 1.0, MARKERS)

    x0, y0, w, h = PLOT
    lo, hi = qc.data_range(np.concatenate([ys, sy]))
    ticks = qc.nice_ticks(lo, hi, 6)
    lo, hi = min(lo, ticks[0][0]), max(hi, ticks[-1][0])
    ax, bx = w / 10.0, x0  # data to page: page = b + a * data
    ay = -h / (hi - lo)
    by = y0 + h - ay * lo

    scene = qc.Scene(WIDTH, HEIGHT)
    scene.add_path([(0, 0), (WIDTH, 0), (WIDTH, HEIGHT), (0, HEIGHT)], fill_color=(255, 255, 255, 255), close=True)
    for value, label in ticks:
        y = by + ay * value
        scene.add_path([(x0, y), (x0 + w, y)], stroke_color=GREY, stroke_width=0.5)
        scene.add_text(x0 - 4 - scene.measure_text(label, 7), y + 2.5, label, 7)
    for value, label in qc.nice_ticks(0.0, 10.0, 6):
        x = bx + ax * value
        scene.add_text(x - scene.measure_text(label, 7) / 2, y0 + h + 10, label, 7)
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=PLOT)
    scene.add_markers_xform(sx, sy, ax, bx, ay, by, "o", 3.0, ORANGE)
    scene.add_line_xform(xs, ys, ax, bx, ay, by, BLUE, 1.0, simplify=False)
    scene.end_group()
    scene.add_path([(x0, y0), (x0 + w, y0), (x0 + w, y0 + h), (x0, y0 + h)], stroke_color=BLACK, stroke_width=0.8,
                   close=True)
    scene.add_text(x0, y0 - 8, f"Series {index}", 9)
    return scene


def render(index: int, dpi: float = 200.0) -> bytes:
    return build_figure(index).to_png(dpi=dpi)


def task(indices, dpi: float = 200.0, out: str | None = None, keep: bool = False) -> list:
    """One unit of work, the same on every back end: builds and renders the
    figures of `indices`, and writes each PNG into `out` when given. Returns
    (index, PNG bytes) pairs with `keep`, else (index, SHA-256 of the PNG)."""
    done = []
    for index in indices:
        png = render(index, dpi)
        if out:
            with open(os.path.join(out, f"figure-{index:05d}.png"), "wb") as f:
                f.write(png)
        done.append((index, png if keep else hashlib.sha256(png).hexdigest()))
    return done


def run_serial(indices, dpi=200.0, out=None, keep=False):
    return task(indices, dpi, out, keep)


def run_threads(indices, workers, dpi=200.0, out=None, keep=False):
    with ThreadPoolExecutor(workers) as pool:
        return [r for done in pool.map(lambda i: task([i], dpi, out, keep), indices) for r in done]


def local_cluster(workers: int):
    """A Dask cluster of `workers` processes with one thread each, on this
    machine, quiet (no dashboard, only errors logged)."""
    import logging

    from dask.distributed import LocalCluster

    # The scheduler's HTTP endpoint goes on a free port: a fixed one may be
    # taken by another cluster, and the fallback warns on the terminal.
    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                        silence_logs=logging.ERROR)


def ship_by_value():
    """Has Dask send this module's functions with the tasks, so workers need
    `_quorbane_core` installed but not this file."""
    import cloudpickle

    if __name__ != "__main__":
        cloudpickle.register_pickle_by_value(sys.modules[__name__])


def run_dask(client, indices, dpi=200.0, out=None, keep=False, chunk=8):
    """Maps the tasks over the cluster behind `client`, `chunk` figures to a
    task (so that the scheduler's few milliseconds per task stay small beside
    the rendering), and gathers the results in batch order."""
    ship_by_value()
    indices = list(indices)
    chunks = [indices[k:k + chunk] for k in range(0, len(indices), chunk)]
    futures = client.map(task, chunks, dpi=dpi, out=out, keep=keep, pure=False)
    return [r for done in client.gather(futures) for r in done]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--figures", type=int, default=2000)
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--dpi", type=float, default=200.0)
    parser.add_argument("--out", help="write the PNGs into this folder")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler instead of a local cluster")
    args = parser.parse_args()
    if args.out:
        os.makedirs(args.out, exist_ok=True)
    indices = range(args.figures)

    from dask.distributed import Client

    cluster = None if args.scheduler else local_cluster(args.workers)
    with Client(args.scheduler or cluster) as client:
        run_dask(client, range(min(4, args.figures)), args.dpi)  # workers import the module once
        results = {}
        for name, run in [
            ("serial", lambda: run_serial(indices, args.dpi, args.out)),
            (f"{args.workers} threads", lambda: run_threads(indices, args.workers, args.dpi, args.out)),
            (f"Dask, {len(client.scheduler_info()['workers'])} worker processes",
             lambda: run_dask(client, indices, args.dpi, args.out)),
        ]:
            start = time.perf_counter()
            results[name] = run()
            seconds = time.perf_counter() - start
            print(f"{name:<32} {args.figures / seconds:8.1f} figures/s  ({seconds:.1f} s)", flush=True)
    if cluster is not None:
        cluster.close()
    first, *others = results.values()
    same = all(r == first for r in others)
    print("identical PNG bytes on every back end" if same else "THE BACK ENDS DISAGREE")
    if not same:
        sys.exit(1)


if __name__ == "__main__":
    main()
