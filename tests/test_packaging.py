"""Packaging: the type stubs agree with the built module, a type checker finds
them where an installed module keeps them and checks user code with them, and
the wheel repair copies the X11 and GLib libraries too.

The checks need mypy and auditwheel (installed by scripts/bootstrap); they skip
without them. The installed layout comes from the build folder's own install
rules, the same ones the wheel is made from, so no wheel is built here.
"""
import os
import re
import runpy
import shutil
import subprocess
import sys
import venv
from pathlib import Path
from types import SimpleNamespace

import pytest

import _quorbane_core as qc

ROOT = Path(__file__).resolve().parent.parent
STUB_SOURCE_DIR = ROOT / "src" / "python"
MODULE_DIR = Path(qc.__file__).resolve().parent


needs_mypy = pytest.mark.skipif(shutil.which("mypy", path=str(Path(sys.executable).parent)) is None, reason="mypy is not installed")


def _run(args, **env):
    full_env = {**os.environ, **env}
    return subprocess.run(args, capture_output=True, text=True, env=full_env, timeout=600)


@needs_mypy
def test_stubtest_finds_no_mismatch_with_the_runtime():
    # The stubs are read from the source tree and the module from the build, so
    # a signature changed on one side alone fails here.
    r = _run(
        [sys.executable, "-m", "mypy.stubtest", "_quorbane_core"],
        MYPYPATH=str(STUB_SOURCE_DIR),
        PYTHONPATH=str(MODULE_DIR),
    )
    assert r.returncode == 0, r.stdout + r.stderr


@pytest.fixture(scope="module")
def installed_env(tmp_path_factory):
    """A bare virtualenv with the module installed into its site-packages by
    the build's install rules; returns its interpreter."""
    if not (MODULE_DIR / "cmake_install.cmake").is_file():
        pytest.skip("the module was not imported from a CMake build folder")
    cmake = shutil.which("cmake", path=str(Path(sys.executable).parent)) or shutil.which("cmake")
    if cmake is None:
        pytest.skip("cmake is not installed")
    root = tmp_path_factory.mktemp("site")
    venv.EnvBuilder(with_pip=False).create(root / "venv")
    python = root / "venv" / "bin" / "python"
    site = _run([str(python), "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"]).stdout.strip()
    r = _run([cmake, "--install", str(MODULE_DIR), "--prefix", site])
    assert r.returncode == 0, r.stdout + r.stderr
    installed = sorted(p.relative_to(site).as_posix() for p in Path(site).rglob("*") if p.is_file())
    assert [p for p in installed if "quorbane" in p] == [
        "_quorbane_core-stubs/__init__.pyi",
        Path(qc.__file__).name,
    ]
    return python


# (a line of user code, the mypy error code it must draw or None when clean)
SNIPPET_CASES = [
    ("scene = qc.Scene(432, 288.5)", None),
    ('scene.add_text(10, 20, "Title", 12, font="body-bold")', None),
    ("png: bytes = scene.to_png(dpi=100)", None),
    ("svg: str = scene.to_svg()", None),
    ('ticks: list[tuple[float, str]] = qc.nice_ticks(0.0, 1.0)', None),
    ('qc.Scene("wide", 288)', "arg-type"),
    ("scene.add_text(10, 20, 42, 12)", "arg-type"),
    ('scene.add_path([(0, 0), (1, 1)], stroke_color="red")', "arg-type"),
    ("wrong: str = scene.to_png()", "assignment"),
    ("scene.to_svg(dpy=72)", "call-arg"),
    ("qc.no_such_function()", "attr-defined"),
]


@needs_mypy
def test_mypy_checks_user_code_against_the_installed_stubs(installed_env, tmp_path):
    lines = ["import _quorbane_core as qc", ""] + [code for code, _ in SNIPPET_CASES]
    first = 3  # line number of the first case
    user = tmp_path / "user.py"
    user.write_text("\n".join(lines) + "\n")
    r = _run(
        [sys.executable, "-m", "mypy", "--python-executable", str(installed_env), "--no-incremental",
         "--cache-dir", os.devnull, "--show-error-codes", "--no-error-summary", str(user)],
        MYPYPATH="",
    )
    found = {}
    for line in r.stdout.splitlines():
        if ": note: " in line:
            continue
        m = re.match(r".*user\.py:(\d+): error: .*\[([a-z-]+)\]$", line)
        assert m, r.stdout + r.stderr
        found.setdefault(int(m.group(1)), m.group(2))
    expected = {first + i: err for i, (_code, err) in enumerate(SNIPPET_CASES) if err}
    assert found == expected, r.stdout + r.stderr


def test_wheel_repair_takes_x11_and_glib_out_of_every_baseline(tmp_path, monkeypatch):
    # If auditwheel moves its policy file, the repair falls back (with no more
    # than a note) to relying on the host for these libraries; this notices it.
    policy = pytest.importorskip("auditwheel.policy")
    from auditwheel.architecture import Architecture
    from auditwheel.libc import Libc

    repair = SimpleNamespace(**runpy.run_path(str(ROOT / "scripts" / "repair_wheel.py")))
    monkeypatch.setitem(policy._POLICY_JSON_MAP, Libc.GLIBC, policy._POLICY_JSON_MAP[Libc.GLIBC])
    assert repair.narrowed_policies(tmp_path)
    loaded = list(policy.WheelPolicies(libc=Libc.GLIBC, arch=Architecture.x86_64))
    assert any(p.name.startswith("manylinux_2_35") for p in loaded)
    for p in loaded:
        assert not set(p.whitelist) & repair.BUNDLED_TOO, p.name
        assert "libc.so.6" in p.whitelist or p.name.startswith("linux")
