#!/usr/bin/env python3
"""auditwheel, with the X11 and GLib libraries taken out of the manylinux
baseline so that the repaired wheel carries its own copies of them too.

    scripts/repair_wheel.py repair -w wheelhouse dist/*.whl

The manylinux rules let a wheel assume libX11, libXext, libXrender and GLib on
the host, but slim containers and headless servers often lack them, and the
module only needs them because the system cairo and HarfBuzz were built
against them (it never opens a display). Copies inside the wheel are loaded
under their own names, local to the module, so they do not meet a host copy
that another extension loads. If this auditwheel keeps its policies elsewhere,
it runs unchanged and the wheel relies on the host for these libraries.
"""
import json
import sys
import tempfile
from pathlib import Path

import auditwheel.policy
from auditwheel.libc import Libc
from auditwheel.main import main

BUNDLED_TOO = {
    "libX11.so.6",
    "libXext.so.6",
    "libXrender.so.1",
    "libglib-2.0.so.0",
    "libgobject-2.0.so.0",
    "libgthread-2.0.so.0",
}


def narrowed_policies(tmp):
    """Writes the glibc policy file without BUNDLED_TOO in any baseline and
    points auditwheel at it; False when auditwheel has no such file."""
    table = getattr(auditwheel.policy, "_POLICY_JSON_MAP", None)
    if not isinstance(table, dict) or not isinstance(table.get(Libc.GLIBC), Path):
        return False
    policies = json.loads(table[Libc.GLIBC].read_text())
    for policy in policies:
        policy["lib_whitelist"] = [lib for lib in policy["lib_whitelist"] if lib not in BUNDLED_TOO]
    narrowed = Path(tmp) / "manylinux-policy.json"
    narrowed.write_text(json.dumps(policies))
    table[Libc.GLIBC] = narrowed
    return True


if __name__ == "__main__":
    with tempfile.TemporaryDirectory(prefix="qb-policy-") as tmp:
        if not narrowed_policies(tmp):
            print("repair_wheel: auditwheel's policy file not found; X11 and GLib stay host libraries",
                  file=sys.stderr)
        sys.exit(main())
