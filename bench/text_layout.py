"""Text layout speed: 1,000 labels through measure_text and add_text, Latin
against a baseline build of the module (for instance main's), and labels that
mix scripts and directions against Latin labels of the same length.

    python bench/text_layout.py [--baseline DIR]

DIR holds another build of _quorbane_core (for example ../main/build/dev); both
builds are loaded into this one process and their runs alternate, so a change
in the machine's load weighs on both alike. Medians of wall and CPU time are
printed; nothing is asserted.
"""
import argparse
import gc
import importlib.machinery
import importlib.util
import pathlib
import random
import statistics
import time

import _quorbane_core as qb

REPEATS = 15
SIZES = [6, 7, 8, 9, 10, 11, 12, 14]


def load_build(folder):
    """The _quorbane_core extension of `folder`, loaded beside this process's own."""
    found = sorted(pathlib.Path(folder).glob("_quorbane_core*.so"))
    if not found:
        raise SystemExit(f"no _quorbane_core build in {folder}")
    loader = importlib.machinery.ExtensionFileLoader("_quorbane_core", str(found[0]))
    found_module = importlib.util.spec_from_file_location("_quorbane_core", found[0], loader=loader)
    module = importlib.util.module_from_spec(found_module)
    loader.exec_module(module)
    return module


def latin_labels(rng):
    out = []
    for _ in range(1000):
        kind = rng.randrange(4)
        if kind == 0:
            text = f"{rng.uniform(-1000, 1000):.{rng.randrange(4)}f}"
        elif kind == 1:
            text = rng.choice(["Temperature (K)", "time t (s)", "Amplitude", "Sales 2024", "Pressure / kPa"])
        elif kind == 2:
            text = f"1e{rng.randrange(-9, 10)}"
        else:
            text = f"{rng.randrange(1, 13):02d}:{rng.randrange(60):02d}"
        out.append((rng.uniform(0, 600), rng.uniform(15, 470), text, rng.choice(SIZES)))
    return out


MIXED = ["سرعة 3.5 m/s", "שלום world 123", "Temperature (درجة الحرارة) 25 °C", "Temperature तापमान",
         "Temperature อุณหภูมิ", "Sales 📈 2024", "तापमान 25 °C", "Niveau שלום 4"]


def mixed_labels(latin, rng):
    """Labels mixing scripts and directions, each as long (in characters) as the Latin one it replaces."""
    out = []
    for x, y, text, size in latin:
        m = rng.choice(MIXED)
        # From a place where both scripts fall inside the label's length.
        start = max(0, min(len(m) - len(text), rng.randrange(len(m))))
        m = (m * (len(text) // len(m) + 2))[start : start + len(text)]
        out.append((x, y, m, size))
    return out


def measure(module, labels):
    s = module.Scene(640, 480)
    for _x, _y, text, size in labels:
        s.measure_text(text, size)


def add(module, labels):
    s = module.Scene(640, 480)
    for x, y, text, size in labels:
        s.add_text(x, y, text, size)


def timed(fn, *args):
    gc.collect()
    t0, c0 = time.perf_counter(), time.process_time()
    fn(*args)
    return time.perf_counter() - t0, time.process_time() - c0


def compare(title, a_name, a, b_name, b):
    """Alternates a() and b(); prints medians and the ratio b/a."""
    a(), b()  # warm caches and lazy state on both sides
    ta, tb = [], []
    for _ in range(REPEATS):
        ta.append(timed(a))
        tb.append(timed(b))
    wa, ca = statistics.median(t[0] for t in ta), statistics.median(t[1] for t in ta)
    wb, cb = statistics.median(t[0] for t in tb), statistics.median(t[1] for t in tb)
    print(f"{title:<44} {a_name} {wa * 1e3:7.2f} ms (cpu {ca * 1e3:7.2f})   {b_name} {wb * 1e3:7.2f} ms "
          f"(cpu {cb * 1e3:7.2f})   {b_name}/{a_name} wall {wb / wa:.2f}x cpu {cb / ca:.2f}x", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--baseline", help="folder of another _quorbane_core build to compare Latin labels with")
    args = ap.parse_args()
    rng = random.Random(4)
    latin = latin_labels(rng)
    mixed = mixed_labels(latin, rng)
    if args.baseline:
        base = load_build(args.baseline)
        compare("measure_text, 1,000 Latin labels", "base", lambda: measure(base, latin), "this",
                lambda: measure(qb, latin))
        compare("add_text, 1,000 Latin labels", "base", lambda: add(base, latin), "this", lambda: add(qb, latin))
    compare("measure_text, 1,000 labels: mixed vs Latin", "latin", lambda: measure(qb, latin), "mixed",
            lambda: measure(qb, mixed))
    compare("add_text, 1,000 labels: mixed vs Latin", "latin", lambda: add(qb, latin), "mixed",
            lambda: add(qb, mixed))


if __name__ == "__main__":
    main()
