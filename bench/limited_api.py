"""What the limited C API (the stable ABI of an abi3 wheel) would cost the
bindings: the argument and result patterns of small calls (add_path's points,
nice_ticks' list of pairs, measure_text's str and size) and a float array
read, compiled once on the full API and once on the limited API of the given
version, timed side by side in one process, the two sides alternating.

    python bench/limited_api.py [--limited 3.10]

The module's own time for the same small calls is printed beside, when it can
be imported, to put the difference in proportion. Timings are reported, never
asserted.
"""
import argparse
import importlib.util
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
POINTS = [(10.0, 100.0), (120.0, 20.0), (230.0, 90.0)]


def build(tmp, name, limited):
    suffix = ".abi3.so" if limited else sysconfig.get_config_var("EXT_SUFFIX")
    out = Path(tmp) / f"{name}{suffix}"
    cmd = ["cc", "-O2", "-shared", "-fPIC", f"-I{sysconfig.get_paths()['include']}", f"-DMODNAME={name}",
           str(HERE / "native" / "limited_api.c"), "-o", str(out)]
    if limited:
        cmd.insert(1, f"-DPy_LIMITED_API={limited}")
    subprocess.run(cmd, check=True)
    found = importlib.util.spec_from_file_location(name, out)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def per_call(fn, n):
    """Wall and CPU nanoseconds per call over n calls."""
    t0, c0 = time.perf_counter(), time.process_time()
    for _ in range(n):
        fn()
    return (time.perf_counter() - t0) / n * 1e9, (time.process_time() - c0) / n * 1e9


def compare(name, full, limited, n, rounds=15):
    samples = {"full": [], "limited": []}
    for _ in range(rounds):
        samples["full"].append(per_call(full, n))
        samples["limited"].append(per_call(limited, n))
    (fw, fc), (lw, lc) = ([statistics.median(s[i] for s in samples[k]) for i in (0, 1)] for k in ("full", "limited"))
    print(f"{name:34s} full {fw:10.0f} ns   limited {lw:10.0f} ns   x{lw / fw:5.2f}   "
          f"(CPU {fc:.0f} / {lc:.0f} ns)")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--limited", default="3.10", help="the limited API version (default 3.10)")
    args = ap.parse_args()
    major, minor = map(int, args.limited.split("."))
    print(f"CPython {sys.version.split()[0]}, limited API of {args.limited}; medians of alternating rounds")
    with tempfile.TemporaryDirectory() as tmp:
        full = build(tmp, "qbapi_full", None)
        limited = build(tmp, "qbapi_limited", f"0x{major:02X}{minor:02X}0000")
        compare("add_path's 3 points", lambda: full.points(POINTS), lambda: limited.points(POINTS), 100000)
        compare("nice_ticks' 6 pairs", lambda: full.ticks(6), lambda: limited.ticks(6), 100000)
        compare("measure_text's str and size", lambda: full.text("Wheel", 14.0), lambda: limited.text("Wheel", 14.0),
                100000)
        try:
            import numpy as np
        except ImportError:
            np = None
        if np is not None:
            for size, n in ((1000, 2000), (1_000_000, 3)):
                a = np.linspace(0.0, 1.0, size)
                compare(f"float array of {size:,} (NumPy)", lambda: full.array_sum(a), lambda: limited.array_sum(a), n,
                        rounds=7)
    try:
        import _quorbane_core as qc
    except ImportError:
        return
    print("the module's own calls, for scale:")
    scene = qc.Scene(240, 120)
    for name, fn in [("Scene(240, 120).add_path(3 points)", lambda: qc.Scene(240, 120).add_path(POINTS)),
                     ("Scene(240, 120) alone", lambda: qc.Scene(240, 120)),
                     ("nice_ticks(0, 1)", lambda: qc.nice_ticks(0.0, 1.0)),
                     ("measure_text('Wheel', 14)", lambda: scene.measure_text("Wheel", 14))]:
        wall, cpu = statistics.median(per_call(fn, 20000) for _ in range(7))
        print(f"{name:34s} {wall:10.0f} ns   (CPU {cpu:.0f} ns)")


if __name__ == "__main__":
    main()
