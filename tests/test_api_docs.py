"""docs/api.md, the API reference, is generated from the module by
tools/gen_api.py: it must be current, cover every function, class, attribute
and method, and the generator must refuse an error table that the module
contradicts."""
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import load_script

import _quorbane_core as qc

ROOT = Path(__file__).resolve().parent.parent
API = ROOT / "docs" / "api.md"
GENERATOR = ROOT / "tools" / "gen_api.py"


def load_generator():
    return load_script("gen_api", GENERATOR)


def test_api_reference_is_current():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(qc.__file__), os.environ.get("PYTHONPATH", "")]))
    run = subprocess.run([sys.executable, str(GENERATOR), "--check", str(API)], capture_output=True, text=True,
                         env=env)
    assert run.returncode == 0, f"{run.stderr}\nRegenerate docs/api.md with `make api-docs` and commit it."


def test_api_reference_covers_the_module():
    text = API.read_text()
    documented = set(re.findall(r"^### (?:class )?`([\w.]+)\(", text, re.M))
    documented |= set(re.findall(r"^### class `(\w+)`$", text, re.M))
    names = {n for n in vars(qc) if not n.startswith("_")}
    methods = {"Scene." + n for n in vars(qc.Scene) if not n.startswith("_")}
    assert documented == names | methods
    for cls in (qc.Rect, qc.AxesLayout, qc.Layout):
        section = text.split(f"### class `{cls.__name__}`", 1)[1].split("\n### ", 1)[0]
        rows = set(re.findall(r"^\| `(\w+)` \|", section, re.M))
        assert rows == {n for n in vars(cls) if not n.startswith("_")}, cls.__name__


GOOD_TRIGGER = 'qc.simulate_cvd((1, 2, 3), "mono")'


@pytest.mark.parametrize(
    "exception, template, trigger, complaint",
    [
        ("ValueError", "unknown CVD kind {}", GOOD_TRIGGER, None),
        ("ValueError", "unknown colour-vision kind {}", None, "no source file holds"),
        ("ValueError", "unknown CVD kind {}", 'qc.simulate_cvd((1, 2, 3), "protanopia")', "raised nothing"),
        ("TypeError", "unknown CVD kind {}", GOOD_TRIGGER, "not TypeError"),
        ("ValueError", "unknown CVD kind {}; expected 'sans' or 'stix'", GOOD_TRIGGER, "not ValueError"),
    ],
)
def test_error_table_is_checked_against_the_module(exception, template, trigger, complaint):
    gen = load_generator()
    sources = "\n".join(p.read_text() for p in sorted((ROOT / "src").rglob("*.[ch]pp")))
    entry = gen.Raises(exception, template, trigger)
    if complaint is None:
        assert gen.check_raises("simulate_cvd", entry, sources) == 'unknown CVD kind "mono"'
    else:
        with pytest.raises(gen.StaleTable, match=complaint):
            gen.check_raises("simulate_cvd", entry, sources)


def test_every_binding_needs_a_group():
    gen = load_generator()
    bindings = gen.read_bindings()
    moved = dict(bindings, nice_ticks=("bind_new.cpp", {}))
    with pytest.raises(gen.StaleTable, match="bind_new.cpp .* belongs to no group"):
        gen.assign_groups(moved)
    del moved["nice_ticks"]
    with pytest.raises(gen.StaleTable, match="nice_ticks is not defined"):
        gen.assign_groups(moved)
