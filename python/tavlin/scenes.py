"""Many scenes at once on a Dask distributed cluster."""

import inspect
import os

import numpy as np

from . import _options
from ._errors import ArgumentTypeError
from ._superpixels import superpixels

_OPTIONS = tuple(name for name, parameter in inspect.signature(superpixels).parameters.items()
                 if parameter.kind is inspect.Parameter.KEYWORD_ONLY)


class _Scene:
    """A scene array on its way to a worker, shown by its place in the batch
    (and its dtype and shape): a task's arguments appear in Dask's warnings
    and logs (a failed task, a large graph), which must not print the
    cube's values."""

    __slots__ = ("name", "array")

    def __init__(self, name, array):
        self.name = name
        self.array = array

    def __repr__(self):
        return self.name

    __str__ = __repr__

    def __reduce__(self):
        return _Scene, (self.name, self.array)


def _scene_name(index, scene):
    shape, dtype = getattr(scene, "shape", None), getattr(scene, "dtype", None)
    if shape is None or dtype is None:
        return f"<scene {index}: {type(scene).__name__}>"
    return f"<scene {index}: {dtype} array, {' x '.join(str(n) for n in shape)}>"


def _is_path(scene):
    return isinstance(scene, (str, bytes, os.PathLike))


def segment_scene(scene, n_segments, **options):
    """:func:`tavlin.superpixels` of one scene given as an array or as the
    path of a ``.npy`` file (``str``, ``bytes`` or ``os.PathLike``; read on
    the worker, memory-mapped, so only the path travels). The same scene and
    options give the same bits; a path's result is that of the file as it
    is when the call reads it."""
    if isinstance(scene, _Scene):
        scene = scene.array
    elif _is_path(scene):
        scene = np.load(os.fsdecode(scene), mmap_mode="r", allow_pickle=False)
    return superpixels(scene, n_segments, **options)


def map_scenes(client, scenes, n_segments, *, threads=_options.DEFAULTS.task_threads, retries=None, **options):
    """Segments every scene on a ``distributed.Client``, one task a scene.

    Parameters
    ----------
    client : distributed.Client
        The cluster's client.
    scenes : iterable of array_like or path
        Cubes, or paths (``str``, ``bytes`` or ``os.PathLike``) of ``.npy``
        files that every worker can read. A path is read when its task
        runs: a file rewritten after the call gives its new contents to
        the tasks that have not read it yet, and an earlier call's futures
        keep their own results.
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

    Raises
    ------
    TypeError, ValueError
        Before any task is submitted, for options :func:`tavlin.superpixels`
        would refuse on every scene (or a mask of another size than an
        array scene); errors that depend on a file's contents are raised by
        its future. A failing task's warning on the worker names the scene
        (its path, or its place in the batch, dtype and shape), never the
        cube's values.

    Example
    -------
    >>> futures = tavlin.map_scenes(client, ["a.npy", "b.npy"], 200)  # doctest: +SKIP
    >>> labels_a, labels_b = client.gather(futures)  # doctest: +SKIP
    """
    for name in options:
        if name not in _OPTIONS:
            raise ArgumentTypeError(f"map_scenes got an unexpected keyword argument {name!r}: the options are "
                            f"retries and those of tavlin.superpixels ({', '.join(_OPTIONS)}).")
    settings = _options.check_options(n_segments, threads=threads, **options)
    mask_shape = None if settings.mask is None else settings.mask.shape
    tasks = []
    for index, scene in enumerate(scenes):
        if _is_path(scene):
            tasks.append(os.fsdecode(scene))
            continue
        _options.check_scene_mask(mask_shape, getattr(scene, "shape", None), index)
        tasks.append(_Scene(_scene_name(index, scene), scene))
    # Impure: a task's key is new on every call, so a path whose file has been
    # rewritten is read again, never answered with an earlier call's result.
    return [client.submit(segment_scene, task, n_segments, threads=threads, pure=False, retries=retries,
                          **options) for task in tasks]
