"""Many scenes at once on a Dask distributed cluster."""

import os

import numpy as np

from ._superpixels import superpixels


def segment_scene(scene, n_segments, **options):
    """:func:`tavlin.superpixels` of one scene given as an array or as the
    path of a ``.npy`` file (read on the worker, memory-mapped, so only the
    path travels). Pure: the same scene and options give the same bits."""
    if isinstance(scene, (str, os.PathLike)):
        scene = np.load(os.fspath(scene), mmap_mode="r", allow_pickle=False)
    return superpixels(scene, n_segments, **options)


def map_scenes(client, scenes, n_segments, *, threads=1, retries=None, **options):
    """Segments every scene on a ``distributed.Client``, one task a scene.

    Parameters
    ----------
    client : distributed.Client
        The cluster's client.
    scenes : iterable of array_like or path
        Cubes, or paths of ``.npy`` files that every worker can read.
    n_segments : int
        As for :func:`tavlin.superpixels`.
    threads : int or None, optional
        Engine threads per task; default 1, as a worker usually runs one task
        per core. None lets each call choose (TAVLIN_NUM_THREADS, else every
        core of the worker's machine).
    retries : int, optional
        Passed to ``client.submit``: how often a task that raised is run again.
        A task whose worker dies is rescheduled by the scheduler regardless
        (up to its ``allowed-failures`` setting).
    **options
        Further keywords of :func:`tavlin.superpixels` (``distance``,
        ``spatial_weight``, ``return_info``, ...), the same for every scene.

    Returns
    -------
    list of distributed.Future
        One future a scene, in the order given; ``client.gather(futures)``
        gives the labels (or labels and info) in that order.

    Example
    -------
    >>> futures = tavlin.map_scenes(client, ["a.npy", "b.npy"], 200)  # doctest: +SKIP
    >>> labels_a, labels_b = client.gather(futures)  # doctest: +SKIP
    """
    futures = []
    for scene in scenes:
        if isinstance(scene, os.PathLike):
            scene = os.fspath(scene)
        futures.append(client.submit(segment_scene, scene, n_segments, threads=threads, pure=True,
                                     retries=retries, **options))
    return futures
