"""Throughput of a batch of figures rendered serially, on a thread pool in one
process, and on a local Dask cluster of worker processes, with the tasks of
examples/many_figures.py (a 4 x 3 in chart of a 3,000-point line and 600
markers built from its seed, rendered to a 200-dpi PNG).

    python bench/many_figures.py [--figures 200] [--repeats 8] [--workers 2] [--dpi 200]

A serial run confined to one processor is the baseline of the scaling
column: it shows what the processors add, the module's own worker pool (which
renders one figure's bands and compresses its PNG in parallel) included. The
four ways take turns, in a rotating order, `--repeats` times over the
same batch, so that a change in the machine's load weighs on all of them;
the medians are printed, in wall time and in CPU time (this process's, plus
the Dask workers' own). Timings are reported, never asserted.
"""
import argparse
import contextlib
import os
import pathlib
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "examples"))

import many_figures as mf  # noqa: E402


def worker_cpu(client):
    """Total CPU seconds the cluster's worker processes have used so far."""
    return sum(client.run(time.process_time).values())


def measure(run, client=None):
    cpu0 = time.process_time() + (worker_cpu(client) if client else 0.0)
    t0 = time.perf_counter()
    result = run()
    wall = time.perf_counter() - t0
    cpu = time.process_time() + (worker_cpu(client) if client else 0.0) - cpu0
    return wall, cpu, result


@contextlib.contextmanager
def on_processors(cpus):
    """Confines every thread of this process (the module's worker pool
    included) to `cpus` for the duration, then restores each thread's set."""
    before = {}
    for tid in map(int, os.listdir("/proc/self/task")):
        with contextlib.suppress(ProcessLookupError):
            before[tid] = os.sched_getaffinity(tid)
            os.sched_setaffinity(tid, cpus)
    try:
        yield
    finally:
        for tid, mask in before.items():
            with contextlib.suppress(ProcessLookupError):
                os.sched_setaffinity(tid, mask)


def one_processor(run):
    def confined():
        with on_processors({min(os.sched_getaffinity(0))}):
            return run()
    return confined


def build_share(indices, dpi):
    """CPU seconds per figure spent building the scene (holding the interpreter
    lock) and building plus rendering it, measured serially."""
    c0 = time.process_time()
    for i in indices:
        mf.build_figure(i)
    build = time.process_time() - c0
    c0 = time.process_time()
    for i in indices:
        mf.render(i, dpi)
    total = time.process_time() - c0
    return build / len(indices), total / len(indices)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--figures", type=int, default=200)
    parser.add_argument("--repeats", type=int, default=8)
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--dpi", type=float, default=200.0)
    args = parser.parse_args()
    indices = range(args.figures)
    load_before = os.getloadavg()[0]

    from dask.distributed import Client

    with mf.local_cluster(args.workers) as cluster, Client(cluster) as client:
        mf.run_dask(client, range(2 * args.workers), args.dpi)  # workers start and import the module
        mf.run_threads(range(2 * args.workers), args.workers, args.dpi)
        build, total = build_share(range(min(50, args.figures)), args.dpi)
        ways = [
            ("serial, one processor", one_processor(lambda: mf.run_serial(indices, args.dpi)), None),
            ("serial", lambda: mf.run_serial(indices, args.dpi), None),
            (f"{args.workers} threads", lambda: mf.run_threads(indices, args.workers, args.dpi), None),
            (f"Dask, {args.workers} processes", lambda: mf.run_dask(client, indices, args.dpi), client),
        ]
        walls = {name: [] for name, _, _ in ways}
        cpus = {name: [] for name, _, _ in ways}
        reference = None
        for rep in range(args.repeats):
            turn = ways[rep % len(ways):] + ways[:rep % len(ways)]
            for name, run, c in turn:
                wall, cpu, result = measure(run, c)
                if reference is None:
                    reference = result
                elif result != reference:
                    sys.exit(f"{name} rendered different bytes")
                walls[name].append(wall)
                cpus[name].append(cpu)

    print(f"{args.figures} figures of {mf.WIDTH / 72:g} x {mf.HEIGHT / 72:g} in at {args.dpi:g} dpi, "
          f"{os.cpu_count()} processors, median of {args.repeats}; building a scene takes "
          f"{build * 1e3:.2f} ms CPU of {total * 1e3:.2f} ms per figure; load average {load_before:.1f} "
          f"before, {os.getloadavg()[0]:.1f} after")
    # Scaling is the median of each round's ratio to the baseline's time in
    # that round, which follows the machine's load more closely than a ratio
    # of medians; "processors" is CPU time over wall time, what the way
    # really got (on a busy machine, less than it asked for).
    print(f"{'':<24} {'figures/s':>10} {'wall s':>8} {'CPU s':>8} {'CPU ms/fig':>11} {'processors':>11} "
          f"{'scaling':>8}")
    base = walls[ways[0][0]]
    for name, _, _ in ways:
        wall, cpu = statistics.median(walls[name]), statistics.median(cpus[name])
        used = statistics.median(c / w for c, w in zip(cpus[name], walls[name]))
        scaling = statistics.median(b / w for b, w in zip(base, walls[name]))
        print(f"{name:<24} {args.figures / wall:>10.1f} {wall:>8.2f} {cpu:>8.2f} "
              f"{cpu / args.figures * 1e3:>11.2f} {used:>11.2f} {scaling:>7.2f}x", flush=True)
    print("all ways rendered identical PNG bytes")


if __name__ == "__main__":
    main()
