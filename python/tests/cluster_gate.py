"""A Dask worker preload (``dask worker --preload cluster_gate``) for the
cluster tests. Every scene task of the tavlin command, before it reads its
scene, leaves a record ``<scene file>@<worker name>`` in the folder named
by TAVLIN_TEST_RUNS and then waits until the file named by TAVLIN_TEST_GATE
exists (120 s at most): a test acts while the tasks are surely in mid-run,
and the records show where each scene ran (a scene run again elsewhere
has two)."""

import os
import time


def dask_setup(worker):
    from tavlin import _batch
    gate, runs = os.environ["TAVLIN_TEST_GATE"], os.environ["TAVLIN_TEST_RUNS"]
    segment_file = _batch.segment_file

    def gated(text, *arguments, **keywords):
        record = os.path.join(runs, f"{os.path.basename(text)}@{worker.name}")
        open(record, "a").close()
        deadline = time.monotonic() + 120
        while not os.path.exists(gate) and time.monotonic() < deadline:
            time.sleep(0.02)
        return segment_file(text, *arguments, **keywords)

    _batch.segment_file = gated
