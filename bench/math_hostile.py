"""Times hostile math labels (tools/fuzz/mathhostile.py) of up to about a
megabyte: measure_math, math_unknown_commands and add_math on each, in a
child process with a time limit so that a slow build still finishes.

    python bench/math_hostile.py [--size 1000000] [--limit 60] [substring ...]

Prints wall and CPU seconds per label (the slowest of the three calls, as
medians of --repeats runs); a label over the limit prints "timeout".
"""
import argparse
import json
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tools" / "fuzz"))
from mathhostile import hostile_math_labels  # noqa: E402

CHILD = r"""
import json, statistics, sys, time
sys.path.insert(0, {fuzz!r})
from mathhostile import hostile_math_labels
import _quorbane_core as qb
label = dict(hostile_math_labels({size}))[{name!r}]
s = qb.Scene(100, 100)
walls, cpus = [], []
for _ in range({repeats}):
    worst = (0.0, 0.0)
    for call in (lambda: s.measure_math(label, 10), lambda: s.math_unknown_commands(label, 10),
                 lambda: qb.Scene(100, 100).add_math(0, 50, label, 10)):
        t0, c0 = time.perf_counter(), time.process_time()
        call()
        worst = max(worst, (time.perf_counter() - t0, time.process_time() - c0))
    walls.append(worst[0]); cpus.append(worst[1])
print(json.dumps([statistics.median(walls), statistics.median(cpus), len(label.encode())]))
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=1_000_000, help="bytes per label")
    ap.add_argument("--limit", type=float, default=60.0)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("only", nargs="*")
    a = ap.parse_args()
    fuzz = str(HERE.parent / "tools" / "fuzz")
    for name, _ in hostile_math_labels(a.size):
        if a.only and not any(o in name for o in a.only):
            continue
        code = CHILD.format(fuzz=fuzz, size=a.size, name=name, repeats=a.repeats)
        try:
            out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=a.limit)
        except subprocess.TimeoutExpired:
            print(f"{name:28s} timeout (> {a.limit:g} s)", flush=True)
            continue
        if out.returncode != 0:
            print(f"{name:28s} FAILED rc={out.returncode}: {out.stderr.strip()[-300:]}", flush=True)
            continue
        wall, cpu, nbytes = json.loads(out.stdout)
        print(f"{name:28s} {nbytes / 1e3:8.0f} KB  wall {wall:8.3f} s  cpu {cpu:8.3f} s", flush=True)


if __name__ == "__main__":
    main()
