"""Renders the example figures into a folder (default: gallery/).

Every module in examples/figures/ defines `render(out_dir)`, which draws one or
more real figures with the module and writes each in every output format the
module offers.
"""
import importlib.util
import pathlib
import sys


def figure_modules():
    """The modules of examples/figures/, loaded, in name order."""
    here = pathlib.Path(__file__).parent / "figures"
    sys.path.insert(0, str(here))
    for path in sorted(here.glob("*.py")):
        if path.name.startswith("_"):
            continue
        found = importlib.util.spec_from_file_location(path.stem, path)
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
        yield module


def main() -> None:
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "gallery")
    out.mkdir(parents=True, exist_ok=True)
    figures = []
    for module in figure_modules():
        written = module.render(out) or []
        for path in written:
            print(path)
        figures.append((module.__name__, (module.__doc__ or "").strip(), written))
    # The page showing every format of every figure, with sizes and times.
    from _common import TIMINGS
    from gallery_index import write_index

    print(write_index(out, figures, TIMINGS))


if __name__ == "__main__":
    main()
