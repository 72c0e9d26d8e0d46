"""SVG of the gallery's text figure and its two math pages, against matplotlib
drawing the same page (size, texts, font sizes, positions) and writing its
SVG with its defaults. Each side's time covers building the page and writing
the document, as a user saving a figure pays for both; compare.py prints both
documents' sizes under the times.

matplotlib's mathtext lacks some constructs of the math rows (matrices and
cases, colours, a few commands): those rows it draws as plain text.
"""
import importlib.util
import pathlib
import sys
import warnings

import numpy as np

import _quorbane_core as qb

FIGURES = pathlib.Path(__file__).resolve().parent.parent.parent / "examples" / "figures"
DPI = 150.0  # the gallery's resolution for the images a page embeds


def _gallery(name):
    """A gallery figure module whose save() returns the page's SVG instead of writing files."""
    sys.path.insert(0, str(FIGURES))
    found = importlib.util.spec_from_file_location(f"gallery_{name}", FIGURES / f"{name}.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    module.save = lambda scene, out_dir, stem, dpi=DPI: scene.to_svg(dpi=dpi)
    return module


TEXT = _gallery("text")
MATH = _gallery("math_labels")


def _pyplot():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def _svg(plt, fig):
    import io

    buf = io.StringIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # glyphs DejaVu Sans lacks
        fig.savefig(buf, format="svg", dpi=DPI)
    plt.close(fig)
    return buf.getvalue()


def text_page_mpl(_):
    plt = _pyplot()
    w, h = TEXT.W, TEXT.H
    px, py, pw, ph = TEXT.PLOT
    fig = plt.figure(figsize=(w / 72, h / 72))
    ax = fig.add_axes([px / w, 1 - (py + ph) / h, pw / w, ph / h])
    xs = np.linspace(0, 10, 200)
    ax.plot(xs, np.exp(-xs / 4) * np.cos(2 * xs), lw=1.5, color="#1f77b4")
    ax.set_xlim(0, 10)
    ax.set_ylim(-1 / 0.84, 1 / 0.84)
    ax.set_xticks(np.arange(0, 11, 2))
    ax.set_yticks([-1, -0.5, 0, 0.5, 1])
    ax.tick_params(labelsize=9)
    fig.text(0.5, 1 - 24 / h, "Damped oscillation", ha="center", fontsize=14, weight="bold")
    ax.set_xlabel("time t (s)", fontsize=11)
    ax.set_ylabel("amplitude A(t) / A\u2080", fontsize=11, style="italic")
    nx, ny = px + pw - 70, py + 18
    fig.text(nx / w, 1 - ny / h, "measured", fontsize=10, color="#5a5a5a")
    fig.add_artist(plt.Line2D([nx / w, (nx + 40) / w], [1 - (ny + 1.5) / h] * 2, lw=0.7, color="#5a5a5a"))
    label = "A(t) \u2248 exp(\u2212t/4) \u00b7 cos 2t   \u231a \u2654 \u2609 \u2713"
    fig.text((px + 10) / w, 1 - (py + ph - 12) / h, label, fontsize=10)
    return _svg(plt, fig)


def _parses(text):
    from matplotlib.mathtext import MathTextParser

    try:
        MathTextParser("path").parse(text)
        return True
    except ValueError:
        return False


def math_page_mpl(fontset):
    def build(_):
        import matplotlib

        plt = _pyplot()
        previous = qb.get_mathtext_fontset()
        qb.set_mathtext_fontset(fontset)
        try:
            probe = qb.Scene(1, 1)
            metrics = [probe.measure_math(text, MATH.SIZE) for _, text in MATH.ROWS]
        finally:
            qb.set_mathtext_fontset(previous)
        w = MATH.W
        h = 50 + sum(max(a + d, 14) + 16 for _, a, d in metrics)
        with matplotlib.rc_context({"mathtext.fontset": "stix" if fontset == "stix" else "dejavusans"}):
            fig = plt.figure(figsize=(w / 72, h / 72))
            fig.text(14 / w, 1 - 28 / h, f'Math labels, font set "{fontset}"', fontsize=15, weight="bold")
            y = 50.0
            for (caption, text), (_, ascent, depth) in zip(MATH.ROWS, metrics):
                baseline = y + 8 + ascent
                fig.text(14 / w, 1 - baseline / h, caption, fontsize=9, color="#6e6e6e")
                shown = text if _parses(text) else text.replace("$", r"\$")
                fig.text(130 / w, 1 - baseline / h, shown, fontsize=MATH.SIZE)
                y = baseline + depth + 8
            return _svg(plt, fig)

    return build


WORKLOADS = [
    ("svg: gallery text figure", lambda _: TEXT.render(None), text_page_mpl, lambda: None),
    ("svg: gallery math page, sans", lambda _: MATH.page(None, "sans"), math_page_mpl("sans"), lambda: None),
    ("svg: gallery math page, stix", lambda _: MATH.page(None, "stix"), math_page_mpl("stix"), lambda: None),
]
