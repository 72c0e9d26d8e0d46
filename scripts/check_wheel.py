#!/usr/bin/env python3
"""Installs each built wheel (or a source distribution) into a fresh
virtualenv under /tmp and renders a figure with text and math to PNG, SVG and
PDF with it, LD_LIBRARY_PATH empty.

    scripts/check_wheel.py wheelhouse/quorbane_core-*.whl [--bare]
    scripts/check_wheel.py dist/quorbane_core-*.tar.gz --python 3.12 [--bare]

A wheel is checked with the interpreter of its tag (cp310: CPython 3.10,
pythonX.Y on PATH or a pyenv installation), a source distribution with the one
--python names. The source distribution is built by pip in that virtualenv
with no network: its build requirements are installed from the package index
first, then the build itself runs in a network namespace of its own (root).

--bare (root only) renders a second time, in a private mount namespace that
hides what a machine without the -dev packages and without fonts would lack:
the C headers, the host's copies of every library the wheel bundles, the
fontconfig configuration and caches and all host fonts. Text must then come
from the built-in faces, and nothing may be printed.

Prints the shared libraries the process loaded from outside the wheel.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

try:
    import tomllib
except ModuleNotFoundError:  # Python 3.10: the backport the build backend brings
    import tomli as tomllib

PROBE = r"""
import _quorbane_core as qc

def figure(with_text):
    s = qc.Scene(240, 120)
    s.add_path([(10, 100), (120, 20), (230, 90)], stroke_color=(31, 119, 180, 255), stroke_width=2)
    if with_text:
        s.add_text(10, 30, "Wheel check: gjpqy 0123", 14)
        s.add_math(10, 90, r"$\sigma^2 = \frac{1}{n}\sum_i x_i^2$", 14)
    return s

text, plain = figure(True), figure(False)
png, svg, pdf = text.to_png(dpi=144), text.to_svg(), text.to_pdf(title="check")
assert png.startswith(b"\x89PNG\r\n\x1a\n") and png != plain.to_png(dpi=144), "PNG without text"
assert svg.startswith("<?xml") and len(svg) > len(plain.to_svg()) + 500, "SVG without text"
assert pdf.startswith(b"%PDF-") and b"/FontFile" in pdf, "PDF without an embedded font"
assert text.measure_text("Wheel", 14) > 0
print("rendered: PNG %d B, SVG %d B, PDF %d B; body face %r" % (len(png), len(svg), len(pdf), qc.resolved_font_name()))
libs = set()
with open("/proc/self/maps") as maps:
    for line in maps:
        path = line.split()[-1]
        if ".so" in path:
            libs.add(path)
here = qc.__file__.rsplit("/", 1)[0]
print("from the wheel:", len([p for p in libs if p.startswith(here)]))
print("from the host:", " ".join(sorted(p.rsplit("/", 1)[-1] for p in libs if not p.startswith(here))))
"""

# Folders a machine without the -dev packages and fonts would not have.
HIDDEN_DIRS = ["/usr/include", "/etc/fonts", "/usr/share/fonts", "/usr/local/share/fonts",
               "/var/cache/fontconfig"]
LIB_DIRS = ["/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib", "/lib/x86_64-linux-gnu"]


def find_python(version):
    """The interpreter of CPython `version` ("3.12"), or `version` itself when
    it is a path: pythonX.Y on PATH when it runs (a pyenv shim may not), else
    the newest pyenv installation of that version."""
    if os.sep in version:
        return version
    candidates = []
    if shutil.which(f"python{version}"):
        candidates.append(shutil.which(f"python{version}"))
    root = Path(os.environ.get("PYENV_ROOT", Path.home() / ".pyenv")) / "versions"
    installs = sorted(root.glob(f"{version}.*/bin/python{version}"),
                      key=lambda p: [int(x) if x.isdigit() else -1 for x in p.parent.parent.name.split(".")])
    candidates += [str(p) for p in reversed(installs)]
    for python in candidates:
        r = subprocess.run([python, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
                           capture_output=True, text=True)
        if r.returncode == 0 and r.stdout.strip() == version:
            return python
    raise SystemExit(f"no CPython {version} found (python{version} on PATH or under {root})")


def wheel_python(wheel):
    """The interpreter a wheel is for, from its tag (cp312 is CPython 3.12)."""
    tag = wheel.name.split("-")[2]
    m = re.fullmatch(r"cp(\d)(\d+)", tag)
    if not m:
        raise SystemExit(f"{wheel.name}: not a CPython wheel")
    return find_python(f"{m.group(1)}.{m.group(2)}")


def bundled_names(module):
    """The host file names of the libraries installed beside the module: the
    repair inserts a hash before the first dot of the name (libcairo.so.2.x
    is libcairo-1a2b3c4d.so.2.x there, libglib-2.0.so.0 libglib-2-1a2b3c4d.0.so.0)."""
    libs = Path(module).parent / "quorbane_core.libs"
    names = [p.name for p in libs.glob("*.so*")] if libs.is_dir() else []
    return [re.sub(r"-[0-9a-f]{8}(?=\.)", "", n, count=1) for n in names]


def host_closure(module):
    """Real paths of the host libraries the installed module loads: those the
    wheel may rely on (glibc, libstdc++, X11, GLib, expat, zlib and theirs)."""
    out = subprocess.run(["ldd", str(module)], capture_output=True, text=True, check=True,
                         env={**os.environ, "LD_LIBRARY_PATH": ""}).stdout
    paths = re.findall(r"=> (/\S+)", out)
    return {os.path.realpath(p) for p in paths if ".libs/" not in p}


# Runs in the private mount namespace: mounts through the C library directly
# (the mount program itself needs some of the libraries being hidden), then
# becomes the probe.
MOUNTER = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
MS_BIND = 4096
sep = sys.argv.index("--")
for mount in sys.argv[1:sep]:
    kind, target = mount.split(":", 1)
    if kind == "tmpfs":
        r = libc.mount(b"none", target.encode(), b"tmpfs", 0, None)
    else:
        r = libc.mount(b"/dev/null", target.encode(), None, MS_BIND, None)
    if r != 0:
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e), target)
os.execv(sys.argv[sep + 1], sys.argv[sep + 1:])
"""


def bare_mounts(module):
    """The mounts that hide the host's headers, font configuration, fonts and
    copies of the bundled libraries, as MOUNTER arguments."""
    mounts = [f"tmpfs:{d}" for d in HIDDEN_DIRS if os.path.isdir(d)]
    keep = host_closure(module)
    hidden = set()
    for name in bundled_names(module):
        for d in LIB_DIRS:
            p = os.path.realpath(os.path.join(d, name))
            if os.path.isfile(p) and p not in hidden and p not in keep:
                hidden.add(p)
                mounts.append(f"null:{p}")
    return mounts, hidden


def install_sdist(python, sdist, tmp):
    """Builds and installs a source distribution: its build requirements (and
    the CMake and Ninja the backend would fetch) from the package index, then
    the build with no network at all."""
    with tarfile.open(sdist) as tar:
        member = next(m for m in tar.getmembers() if m.name.count("/") == 1 and m.name.endswith("/pyproject.toml"))
        requires = tomllib.load(tar.extractfile(member))["build-system"]["requires"]
    pip = [python, "-m", "pip", "install", "-q", "--disable-pip-version-check"]
    subprocess.run(pip + [*requires, "cmake>=3.28", "ninja>=1.10"], check=True)
    # ccache (when CMAKE_ARGS launches it) keys on paths relative to this
    # folder and on the compiler's name, so with the names the wheel builds use
    # the unpacked sources compile to what the tree compiled.
    env = {"CC": "cc", "CXX": "c++", **os.environ, "CCACHE_BASEDIR": str(tmp), "TMPDIR": str(tmp)}
    env.pop("PYTHONPATH", None)
    cmd = pip + ["--no-build-isolation", "--no-index", "--no-deps", sdist]
    if os.geteuid() == 0:
        cmd = ["unshare", "-n"] + cmd
    subprocess.run(cmd, check=True, env=env)


def check(artifact, python, bare):
    """Installs `artifact` into a fresh virtualenv of `python` and renders
    there (and bare too when asked); True when every render passed."""
    with tempfile.TemporaryDirectory(prefix="qb-wheel-") as tmp:
        env_dir = Path(tmp) / "venv"
        subprocess.run([python, "-m", "venv", env_dir], check=True)
        python = env_dir / "bin" / "python"
        start = time.monotonic()
        if artifact.name.endswith(".whl"):
            subprocess.run([python, "-m", "pip", "install", "-q", "--no-deps", "--disable-pip-version-check",
                            artifact], check=True)
        else:
            install_sdist(python, artifact, Path(tmp))
        print(f"installed {artifact.name} into a fresh {env_dir.name} of {python_version(python)} "
              f"in {time.monotonic() - start:.0f} s")
        env = {k: v for k, v in os.environ.items()
               if k not in ("PYTHONPATH", "FONTCONFIG_FILE", "FONTCONFIG_PATH", "VIRTUAL_ENV")}
        env["LD_LIBRARY_PATH"] = ""
        cmd = [str(python), "-c", PROBE]
        runs = [("plain", cmd, env)]
        if bare:
            home = Path(tmp) / "home"
            home.mkdir()
            module = subprocess.run([python, "-c", "import _quorbane_core as m; print(m.__file__)"], env=env,
                                    cwd=tmp, capture_output=True, text=True, check=True).stdout.strip()
            mounts, hidden = bare_mounts(module)
            print(f"bare: hiding {', '.join(HIDDEN_DIRS)} and the host copies of",
                  " ".join(sorted(os.path.basename(p) for p in hidden)))
            bare_cmd = ["unshare", "-m", "--propagation", "private", sys.executable, "-c", MOUNTER, *mounts, "--"]
            runs.append(("bare", bare_cmd + cmd, {**env, "HOME": str(home)}))
        ok = True
        for mode, run_cmd, run_env in runs:
            r = subprocess.run(run_cmd, env=run_env, cwd=tmp, capture_output=True, text=True)
            print(f"[{mode}]", r.stdout.rstrip().replace("\n", f"\n[{mode}] "))
            if r.returncode != 0 or r.stderr:
                sys.stderr.write(r.stderr or "the render failed\n")
                ok = False
        return ok


def python_version(python):
    return subprocess.run([python, "-c", "import platform; print('CPython', platform.python_version())"],
                          capture_output=True, text=True, check=True).stdout.strip()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("artifacts", type=Path, nargs="+", help="wheels, or a source distribution (.tar.gz)")
    ap.add_argument("--python", help="CPython version or interpreter for a source distribution")
    ap.add_argument("--bare", action="store_true", help="also render with headers, fonts and host library copies hidden (root)")
    args = ap.parse_args()
    failed = []
    for artifact in args.artifacts:
        artifact = artifact.resolve()
        if artifact.name.endswith(".whl"):
            python = find_python(args.python) if args.python else wheel_python(artifact)
        elif args.python:
            python = find_python(args.python)
        else:
            ap.error(f"{artifact.name}: a source distribution needs --python")
        print(f"== {artifact.name} ({artifact.stat().st_size / 1e6:.1f} MB) on {python_version(python)}")
        if not check(artifact, python, args.bare):
            failed.append(artifact.name)
    if failed:
        print("failed:", " ".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
