"""The batch rendering of examples/many_figures.py: a local Dask cluster of two
worker processes and a thread pool render exactly the bytes that serial
rendering gives, and the cluster comes and goes without a word."""
import os
import pathlib
import sys

from dask.distributed import Client

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "examples"))

import many_figures as mf  # noqa: E402


def test_worker_processes_and_threads_render_the_serial_bytes(capfd, default_font_settings):
    # Fresh worker processes have the default font settings: so must this one.
    indices = range(6)
    serial = mf.run_serial(indices, dpi=72, keep=True)
    with mf.local_cluster(2) as cluster, Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        # Chunks of two: three tasks for the two workers.
        on_cluster = mf.run_dask(client, indices, dpi=72, keep=True, chunk=2)
        pids = set(client.run(os.getpid).values())
    threads = mf.run_threads(indices, 2, dpi=72, keep=True)
    assert [i for i, _ in serial] == list(indices)
    assert len({png for _, png in serial}) == len(indices)  # every figure is its own
    assert on_cluster == serial
    assert threads == serial
    assert len(pids) == 2 and os.getpid() not in pids
    assert capfd.readouterr() == ("", "")
