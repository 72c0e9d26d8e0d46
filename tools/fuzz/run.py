"""Hostile random calls against _quorbane_core, batch by batch in child processes.

    python tools/fuzz/run.py --seconds 600 --seed 1 --build build/asan

Each batch runs worker.py in a fresh child with a memory cap and a time
limit; the batches rotate through the modes "api", "math", "font" and
"threads". Quiet unless something is found: each finding is written as a
reproducer script in --out (named mode-batchseed-hash.py; the batch alone
runs again with `worker.py --mode MODE --seed BATCHSEED ...`) and reported in
one line; the run ends with one summary line and a non-zero exit status when
anything new was found.

On the sanitizer build a C++ allocation that fails cannot become the
documented exception: the sanitizer ends the process instead. A batch that
runs out of memory there is replayed on the normal build (--replay-build,
build/dev by default) under the same cap, and counts only when the replay
finds something too; the first three such batches are kept as `replayed-*`
files without a word.

Faults found earlier, all mended since: their inputs are generated like any
other and a recurrence is a finding. --no-known leaves those inputs out (and
tolerates the faults if they show up anyway), to look for something else in a
build that still has them:
  lying length      a __len__ of 2**40 or more: bare MemoryError / "vector::reserve"
  huge allocation   a raster or grid the size guard passes but memory cannot hold: bare MemoryError
  add_image message the byte count in add_image's message wraps around
  2-D memoryview    a memoryview of a 2-D array as a float array: NotImplementedError
  deep opacity      deeply nested opacity groups take one page-sized layer per level
  XML-forbidden characters  text with such characters makes an SVG that does not parse
  long text         100,000 glyphs on a raster of thousands of tiles (a 1e6 pt wide page) take
                    tens of seconds: the render cost grows with tiles x glyphs
"""

import argparse
import hashlib
import json
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import gen  # noqa: E402
MODES = ["api", "api", "math", "font", "threads"]
SANITIZER_REPORT = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer", "SUMMARY: UndefinedBehavior")


def is_sanitized(build):
    cache = Path(build) / "CMakeCache.txt"
    return cache.exists() and "QB_SANITIZE:BOOL=ON" in cache.read_text()


def child_env(build, sanitized, mem_mb):
    env = dict(os.environ)
    env["PYTHONPATH"] = str(Path(build).resolve())
    env["PYTHONHASHSEED"] = "0"
    if sanitized:
        libs = [subprocess.run(["gcc", f"-print-file-name={n}"], capture_output=True, text=True).stdout.strip()
                for n in ("libasan.so", "libstdc++.so")]
        env["LD_PRELOAD"] = " ".join(libs)
        env["ASAN_OPTIONS"] = (f"detect_leaks=0:hard_rss_limit_mb={mem_mb}:allocator_may_return_null=1:"
                               f"max_allocation_size_mb={mem_mb}:abort_on_error=0")
        env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
    return env


def limit_memory(mem_mb):
    def apply():
        cap = mem_mb * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    return apply


def run_batch(a, seed, mode, workdir, env):
    journal = workdir / "journal.py"
    findings = workdir / "findings.jsonl"
    fontdir = workdir / "fonts"
    for p in (journal, findings):
        p.unlink(missing_ok=True)
    shutil.rmtree(fontdir, ignore_errors=True)
    cmd = [sys.executable, str(HERE / "worker.py"), "--mode", mode, "--seed", str(seed), "--calls",
           str(a.calls), "--journal", str(journal), "--findings", str(findings), "--fontdir", str(fontdir)]
    if a.known:
        cmd.append("--known")
    cmd += ["--deep", str(a.deep)]
    pre = None if a.sanitized else limit_memory(a.memory_mb)
    try:
        proc = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=a.batch_timeout,
                              preexec_fn=pre, cwd=workdir)
        # The module prints nothing: anything on either stream is a finding.
        status, err = proc.returncode, proc.stderr + proc.stdout
    except subprocess.TimeoutExpired as e:
        status, err = "timeout", (e.stderr or b"").decode("utf-8", "replace") if isinstance(e.stderr, bytes) \
            else (e.stderr or "")
    out = []
    calls = 0
    if findings.exists():
        for line in findings.read_text().splitlines():
            item = json.loads(line)
            if "calls" in item:
                calls = item["calls"]
            else:
                out.append(item)
    lines = [json.loads(x) for x in journal.read_text().splitlines()] if journal.exists() else []
    if not calls:
        calls = max(0, len(lines) - 5)
    last = lines[-1] if lines else ""
    if status == "timeout":
        out.append({"kind": "hang", "call": last, "detail": f"batch over {a.batch_timeout} s", "repro": lines})
    elif status != 0:
        kind = "sanitizer report" if any(s in err for s in SANITIZER_REPORT) else f"crash (status {status})"
        known = None
        if "hard rss limit" in err or "out of memory" in err or "allocation-size-too-big" in err:
            # Known only where the size guards pass rasters and grids memory cannot hold.
            kind = "memory exhausted"
            if not a.known and last.split("(")[0].endswith(gen.RASTER_CALLS):
                known = "huge allocation"
        out.append({"kind": kind, "call": last, "detail": err[-3000:], "repro": lines, "known": known})
    elif err.strip():
        out.append({"kind": "printed output", "call": last, "detail": err[-2000:], "repro": lines})
    return out, calls


ATTEMPT = """def attempt(src):
    try:
        exec(src, globals())
    except BaseException as e:  # the calls before the finding may fail on purpose
        print("   ", type(e).__name__, str(e)[:200])
"""


def script(lines):
    """A runnable reproducer: the prelude, every earlier call (failures
    printed), and the call of the finding last, unguarded."""
    if not lines:
        return ""
    return lines[0] + ATTEMPT + "".join(f"attempt({line!r})\n" for line in lines[1:-1]) + lines[-1]


def save(a, item, seed, mode, workdir):
    out = Path(a.out)
    out.mkdir(parents=True, exist_ok=True)
    digest = hashlib.sha1((item["kind"] + item["call"]).encode()).hexdigest()[:10]
    path = out / f"{mode}-{seed}-{digest}.py"
    repro = script(item["repro"])
    if mode.endswith("font"):
        fonts = out / f"{mode}-{seed}-{digest}-fonts"
        shutil.rmtree(fonts, ignore_errors=True)
        shutil.copytree(workdir / "fonts", fonts)
        conf = fonts / "fonts.conf"
        conf.write_text(conf.read_text().replace(str(workdir / "fonts"), str(fonts)))
        repro = repro.replace(str(workdir / "fonts"), str(fonts))
    header = "".join(f"# {line}\n" for line in (f"{item['kind']}: {item['call'][:300]}",
                                                *item["detail"].splitlines()[-12:]))
    path.write_text(header + repro + "\n")
    return path


def replay_clean(a, seed, mode, workdir):
    """Whether the batch runs clean on the normal build under the same cap."""
    if is_sanitized(a.replay_build) or not (Path(a.replay_build) / "CMakeCache.txt").exists():
        return False
    b = argparse.Namespace(**vars(a))
    b.sanitized = False
    b.batch_timeout = 90
    findings, _ = run_batch(b, seed, mode, workdir, child_env(a.replay_build, False, a.memory_mb))
    return not findings


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=180)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--build", default="build/dev")
    ap.add_argument("--calls", type=int, default=150, help="calls per batch")
    ap.add_argument("--out", default="fuzz-findings")
    ap.add_argument("--memory-mb", type=int, default=3072)
    ap.add_argument("--batch-timeout", type=float, default=None)
    ap.add_argument("--modes", default=",".join(MODES))
    ap.add_argument("--replay-build", default="build/dev",
                    help="normal build on which sanitizer out-of-memory batches are replayed")
    ap.add_argument("--known", action=argparse.BooleanOptionalAction, default=True,
                    help="generate the inputs of the faults listed above (the default)")
    ap.add_argument("--deep", type=float, default=0.01,
                    help="chance per call of a nest of groups up to the deepest a scene accepts, then exported")
    a = ap.parse_args()
    if a.seed is None:
        a.seed = random.SystemRandom().randrange(1 << 30)
    a.sanitized = is_sanitized(a.build)
    a.batch_timeout = a.batch_timeout or (240 if a.sanitized else 90)
    env = child_env(a.build, a.sanitized, a.memory_mb)
    modes = a.modes.split(",")
    deadline = time.monotonic() + a.seconds
    total_calls = batches = new = replayed = 0
    known = {}
    seen = set()
    with tempfile.TemporaryDirectory(prefix="qb-fuzz-") as tmp:
        workdir = Path(tmp)
        while time.monotonic() < deadline:
            seed = a.seed * 100003 + batches
            mode = modes[batches % len(modes)]
            findings, calls = run_batch(a, seed, mode, workdir, env)
            if a.sanitized and any(f["kind"] == "memory exhausted" for f in findings) and replay_clean(a, seed, mode,
                                                                                                 workdir):
                replayed += 1
                if replayed <= 3:  # a few kept for a look, quietly
                    for f in findings:
                        if f["kind"] == "memory exhausted":
                            save(a, f, seed, "replayed-" + mode, workdir)
                findings = [f for f in findings if f["kind"] != "memory exhausted"]
            batches += 1
            total_calls += calls
            for item in findings:
                if item.get("known"):
                    known[item["known"]] = known.get(item["known"], 0) + 1
                    if not a.known:
                        if known[item["known"]] <= 3:  # a few kept for a look, quietly
                            save(a, item, seed, "known-" + mode, workdir)
                        continue
                key = (item["kind"], item["call"][:80])
                if key in seen:
                    continue
                seen.add(key)
                new += 1
                path = save(a, item, seed, mode, workdir)
                print(f"{item['kind']}: {item['call'][:160]}  [{path}]", flush=True)
    build = "sanitizer build" if a.sanitized else "build"
    print(f"fuzz: seed {a.seed}, {a.seconds:.0f} s on the {build}, {batches} batches, {total_calls} calls, "
          f"{new} findings"
          + (f"; {replayed} batches out of memory under the sanitizer, clean on the normal build" if replayed else "")
          + (f"; known faults tolerated: {', '.join(f'{k} {n}' for k, n in sorted(known.items()))}"
                               if known and not a.known else ""))
    return 1 if new else 0


if __name__ == "__main__":
    sys.exit(main())
