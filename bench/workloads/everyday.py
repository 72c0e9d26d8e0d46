"""Everyday figures end to end: an empty 6.4 x 4.8 in page, one line chart and
a 3 x 3 grid of them (bench/everyday_figures.py builds both sides), each at 100 and
200 dpi, to PNG and to SVG. Each side's time covers building the figure and
writing its bytes, as a user saving a figure pays for both."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

import everyday_figures as everyday  # noqa: E402


def _workload(name, format, dpi):
    make_scene, make_figure, panels = everyday.FIGURES[name]

    def setup():
        return everyday.data(panels)

    def ours(d):
        return everyday.scene_bytes(make_scene(d), format, dpi)

    def peer(d):
        plt, fig = make_figure(d)
        return everyday.figure_bytes(plt, fig, format, dpi)

    return (f"everyday: {name}, {dpi} dpi {format.upper()}", ours, peer, setup)


WORKLOADS = [
    _workload(name, format, dpi)
    for format in ("png", "svg")
    for name in everyday.FIGURES
    for dpi in (100, 200)
]
