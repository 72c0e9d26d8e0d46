#!/usr/bin/env python3
"""Installs a built wheel into a fresh virtualenv under /tmp and renders a
figure with text and math to PNG, SVG and PDF with it, LD_LIBRARY_PATH empty.

    scripts/check_wheel.py wheelhouse/quorbane_core-*.whl [--bare]

--bare (root only) runs the render in a private mount namespace that hides
what a machine without the -dev packages and without fonts would lack: the C
headers, the host's copies of every library the wheel bundles, the fontconfig
configuration and caches and all host fonts. Text must then come from the
built-in faces, and nothing may be printed.

Prints the shared libraries the process loaded from outside the wheel.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import venv
import zipfile
from pathlib import Path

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


def bundled_names(wheel):
    """The host file names of the libraries the wheel carries copies of
    (libcairo-1a2b3c4d.so.2.x in the wheel is libcairo.so.2.x on the host)."""
    with zipfile.ZipFile(wheel) as z:
        names = [n.rsplit("/", 1)[-1] for n in z.namelist() if ".libs/" in n and ".so" in n]
    return [re.sub(r"-[0-9a-f]{8}(\.so)", r"\1", n) for n in names]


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


def bare_mounts(wheel, module):
    """The mounts that hide the host's headers, font configuration, fonts and
    copies of the bundled libraries, as MOUNTER arguments."""
    mounts = [f"tmpfs:{d}" for d in HIDDEN_DIRS if os.path.isdir(d)]
    keep = host_closure(module)
    hidden = set()
    for name in bundled_names(wheel):
        for d in LIB_DIRS:
            p = os.path.realpath(os.path.join(d, name))
            if os.path.isfile(p) and p not in hidden and p not in keep:
                hidden.add(p)
                mounts.append(f"null:{p}")
    return mounts, hidden


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("wheel", type=Path)
    ap.add_argument("--bare", action="store_true", help="hide headers, fonts and host library copies (root)")
    args = ap.parse_args()
    wheel = args.wheel.resolve()
    with tempfile.TemporaryDirectory(prefix="qb-wheel-") as tmp:
        env_dir = Path(tmp) / "venv"
        venv.EnvBuilder(with_pip=True).create(env_dir)
        python = env_dir / "bin" / "python"
        subprocess.run([python, "-m", "pip", "install", "-q", "--no-deps", "--disable-pip-version-check", wheel],
                       check=True)
        env = {k: v for k, v in os.environ.items()
               if k not in ("PYTHONPATH", "FONTCONFIG_FILE", "FONTCONFIG_PATH", "VIRTUAL_ENV")}
        env["LD_LIBRARY_PATH"] = ""
        cmd = [str(python), "-c", PROBE]
        if args.bare:
            home = Path(tmp) / "home"
            home.mkdir()
            module = subprocess.run([python, "-c", "import _quorbane_core as m; print(m.__file__)"], env=env,
                                    cwd=tmp, capture_output=True, text=True, check=True).stdout.strip()
            mounts, hidden = bare_mounts(wheel, module)
            env["HOME"] = str(home)
            print(f"hidden: {', '.join(HIDDEN_DIRS)} and the host copies of",
                  " ".join(sorted(os.path.basename(p) for p in hidden)))
            cmd = ["unshare", "-m", "--propagation", "private", sys.executable, "-c", MOUNTER, *mounts, "--"] + cmd
        r = subprocess.run(cmd, env=env, cwd=tmp, capture_output=True, text=True)
        sys.stdout.write(r.stdout)
        if r.returncode != 0 or r.stderr:
            sys.stderr.write(r.stderr or "the render failed\n")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
