"""PDF output against matplotlib's PDF backend on the same pages the PNG
workloads draw (series.py and text.py): the scene or figure is built and
written to PDF bytes on each side. compare.py prints the file sizes under
the times."""
import io

import series
import text

from _page import DPI, mpl_bytes


def _labels_pdf(labels):
    buf = io.BytesIO()
    text.labels_figure(labels).savefig(buf, format="pdf")
    return buf.getvalue()


WORKLOADS = [
    ("pdf: line 1,000,000 points",
     lambda d: series.line_scene(d).to_pdf(dpi=DPI), lambda d: mpl_bytes(*series.line_figure(d), format="pdf"), series.line_setup),
    ("pdf: 100,000 circle markers",
     lambda d: series.scatter_scene(d).to_pdf(dpi=DPI), lambda d: mpl_bytes(*series.scatter_figure(d), format="pdf"),
     series.scatter_setup),
    ("pdf: 2000 x 2000 colormapped field",
     lambda d: series.heatmap_scene(d).to_pdf(dpi=DPI), lambda d: mpl_bytes(*series.heatmap_figure(d), format="pdf"),
     series.heatmap_setup),
    ("pdf: 1,000 labels at mixed sizes",
     lambda d: text.labels_scene(d).to_pdf(), _labels_pdf, text.setup),
]
