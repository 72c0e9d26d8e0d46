"""Side-by-side benchmarks: this module against a peer on identical work.

Every module in bench/workloads/ defines WORKLOADS, a list of
(name, ours, peer, setup) where setup() returns the shared input, and ours(input)
and peer(input) do the same work. Each side runs several times; the median
times and the ratio peer/ours are printed. Timings are reported, never asserted.
A module may also define REPORTS, functions printing measures other than
times (output sizes against a bound), run at the end when any of its
workloads was selected.

    python bench/compare.py [substring ...]   # only workloads whose name matches
"""
import gc
import importlib.util
import os
import pathlib
import statistics
import sys
import time

REPEATS = 5

# BLAS worker threads (NumPy's, used by some peers) spin for a while after
# each call and would take a processor from whichever side runs next.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")


def median_time(fn, arg, repeats=REPEATS, cpu=None):
    times = []
    for _ in range(repeats):
        gc.collect()
        t0, c0 = time.perf_counter(), time.process_time()
        fn(arg)
        times.append(time.perf_counter() - t0)
        if cpu is not None:
            cpu.append(time.process_time() - c0)
    return statistics.median(times)


def output_size(result):
    """Length of a workload's output when it is a file's content, else None."""
    return len(result) if isinstance(result, (bytes, str)) else None


def load_workloads():
    here = pathlib.Path(__file__).parent / "workloads"
    sys.path.insert(0, str(here))
    for path in sorted(here.glob("*.py")):
        if path.name.startswith("_"):
            continue
        found = importlib.util.spec_from_file_location(path.stem, path)
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
        for workload in getattr(module, "WORKLOADS", []):
            yield workload, module


def main() -> None:
    wanted = sys.argv[1:]
    print(f"{'workload':<48} {'ours (ms)':>11} {'peer (ms)':>11} {'ratio':>8}")
    reported = []
    for (name, ours, peer, setup), module in load_workloads():
        if wanted and not any(w in name for w in wanted):
            continue
        if module not in reported:
            reported.append(module)
        data = setup()
        out_ours = ours(data)  # warm caches and lazy state on both sides
        out_peer = peer(data)
        # Runs alternate between the sides, so that a change in the machine's
        # load during the measurement weighs on both alike.
        times_ours, times_peer = [], []
        cpu_ours, cpu_peer = [], []
        for _ in range(REPEATS):
            times_ours.append(median_time(ours, data, 1, cpu_ours))
            times_peer.append(median_time(peer, data, 1, cpu_peer))
        t_ours = statistics.median(times_ours)
        t_peer = statistics.median(times_peer)
        print(f"{name:<48} {t_ours * 1e3:>11.2f} {t_peer * 1e3:>11.2f} {t_peer / t_ours:>7.1f}x", flush=True)
        c_ours, c_peer = statistics.median(cpu_ours), statistics.median(cpu_peer)
        extra = f"cpu ours {c_ours * 1e3:.2f} ms, peer {c_peer * 1e3:.2f} ms"
        if c_ours > 0:
            extra += f" ({c_peer / c_ours:.1f}x)"
        if output_size(out_ours) is not None and output_size(out_peer) is not None:
            extra += f"; output ours {output_size(out_ours):,} bytes, peer {output_size(out_peer):,} bytes"
        print(f"{'':<48} {extra}", flush=True)
    for module in reported:
        for report in getattr(module, "REPORTS", []):
            report()


if __name__ == "__main__":
    main()
