"""The page the raster workloads draw on (6 x 4 in at 200 dpi), and the
matplotlib side's figure helpers for it."""
import io

W_IN, H_IN, DPI = 6.0, 4.0, 200.0
PAGE = (W_IN * 72, H_IN * 72)


def pyplot():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def mpl_axes(rect):
    """A page-sized figure with one undecorated axes at `rect` (figure fractions)."""
    plt = pyplot()
    fig = plt.figure(figsize=(W_IN, H_IN), dpi=DPI)
    ax = fig.add_axes(rect)
    ax.set_axis_off()
    return plt, fig, ax


def mpl_bytes(plt, fig, format="png"):
    buf = io.BytesIO()
    fig.savefig(buf, format=format, dpi=DPI)
    plt.close(fig)
    return buf.getvalue()
