"""PDF output against matplotlib's PDF backend on the same pages the PNG
workloads draw (series.py and text.py): the scene or figure is built and
written to PDF bytes on each side. compare.py prints the file sizes under
the times."""
import io

import series
import text

from _page import DPI


def _mpl_pdf(plt, fig):
    buf = io.BytesIO()
    fig.savefig(buf, format="pdf", dpi=DPI)
    plt.close(fig)
    return buf.getvalue()


def _labels_pdf(labels):
    buf = io.BytesIO()
    text.labels_figure(labels).savefig(buf, format="pdf")
    return buf.getvalue()


WORKLOADS = [
    ("pdf: line 1,000,000 points",
     lambda d: series.line_scene(d).to_pdf(dpi=DPI), lambda d: _mpl_pdf(*series.line_figure(d)), series.line_setup),
    ("pdf: 100,000 circle markers",
     lambda d: series.scatter_scene(d).to_pdf(dpi=DPI), lambda d: _mpl_pdf(*series.scatter_figure(d)),
     series.scatter_setup),
    ("pdf: 2000 x 2000 colormapped field",
     lambda d: series.heatmap_scene(d).to_pdf(dpi=DPI), lambda d: _mpl_pdf(*series.heatmap_figure(d)),
     series.heatmap_setup),
    ("pdf: 1,000 labels at mixed sizes",
     lambda d: text.labels_scene(d).to_pdf(), _labels_pdf, text.setup),
]
