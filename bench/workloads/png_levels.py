"""PNG compression levels on the everyday figures (bench/everyday_figures.py)
at 200 dpi: each level's `to_png` ("ours") against the default level 6
("peer") on the same built scene, so the ratio is the speed-up over the
default and the output sizes of the two sides show what it costs in bytes.
Together the rows are the time and size table per level. The scenes are
built once: the times are rendering and encoding only."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

import everyday_figures as everyday  # noqa: E402

DPI = 200


def _workload(name, level):
    make_scene, _, panels = everyday.FIGURES[name]

    def setup():
        return make_scene(everyday.data(panels))

    def ours(scene):
        return scene.to_png(dpi=DPI, compress_level=level)

    def peer(scene):
        return scene.to_png(dpi=DPI)

    return (f"png level {level} vs 6: {name}, {DPI} dpi", ours, peer, setup)


WORKLOADS = [_workload(name, level) for name in ("one chart", "3x3 charts") for level in range(10)]
