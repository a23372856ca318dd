"""tavlin.superpixels_tiled: one scene too large for one machine, cut into
tiles on a Dask cluster, with the labels, count and seeds of one
tavlin.superpixels call on the whole scene.

The call runs in phases, each a task per tile with only small tables coming
back to the client:

1. scan: the mask of the tile's core (the caller's mask and the no-data
   value), whether its values inside are finite, their largest magnitude
   and the number of pixels inside; combined exactly on the client (a
   maximum, a conjunction and sums of integers), they are the whole
   scene's scan;
2. plan: the whole scene's scale, floor, count and seed grid, from the
   combined scan (tavlin._tavlin._scene_plan);
3. cluster: the local k-means of a window (the core and a halo around it,
   clipped to the scene) from which the core's clustering follows exactly as
   long as no seed drifts further than the drift cap; the engine checks
   that after the run, and a tile where it failed runs again with the cap
   doubled; with the connectivity pass on, the core's pieces (the
   4-connected runs of one cluster) and their tables;
4. merge: the connectivity pass over every tile's pieces, on the client
   (tavlin._tiles_merge), which gives each piece its final label;
5. write: each core's labels, written to its rectangle of the output file
   (or kept on the cluster as a block of a Dask array).

A task's result depends on its arguments alone (the scene, the plan, the
cap), so a worker lost in mid-call changes nothing: Dask runs its tasks
again. A worker holds one window of the scene at a time; the client holds
only the per-tile tables and the seeds.
"""

import importlib
import math
import os
import uuid

import numpy as np

from . import _options, _provenance, _tavlin, _tiles_merge, _xarray
from ._errors import ArgumentTypeError, EngineError, InvalidArgumentError, NotFiniteError, TileReadError
from ._options import DEFAULTS

_SINGLE_LARGEST = float(np.finfo(np.float32).max)
# The iterations before the last, each of which moves a seed by at most a
# grid step: a drift cap of this many grid steps always holds.
_REACH = 9

# ---------------------------------------------------------------------------
# Sources: where the windows of the scene and of its mask come from

def _is_path(value):
    return isinstance(value, (str, bytes, os.PathLike))


def _is_dask_collection(value):
    try:
        import dask
    except ImportError:
        return False
    return dask.is_dask_collection(value)


def _first_line(error):
    text = str(error).strip().splitlines()
    return text[0] if text else type(error).__name__


class _FileWindows:
    """Windows of a file on every worker's file system: a .npy array
    (memory-mapped) or any scene the tavlin command reads in windows
    (tavlin._raster_read.read_window). Small, so that only the path and
    the file's description travel in the task graph."""

    def __init__(self, text):
        from . import _raster_read
        self.text = text
        try:
            if text.lower().endswith(".npy"):
                stored = _raster_read._npy_array(text, text)
                self.info = None
                self.shape = stored.shape
                self.dtype = stored.dtype
            else:
                info = _raster_read.scene_info(text)
                self.info = info
                # The bands the command reads without --bands: the bad ones left out.
                self.shape = (info.rows, info.cols, len(_raster_read.select_bands(info, None)))
                self.dtype = np.dtype(info.dtype) if info.bands else np.dtype(np.float64)
        except _raster_read.SceneError as error:
            raise TileReadError(str(error)) from None
        except OSError as error:
            raise TileReadError(f"{text}: cannot be read ({_first_line(error)})") from None

    def __repr__(self):
        return f"<{self.text}>"

    def read(self, row0, row1, col0, col1):
        from . import _raster_read
        try:
            if self.info is None:
                # File reads, not a mapping: a file cut short while read is
                # an error here, not SIGBUS in the worker.
                stored = _raster_read._npy_array(self.text, self.text)
                if stored.shape != self.shape or stored.dtype != self.dtype:
                    raise ValueError(f"the file now holds a {stored.dtype} array of shape {stored.shape}")
                window = stored.read(row0, row1, col0, col1)
                return window if len(self.shape) == 3 else window[:, :, 0]
            return _raster_read.read_window(self.info, row0, row1, col0, col1)
        except Exception as error:
            raise TileReadError(f"{self.text}: rows {row0} to {row1 - 1}, cols {col0} to {col1 - 1} cannot be read "
                                f"({_first_line(error)})") from None


class _Window:
    """One window of a file, read when its task runs."""

    __slots__ = ("source", "box")

    def __init__(self, source, box):
        self.source = source
        self.box = box

    def __repr__(self):
        row0, row1, col0, col1 = self.box
        return f"<{self.source.text} rows {row0}:{row1} cols {col0}:{col1}>"

    def read(self):
        return self.source.read(*self.box)


class _Source:
    """The scene or the mask: shape, dtype and a window maker. A file gives
    _Window objects, read by the task; a Dask array its slices; a numpy
    array, sent to the cluster once (share), a task's slice of it."""

    def __init__(self, shape, dtype, files=None, array=None, numpy=None):
        self.shape = shape
        self.dtype = dtype
        self.files = files
        self.array = array
        self.numpy = numpy
        self.shared = None
        self.inside = None  # a masked array's pixels inside

    def share(self, client):
        if self.numpy is not None and self.shared is None:
            [self.shared] = client.scatter([_Held(self.numpy, "the scene's array")], hash=False)

    def window(self, box):
        """A task's two arguments for a window: what it reads, and the box
        to cut from it (None: the window itself)."""
        if self.files is not None:
            return _Window(self.files, box), None
        if self.array is None:
            return self.shared, box  # the task cuts its window from the array sent once
        import dask
        row0, row1, col0, col1 = box
        # Held in an object that names the window: a failed task's warning
        # shows its arguments, which must not print the values.
        name = f"rows {row0}:{row1} cols {col0}:{col1}"
        return dask.delayed(_Held, pure=True)(self.array[row0:row1, col0:col1], name), None


class _Held:
    """A window of an array on its way to a task, shown by its place."""

    __slots__ = ("array", "name")

    def __init__(self, array, name):
        self.array = array
        self.name = name

    def __repr__(self):
        return f"<window {self.name}>"

    def read(self):
        return np.asarray(self.array)


def _read(window, box):
    """The values of a task's window argument, cut to box unless None."""
    array = window.read() if isinstance(window, (_Window, _Held)) else np.asarray(window)
    if box is not None:
        row0, row1, col0, col1 = box
        array = array[row0:row1, col0:col1]
    return array


def _scene_source(source):
    if isinstance(source, _FileWindows):  # windows read by rules of their own (the command's)
        return _Source(source.shape, source.dtype, files=source)
    if _is_path(source):
        files = _FileWindows(os.fsdecode(source))
        return _Source(files.shape, files.dtype, files=files)
    if _is_dask_collection(source):
        if not hasattr(source, "shape") or not hasattr(source, "dtype"):
            raise ArgumentTypeError("source must be a .npy path, a raster path or a Dask (or numpy) array.")
        return _Source(tuple(source.shape), np.dtype(source.dtype), array=source)
    array = _options.cube_array(np.ma.getdata(source) if isinstance(source, np.ma.MaskedArray) else source)
    scene = _Source(array.shape, array.dtype, numpy=array)
    scene.inside = _options.masked_inside(source)  # a masked array's pixels inside, as tavlin.superpixels takes them
    return scene


def _mask_source(mask, rows, cols):
    if mask is None:
        return None
    message = _options.message("mask", rows=rows, cols=cols)
    if isinstance(mask, _FileWindows):
        if tuple(mask.shape[:2]) != (rows, cols):
            raise InvalidArgumentError(message)
        return _Source((rows, cols), mask.dtype, files=mask)
    if _is_path(mask):
        files = _FileWindows(os.fsdecode(mask))
        shape = files.shape[:2] if len(files.shape) == 2 or files.shape[2:] == (1,) else files.shape
        if tuple(shape) != (rows, cols) or files.dtype.kind not in "biuf":
            raise InvalidArgumentError(message)
        return _Source((rows, cols), files.dtype, files=files)
    if _is_dask_collection(mask):
        if tuple(mask.shape) != (rows, cols):
            raise InvalidArgumentError(message)
        if np.dtype(mask.dtype).kind not in "biuf":
            raise ArgumentTypeError(message)
        return _Source((rows, cols), np.dtype(mask.dtype), array=mask)
    array = _options.mask_array(mask, rows, cols)
    return _Source((rows, cols), array.dtype, numpy=array)


def _combined_mask(mask, inside):
    """mask= (a _Source or None) and a masked array's pixels inside."""
    if mask is None:
        return _Source(inside.shape, inside.dtype, numpy=inside)
    if mask.numpy is not None:
        both = (np.asarray(mask.numpy) != 0) & inside
        return _Source(both.shape, both.dtype, numpy=both)
    if mask.array is not None:
        import dask.array as da
        both = (mask.array != 0) & da.from_array(inside, chunks=mask.array.chunks)
        return _Source(inside.shape, np.dtype(bool), array=both)
    raise ArgumentTypeError("A numpy.ma.MaskedArray scene takes mask= as an array (or a Dask array), not a file.")


# ---------------------------------------------------------------------------
# What a task does with its window

def _values(window, box):
    """A window's values as tavlin.superpixels gives them to the engine:
    rows x cols x bands, float16 and long double as float64, native byte
    order."""
    array = _read(window, box)
    if array.ndim == 2:
        array = array[:, :, None]
    return _options.readable_array(array)


def _nodata_for(dtype, nodata):
    """The no-data value as the engine compares it with a cube's values: a
    float32 cube's fill was written as a float32, so the value is rounded
    to one (within its range; beyond the largest float32 by less than half a
    unit, to the largest)."""
    if dtype != np.float32 or math.isnan(nodata):
        return nodata
    magnitude = abs(nodata)
    if magnitude <= _SINGLE_LARGEST:
        return float(np.float32(nodata))
    if magnitude < _SINGLE_LARGEST + 2.0**103:
        return math.copysign(_SINGLE_LARGEST, nodata)
    return nodata


def _inside(cube, mask_window, mask_box, nodata):
    """The window's pixels inside: rows x cols bool, or None for every
    pixel. The caller's mask, then every pixel whose bands all equal the
    no-data value (all NaN for NaN) taken out."""
    inside = None
    if mask_window is not None:
        mask = _read(mask_window, mask_box)
        if mask.ndim == 3:
            mask = mask[:, :, 0]
        _options.check_mask_values(mask)
        inside = mask != 0
    if nodata is not None and cube.shape[2] > 0:
        value = _nodata_for(cube.dtype, nodata)
        filled = np.ones(cube.shape[:2], dtype=bool)
        for band in range(cube.shape[2]):
            plane = cube[:, :, band].astype(np.float64)
            filled &= np.isnan(plane) if math.isnan(value) else plane == value
        inside = ~filled if inside is None else inside & ~filled
    return inside


def _scan_task(values, values_box, mask, mask_box, nodata, box, threads):
    """The scan of one core by the whole-scene call's rules (the engine's
    own, _tavlin._scan_tile): pixels inside, whether their values are all
    finite, their largest magnitude; and, with a mask, the sums of their
    rows and cols (for the centre of the whole-image fallback)."""
    cube = _values(values, values_box)
    inside = _inside(cube, mask, mask_box, nodata)
    rows, cols = cube.shape[:2]
    row0, _, col0, _ = box
    scan = _tavlin._scan_tile(cube, inside, None, threads)
    if inside is None:
        count = rows * cols
        row_sum = cols * (rows * row0 + rows * (rows - 1) // 2)
        col_sum = rows * (cols * col0 + cols * (cols - 1) // 2)
    else:
        count = int(np.count_nonzero(inside))
        in_row = np.count_nonzero(inside, axis=1).astype(np.int64)
        in_col = np.count_nonzero(inside, axis=0).astype(np.int64)
        row_sum = int(np.dot(in_row, np.arange(row0, row0 + rows, dtype=np.int64)))
        col_sum = int(np.dot(in_col, np.arange(col0, col0 + cols, dtype=np.int64)))
    if int(scan["inside"]) != count:
        raise EngineError(f"the scan of rows {row0}:{row0 + rows} cols {col0}:{col0 + cols} counts "
                           f"{scan['inside']} pixels inside, the mask {count}")
    return dict(pixels=rows * cols, inside=count, finite=bool(scan["finite"]), largest=float(scan["largest"]),
                row_sum=row_sum, col_sum=col_sum)


def _floored_count(core, inside, plan):
    """How many of the core's values inside the engine raises to the floor:
    divided by the scale (unless 1), then below the floor."""
    if not plan["apply_floor"]:
        return 0
    scale, floor = float(plan["scale"]), float(plan["floor_value"])
    count = 0
    for band in range(core.shape[2]):
        plane = core[:, :, band].astype(np.float64)
        if scale != 1.0:
            plane = plane / scale
        low = plane < floor
        count += int(np.count_nonzero(low if inside is None else low & inside))
    return count


def _weight_task(values, values_box, mask, mask_box, nodata, window, core, plan, threads):
    """The fitted weight's histogram of the pairs that start in one core,
    from its window (the core and one pixel more each way)."""
    cube = _values(values, values_box)
    inside = _inside(cube, mask, mask_box, nodata)
    row0, _, col0, _ = window
    mask_array = None if inside is None else inside.astype(np.uint8)
    return _tavlin._window_weight_counts(cube, row0, col0, *core, plan, mask_array, threads)


def _cluster_task(values, values_box, mask, mask_box, nodata, window, core, shape, plan, drift_cap, threads,
                  connectivity):
    """The clustering of one core from its window; with connectivity, its
    pieces too. The result's "map" (the core's cluster or piece ids) stays
    on the worker for the write task; _summary gives the rest."""
    cube = _values(values, values_box)
    inside = _inside(cube, mask, mask_box, nodata)
    row0, _, col0, _ = window
    core_row0, core_row1, core_col0, core_col1 = core
    mask_array = None if inside is None else inside.astype(np.uint8)
    found = _tavlin._segment_window(cube, row0, col0, shape[0], shape[1], core_row0, core_row1, core_col0,
                                    core_col1, plan, mask_array, drift_cap, threads)
    result = dict(drift_ok=bool(found["drift_ok"]))
    if not result["drift_ok"]:
        return result
    local = (slice(core_row0 - row0, core_row1 - row0), slice(core_col0 - col0, core_col1 - col0))
    core_inside = None if inside is None else inside[local]
    result.update(seeds=np.asarray(found["seeds"], dtype=np.int64),
                  seed_row=np.asarray(found["seed_row"], dtype=np.float64),
                  seed_col=np.asarray(found["seed_col"], dtype=np.float64),
                  floored=_floored_count(cube[local], core_inside, plan))
    cluster = np.asarray(found["cluster"], dtype=np.int64)
    if connectivity:
        table = _tiles_merge.tile_pieces(cluster, core_row0, core_col0, shape[0], shape[1], core_inside)
        result["map"] = np.asarray(table["piece"])
        result["pieces"] = _tiles_merge.table_for_merge(table)
    else:
        result["map"] = cluster
    return result


def _summary(result):
    """A cluster result without its map: what the client gathers."""
    return {name: value for name, value in result.items() if name != "map"}


def _core_labels(result, by_pieces, table):
    """The whole-scene labels of one core: by pieces, table[piece] (the
    final labels, from 1; pixels outside the mask, piece -1, get 0); else
    1 + the rank of the core's grid seed among the seeds kept (table, their
    sorted grid numbers), 0 where no seed claimed the pixel."""
    ids = result["map"]
    labels = np.zeros(ids.shape, dtype=np.int64)
    claimed = ids >= 0
    if by_pieces:
        labels[claimed] = table[ids[claimed]]
    else:
        labels[claimed] = np.searchsorted(table, ids[claimed]) + 1
    return labels


def _fallback_labels(values, values_box, mask, mask_box, nodata):
    """The whole-image fallback's labels of a core: 1 inside, 0 outside."""
    cube = _values(values, values_box)
    inside = _inside(cube, mask, mask_box, nodata)
    if inside is None:
        return np.ones(cube.shape[:2], dtype=np.int64)
    return inside.astype(np.int64)


def _write_task(labels, out, box):
    """Writes a core's labels to its rectangle of the output file, out =
    (path, offset of the values, cols): row by row, only the core's bytes
    (memory-mapped pages would write back whole pages, which on a network
    file system could overwrite a neighbouring core's labels)."""
    if hasattr(out, "write"):  # a Zarr array: the core's own chunks
        return out.write(labels, box)
    path, offset, cols = out
    row0, row1, col0, col1 = box
    labels = np.ascontiguousarray(labels, dtype="<i8")
    with open(path, "r+b", buffering=0) as handle:
        for r in range(row1 - row0):
            handle.seek(offset + ((row0 + r) * cols + col0) * 8)
            data = memoryview(labels[r]).cast("B")
            while data:
                data = data[handle.write(data):]
    return (row1 - row0) * (col1 - col0)


def _relabel_task(result, by_pieces, table, out, box):
    labels = _core_labels(result, by_pieces, table)
    return labels if out is None else _write_task(labels, out, box)


def _fallback_task(values, values_box, mask, mask_box, nodata, out, box):
    labels = _fallback_labels(values, values_box, mask, mask_box, nodata)
    return labels if out is None else _write_task(labels, out, box)


# ---------------------------------------------------------------------------
# The client's side

def _drift_cap(drift_cap, grid_step):
    """The drift cap of a call: two grid steps by default (the seeds of real
    scenes move up to about that far over the iterations; a cap of one step
    fails in most tiles); never more than nine grid steps, the furthest a
    seed can move before the last iteration."""
    if drift_cap is None:
        return max(1, 2 * grid_step)
    return min(drift_cap, max(1, _REACH * grid_step))


# The tile chosen from the workers' memory (tile="auto" or None): the share
# of a worker's memory limit that the tasks it runs at once may take for
# their windows. The rest is the worker process's own, the results it keeps
# for the write phase (which Dask may spill) and Dask's margin below its
# pause at 80 % of the limit.
TILE_MEMORY_SHARE = 0.5
# What a task holds for each pixel of its window besides the window's values
# in their own type: the engine's mask, labels and best distances and the
# kinds' pixel norms or sums (up to 22 bytes), the task's two masks, and the
# core's cluster labels, pieces and final labels (int64, a core pixel at most
# a window pixel). bench/tiled_peak_memory.py measures it.
WINDOW_PIXEL_BYTES = 48


def tile_for_memory(memory_limit, bands, itemsize, halo, rows, cols, tasks=1, share=TILE_MEMORY_SHARE):
    """The largest square tile whose window (the tile and the halo on each
    side, clipped to the scene of rows x cols) fits, with its values of
    itemsize bytes a band and WINDOW_PIXEL_BYTES a pixel, in share of
    memory_limit shared by `tasks` tasks at once, and within the engine's
    limit of 2147483647 values a window: a dict with "tile" (rows, cols; at
    most the scene's), "window" (its rows and cols), "window_bytes",
    "budget" (bytes a task may take) and "bound" (what stopped it: "memory",
    "values" or "scene", the whole scene fitting in one window). Raises
    InvalidArgumentError when not even a tile of one pixel fits."""
    budget = int(share * memory_limit / max(1, tasks))
    pixel_bytes = bands * itemsize + WINDOW_PIXEL_BYTES

    def window(t):
        return min(rows, t + 2 * halo), min(cols, t + 2 * halo)

    def fits(t):
        r, c = window(t)
        return r * c * pixel_bytes <= budget and r * c * max(bands, 1) <= _options.LARGEST

    largest = max(rows, cols, 1)
    if not fits(1):
        r, c = window(1)
        raise InvalidArgumentError(
            f"No tile fits the workers' memory: the window of a one-pixel tile (its halo of {halo} pixels on "
            f"each side: {r} x {c} pixels, {r * c * pixel_bytes / 2**30:.2f} GiB) is more than "
            f"{share:.0%} of a worker's memory limit of {memory_limit / 2**30:.2f} GiB shared by {tasks} "
            "task(s); give tile= or workers of more memory (or more segments, for a smaller halo).")
    lo, hi = 1, largest  # fits(lo); find the largest t <= largest that fits
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if fits(mid):
            lo = mid
        else:
            hi = mid - 1
    r, c = window(lo)
    if lo == largest:
        bound = "scene"
    else:
        r1, c1 = window(lo + 1)
        bound = "values" if r1 * c1 * pixel_bytes <= budget else "memory"
    return dict(tile=(min(lo, max(rows, 1)), min(lo, max(cols, 1))), window=(r, c), window_bytes=r * c * pixel_bytes,
                budget=budget, bound=bound)


def _task_memory(client):
    """(memory limit, tasks at once) of the worker that leaves a task the
    least memory (its limit over its threads), None when a worker has no
    limit or no worker is known."""
    workers = client.scheduler_info().get("workers", {})
    limits = [(int(w.get("memory_limit") or 0), max(1, int(w.get("nthreads") or 1))) for w in workers.values()]
    if not limits or any(limit <= 0 for limit, _ in limits):
        return None
    return min(limits, key=lambda pair: pair[0] / pair[1])


def _auto_tile(client, scene, bands, halo, rows, cols):
    """The tile chosen from the workers' memory (the fixed default where no
    limit is known) and why: info's "tile_choice"."""
    itemsize = 8 if scene.dtype.kind == "f" and scene.dtype.itemsize not in (4, 8) else scene.dtype.itemsize
    memory = _task_memory(client)
    if memory is None:
        tile = _options.check_tile(None, rows, cols)
        return tile, dict(bound="no memory limit", tile=tile, memory_limit=None, share=TILE_MEMORY_SHARE)
    limit, tasks = memory
    choice = tile_for_memory(limit, bands, itemsize, halo, rows, cols, tasks)
    choice.update(memory_limit=limit, tasks=tasks, share=TILE_MEMORY_SHARE, halo=halo,
                  pixel_bytes=bands * itemsize + WINDOW_PIXEL_BYTES)
    return choice["tile"], choice


def _edges(extent, size):
    return list(range(0, extent, size)) + [extent]


def _tiles(rows, cols, tile):
    """The cores, (row0, row1, col0, col1), tile rows after tile rows."""
    row_edges, col_edges = _edges(rows, tile[0]), _edges(cols, tile[1])
    return [(r0, r1, c0, c1) for r0, r1 in zip(row_edges, row_edges[1:]) for c0, c1 in zip(col_edges, col_edges[1:])]


def _window(core, halo, rows, cols):
    row0, row1, col0, col1 = core
    return (max(0, row0 - halo), min(rows, row1 + halo), max(0, col0 - halo), min(cols, col1 + halo))


def _windows(source, box):
    return (None, None) if source is None else source.window(box)


def _scan_scene(run, scene, mask, nodata, cores, threads=DEFAULTS.task_threads):
    """The whole scene's scan, one task a core."""
    calls = [(_scan_task, (*_windows(scene, core), *_windows(mask, core), nodata, core, threads)) for core in cores]
    return _combine_scans(run.gather(run.submit("scan", calls)))


def _combine_scans(scans):
    """The whole scene's scan from its cores' (an exact combination: counts
    and sums of integers, a maximum, a conjunction)."""
    return dict(pixels=sum(s["pixels"] for s in scans), inside=sum(s["inside"] for s in scans),
                finite=all(s["finite"] for s in scans), largest=max((s["largest"] for s in scans), default=0.0),
                row_sum=sum(s["row_sum"] for s in scans), col_sum=sum(s["col_sum"] for s in scans))


class _Run:
    """The tasks of one call, under keys of their own, cancelled together
    when the call fails."""

    def __init__(self, client, progress=None):
        self.client = client
        self.progress = progress
        self.token = uuid.uuid4().hex
        self.batches = 0
        self.futures = []

    def submit(self, stage, calls):
        """One task per (function, args) of calls, as a future each; an
        argument may be a Dask array (computed where the task runs) or a
        future."""
        import dask
        self.batches += 1
        self.stage = "cluster" if stage == "summary" else stage
        name = f"tavlin-tiled-{stage}-{self.token}-{self.batches}"
        tasks = [dask.delayed(function, pure=True, traverse=False)(*args, dask_key_name=f"{name}-{i}")
                 for i, (function, args) in enumerate(calls)]
        futures = self.client.compute(tasks)
        self.futures.extend(futures)
        return futures

    def gather(self, futures):
        """The futures' results; with a progress callable, the tasks of the
        batch last submitted reported as each ends, progress(stage, done,
        total)."""
        if self.progress is not None and futures:
            import distributed
            stage, total = self.stage, len(futures)
            self.progress(stage, 0, total)
            for done, _ in enumerate(distributed.as_completed(futures), 1):
                self.progress(stage, done, total)
        try:
            return self.client.gather(futures)
        except Exception as error:
            # Dask's word for a task whose workers died under it (by default
            # after three): in this call, nearly always a window past a
            # worker's memory limit, which the nanny ends.
            if type(error).__name__ != "KilledWorker":
                raise
            raise MemoryError(f"a tile's task ended the workers that ran it ({_first_line(error)}): most often its "
                              "window (the tile and its halo) did not fit in a worker's memory limit; give a "
                              "smaller tile= or workers with a larger memory_limit") from error

    def cancel(self):
        # A client that lost its scheduler has had its tasks cancelled by
        # Dask already, and would only wait to reconnect.
        if self.futures and self.client.status == "running":
            self.client.cancel(self.futures)
        self.futures = []


def superpixels_tiled(client, source, n_segments, *, tile=None, out=None, drift_cap=None, distance=DEFAULTS.distance,
                      spatial_weight=None, connectivity=DEFAULTS.connectivity, normalize=DEFAULTS.normalize,
                      nonpositive=DEFAULTS.nonpositive, threads=DEFAULTS.task_threads, mask=None, nodata=None,
                      band_dim=None, progress=None, grid=DEFAULTS.grid, mode="tiles"):
    """Superpixels of one large scene, tile by tile on a Dask cluster, with
    the bits of :func:`tavlin.superpixels` on the whole scene.

    The scene is cut into tiles; each task reads one window (a tile and a
    halo around it, clipped to the scene), so that no worker and not the
    client ever holds the whole scene. The labels, the count and the seeds
    are those of ``tavlin.superpixels(scene, n_segments, **options)``, to
    the bit, for every distance, with the connectivity pass on or off and
    with masks and no-data values; a scene beyond that call's limit of
    2147483647 values is segmented by the same rules with 64-bit indices.

    Parameters
    ----------
    client : distributed.Client
        The cluster's client. Every worker must read the scene's files (and
        write ``out``) under the same paths as the client.
    source : path or array
        The path of a ``.npy`` file (read memory-mapped on the workers), of
        a raster or variable the ``tavlin`` command reads (GDAL rasters,
        NetCDF/HDF5 variables as FILE:VARIABLE, MATLAB v7.3 files; read in
        windows; the bands the command reads without ``--bands``, every band
        but those the file marks bad, as stored, without the file's fill
        values or scale: give ``nodata=`` or ``mask=``), or a Dask array of rows x
        cols x bands (or rows x cols); a numpy array is taken too, for
        scenes that fit in memory (it travels to the cluster whole; a
        ``numpy.ma.MaskedArray`` keeps its masked pixels out, as for
        :func:`tavlin.superpixels`). A Zarr store (``store.zarr``, or
        ``store.zarr:VARIABLE`` for a variable of an xarray store) is read in
        windows as the ``tavlin`` command reads it. An ``xarray.DataArray``
        goes in by its Dask chunks (or its values), bands found as for
        :func:`tavlin.superpixels` (``band_dim``).
    n_segments : int
        As for :func:`tavlin.superpixels`.
    tile : int or (int, int) or "auto", optional
        The rows and cols of a tile's core (one number for both). The
        windows read are larger by the halo on every side. None or "auto"
        (default): the largest square tile whose window (halo included), in
        the scene's own type with 48 bytes more a pixel for the engine's
        scratch and the task's outputs, fits in half the memory limit of
        the workers (the smallest limit over a worker's threads, as each
        thread runs a task); 1024 when a worker has no memory limit.
        ``info["tile_choice"]`` says what was chosen and why.
    out : path, optional
        A Zarr store (a path ending ``.zarr``: an int64 rows x cols array of
        one chunk a tile, with dimensions ``y``, ``x`` for xarray and
        attributes that say what made it; made under a temporary name and
        renamed to ``out`` when complete, as below), or a ``.npy`` file the
        labels are written to (int64, rows x cols): the
        workers write their cores into one file the client creates under a
        temporary name beside it, renamed to ``out`` once every tile has
        been written; a failing call leaves no file behind (and an existing
        ``out`` as it was). None (default) returns the labels as a Dask
        array whose blocks are on the cluster.
    drift_cap : int, optional
        How far (in pixels, along rows or cols) a seed may move from its
        grid position before a tile's halo no longer suffices; default two
        grid steps S. The halo is 29 S + 2 (D_1 + ... + D_8) + D_9 pixels, D_j =
        min(D, j S). A tile whose seeds drifted further runs again with the
        cap doubled (up to 9 S, which always holds); the result does not
        depend on it, only the time.
    distance, spatial_weight, connectivity, normalize, nonpositive, mask, nodata, grid
        As for :func:`tavlin.superpixels`, with the same checks and
        messages. ``mask`` may also be a Dask array or the path of a
        ``.npy`` file (nonzero inside, read in windows).
    threads : int or None, optional
        Engine threads per task; default 1 (a worker runs one task a core).
    progress : callable, optional
        Called on the client as ``progress(stage, done, total)`` as the
        tiles' tasks end: stage ``"scan"``, ``"cluster"``, ``"write"`` (or
        ``"fallback"``), done of total tiles; and ``("merge", 0, 1)`` as the
        client joins the tiles' pieces.
    mode : "tiles" or "stripes", optional
        "tiles" (default): the tiles and halos above. "stripes": stripes of
        all the scene's rows (a range of cols each), one a worker thread
        (narrower where a worker's memory limit needs it), each read once
        and held by its worker for the whole call, exact without a halo:
        the seeds' running sums are handed from stripe to stripe in the
        whole-scene call's order of additions; takes no ``tile``, and is
        refused where a stripe of one col does not fit a worker.
        ``info["mode"]`` and ``info["mode_reason"]`` say which ran and why;
        the striped mode adds ``stripes``, ``chain_depth`` (per iteration,
        the most stripes one seed's pixels spanned), ``evaluations``,
        ``pixels_read`` and ``scene_pixels``.

    Returns
    -------
    labels : dask.array.Array, numpy.memmap or zarr.Array
        rows x cols int64 labels as :func:`tavlin.superpixels` gives them:
        a Dask array of one block a tile, or with ``out`` the file,
        memory-mapped read-only (the Zarr array, opened read-only). For an
        ``xarray.DataArray`` source, a DataArray over its spatial
        dimensions, with their coordinates, CRS and what made it.
    seeds : numpy.ndarray
        ``count x 2`` float64 (row, col), as ``info.seeds`` of
        :func:`tavlin.superpixels` (NaN rows beyond the seed count).
    info : dict
        ``count``, ``distance``, ``distance_kind``, ``spatial_weight``,
        ``connectivity``, ``normalize``, ``nonpositive``, ``scale``,
        ``floored_values``, ``requested_n_segments``, ``n_segments`` as in
        :class:`tavlin.SuperpixelInfo`; ``inside`` (pixels inside the mask),
        ``grid_step``, ``tile`` (rows, cols), ``tile_choice`` (a dict:
        ``bound`` is "given" for a tile given, else what limited the tile
        chosen: "memory", "values" (the engine's limit a window), "scene"
        (one window holds the scene) or "no memory limit"; with
        ``memory_limit``, ``tasks`` (a worker's threads), ``share``,
        ``budget`` (bytes a task may take), ``pixel_bytes``, ``halo``,
        ``window`` and ``window_bytes`` of the chosen tile's largest
        window), ``tiles``, ``halo`` (of the
        first run), ``drift_cap`` (of the first run), ``tiles_rerun`` (how
        many tiles ran again), ``largest_drift_cap`` (the largest cap a
        tile needed) and ``largest_halo`` (its halo); ``provenance``, the
        record of :class:`tavlin.SuperpixelInfo`'s ``provenance`` with the
        ``tile`` used among its options, its input and labels hashes those
        of the whole-scene call on the same values (a mask given is named,
        not hashed).

    Raises
    ------
    TypeError, ValueError
        As :func:`tavlin.superpixels` for its options and the scene's
        values (checked over the whole scene before any clustering);
        ``tile`` or ``drift_cap`` out of range; a window beyond the engine's
        limit of 2147483647 values (choose a smaller tile).
    TileReadError
        An ``OSError``: a window of the scene or mask file could not be read
        (the message names the file and the window). No ``out`` file is
        left behind.

    Example
    -------
    >>> labels, seeds, info = tavlin.superpixels_tiled(client, "scene.npy", 20000,
    ...                                                out="labels.npy")  # doctest: +SKIP
    """
    if _xarray.is_data_array(source):
        return _xarray.superpixels_tiled(superpixels_tiled, client, source, n_segments, band_dim=band_dim, mask=mask,
                                         out=out, nodata=nodata, tile=tile, drift_cap=drift_cap, distance=distance,
                                         spatial_weight=spatial_weight, connectivity=connectivity,
                                         normalize=normalize, nonpositive=nonpositive, threads=threads,
                                         progress=progress, grid=grid, mode=mode)
    try:
        for module in ("dask", "distributed"):
            importlib.import_module(module)
    except ImportError as error:
        raise ImportError("tavlin.superpixels_tiled needs Dask and its distributed scheduler (Debian packages "
                          "python3-dask and python3-distributed; pip install dask distributed)") from error
    # The checks tavlin.superpixels makes, and the tiled call's own.
    scene = _scene_source(source)
    if len(scene.shape) not in (2, 3):
        raise InvalidArgumentError(_options.message("cube"))
    if scene.dtype.kind not in "biuf":
        raise ArgumentTypeError(_options.message("cube"))
    rows, cols = int(scene.shape[0]), int(scene.shape[1])
    bands = int(scene.shape[2]) if len(scene.shape) == 3 else 1
    settings = _options.check_options(n_segments, distance=distance, spatial_weight=spatial_weight,
                                      connectivity=connectivity, normalize=normalize, nonpositive=nonpositive,
                                      threads=threads, nodata=nodata, grid=grid)
    auto_tile = tile is None or (isinstance(tile, str) and tile == "auto")
    tile_shape = None if auto_tile else _options.check_tile(tile, rows, cols)
    mask_source = _mask_source(mask, rows, cols)
    if scene.inside is not None:  # a masked array's mask, combined with mask=
        mask_source = _combined_mask(mask_source, scene.inside)
    drift_cap = _options.check_drift_cap(drift_cap)
    if not isinstance(mode, str) or mode not in ("stripes", "tiles"):
        raise InvalidArgumentError('mode must be "tiles" or "stripes".')
    if mode == "stripes" and tile is not None:
        raise InvalidArgumentError('mode="stripes" cuts the scene into stripes of its own: it takes no tile=.')
    if out is not None and not _is_path(out):
        raise ArgumentTypeError("out must be None or the path of a .npy file or of a Zarr store (.zarr).")
    if out is not None:
        _check_out_is_no_input(os.fsdecode(out), [source, mask])
    settings.warn_one_band(bands, stacklevel=2)

    run = _Run(client, _options.check_progress(progress, stages=True))
    target = None
    try:
        target = None if out is None else _output(os.fsdecode(out), rows, cols, tile_shape)
        for source in (scene, mask_source):
            if source is not None:
                source.share(client)
        hashing = _start_scene_digest(client, scene)  # a file's hash on a worker, alongside the tiles
        labels, seeds, info = _segment(run, scene, mask_source, settings, rows, cols, bands, tile_shape, drift_cap,
                                       target, mode)
        if target is not None:
            target.commit()
    except BaseException:
        try:
            run.cancel()
        finally:
            if target is not None:
                target.discard()
        raise
    info.update(settings.used(bands))
    info["spatial_weight"] = info.pop("_weight", info["spatial_weight"])  # a fitted weight: the one used
    if isinstance(target, _OutputFile):
        labels = np.load(target.path, mmap_mode="r", allow_pickle=False)
    elif target is not None:  # a Zarr store
        target.describe(_xarray.provenance("tavlin.superpixels_tiled", {k: info[k] for k in sorted(info)},
                                           dict(nodata=nodata, mask=mask is not None)))
        labels = target.opened()
    options = dict(settings.used(bands), n_segments=info["n_segments"], threads=settings.threads or None,
                   nodata=settings.nodata, tile=[int(n) for n in info["tile"]])
    info["provenance"] = _provenance.call_record(
        "tavlin.superpixels_tiled", options, scene.shape, scene.dtype, _scene_digest(client, hashing, scene),
        _strips_digest(client, labels, rows, np.int32), None if mask is None else "not hashed by the tiled call")
    return labels, seeds, info


def _digest_task(files, rows):
    """The SHA-256 of a file's values, read a strip of rows at a time."""
    import hashlib
    hasher = hashlib.sha256()
    cols = files.shape[1]
    step = _strip_rows(files.shape, files.dtype)
    for start in range(0, rows, step):
        _provenance.update(hasher, files.read(start, min(rows, start + step), 0, cols))
    return hasher.hexdigest()


def _strip_rows(shape, dtype, budget=32 << 20):
    row = int(np.prod(shape[1:], dtype=np.int64)) * np.dtype(dtype).itemsize
    return max(1, budget // max(row, 1))


def _start_scene_digest(client, scene):
    """A future of a file scene's hash (None for an array)."""
    if scene.files is None:
        return None
    return client.submit(_digest_task, scene.files, int(scene.shape[0]), pure=False)


def _scene_digest(client, hashing, scene):
    """The SHA-256 of the scene's values, as tavlin.superpixels hashes its
    cube: from the worker for a file, else from the array a strip at a
    time (a Dask array's strips computed in turn)."""
    if hashing is not None:
        return hashing.result()
    return _strips_digest(client, scene.numpy if scene.numpy is not None else scene.array, int(scene.shape[0]))


def _strips_digest(client, array, rows, dtype=None):
    """The SHA-256 of rows x ... values (numpy, memory-mapped, Zarr or Dask,
    computed by client), a strip of rows at a time."""
    import hashlib
    if isinstance(array, np.ndarray):
        return _provenance.digest(array, dtype)
    hasher = hashlib.sha256()
    step = _strip_rows(array.shape, dtype or array.dtype)
    for start in range(0, rows, step):
        strip = array[start:start + step]
        if _is_dask_collection(strip):
            strip = client.compute(strip).result()
        _provenance.update(hasher, np.asarray(strip), dtype)
    return hasher.hexdigest()


def _output(path, rows, cols, tile):
    """out's target: a .npy file, or a Zarr store (one chunk a tile)."""
    from . import _zarr_output
    if _zarr_output.is_zarr_path(path):
        return _zarr_output.ZarrOutput(path, rows, cols, tile)
    return _OutputFile(path, rows, cols)


def _check_out_is_no_input(out, inputs):
    """Refuses an out that names a file the call reads (the scene or the
    mask, by any name: the same device and inode, or the same resolved path)."""
    from ._raster_read import input_files

    def identities(path):
        found = {("path", os.path.realpath(path))}
        try:
            status = os.stat(path)
        except OSError:
            return found
        return found | {("inode", status.st_dev, status.st_ino)}

    target = identities(out)
    for given in inputs:
        if not _is_path(given):
            continue
        for path in input_files(os.fsdecode(given)):
            if target & identities(path):
                raise ValueError(f"out names a file the call reads ({path}): the labels would replace it; choose "
                                 "another path for out.")


class _OutputFile:
    """The .npy file of the labels, made under a temporary name in the same
    folder (so that the rename stays on one file system) and renamed only
    when every tile is in."""

    def __init__(self, path, rows, cols):
        if not path.lower().endswith(".npy"):
            raise InvalidArgumentError(f"out must be the path of a .npy file (ending .npy) or of a Zarr store "
                                       f"(ending .zarr): {path}")
        folder, name = os.path.split(os.path.abspath(path))
        if not os.path.isdir(folder):
            raise FileNotFoundError(f"out: the folder {folder} does not exist")
        self.path = path
        self.partial = os.path.join(folder, f".{name}.{uuid.uuid4().hex}.partial")
        self.made = False
        self.rows, self.cols = rows, cols

    def create(self):
        # A sparse file of the right size (little-endian int64, C order);
        # the workers fill it.
        array = np.lib.format.open_memmap(self.partial, mode="w+", dtype="<i8", shape=(self.rows, self.cols))
        self.made = True
        offset = array.offset
        del array
        self.task_target = (self.partial, offset, self.cols)

    def discard(self):
        if self.made:
            try:
                os.remove(self.partial)
            except FileNotFoundError:
                pass
            self.made = False

    def commit(self):
        os.replace(self.partial, self.path)
        self.made = False


def _segment(run, scene, mask, settings, rows, cols, bands, tile, drift_cap, target, mode="tiles"):
    # mode="stripes": stripes of all the scene's rows, unless a stripe of one
    # col does not fit a worker (tavlin._tiled_stripes).
    if mode == "stripes":
        from . import _tiled_stripes
        stripes, why = _tiled_stripes.stripe_count(run.client, scene, bands, rows, cols)
        if stripes is None:
            raise InvalidArgumentError(f'mode="stripes": {why}; give mode="tiles" and a tile= that fits.')
        if rows * cols > 0:
            return _tiled_stripes.segment(run, scene, mask, settings, rows, cols, bands, stripes, target, why)
    labels, seeds, info = _segment_tiles(run, scene, mask, settings, rows, cols, bands, tile, drift_cap, target)
    info.update(mode="tiles", mode_reason="tile= given" if tile is not None else 'mode="tiles"')
    return labels, seeds, info


def _segment_tiles(run, scene, mask, settings, rows, cols, bands, tile, drift_cap, target):
    nodata, threads, connectivity = settings.nodata, settings.threads, settings.connectivity
    count = settings.n_segments(rows * cols)
    auto = tile is None
    if auto:  # the scan reads the cores alone: its tile is the one without a halo
        tile, choice = _auto_tile(run.client, scene, bands, 0, rows, cols)
    else:
        choice = dict(bound="given", tile=tile)
    cores = _tiles(rows, cols, tile)
    windows = _windows
    if not cores:  # no pixel: nothing to segment
        info = dict(inside=0, tile=tile, tiles=0, n_segments=count, scale=1.0, grid_step=0, halo=0,
                    drift_cap=0 if drift_cap is None else drift_cap, tiles_rerun=0, largest_drift_cap=0, largest_halo=0,
                    floored_values=0, count=0, tile_choice=choice)
        if target is not None:
            target.create()
            return None, np.zeros((0, 2)), info
        import dask.array as da
        return da.zeros((rows, cols), dtype=np.int64), np.zeros((0, 2)), info

    # 1. The scan, combined.
    scan = _scan_scene(run, scene, mask, nodata, cores, threads)
    if not scan["finite"]:
        raise NotFiniteError()
    inside = scan["inside"]
    scan.update(rows=rows, cols=cols)
    info = dict(inside=inside, tile=tile, tiles=len(cores), n_segments=min(count, inside) if inside > 0 else count,
                tile_choice=choice)

    # 2. The plan of the whole scene (which refuses values too large for the
    # distance sums, as the whole-scene call does).
    plan = _tavlin._scene_plan(rows, cols, bands, count, settings.distance_kind, settings.weight(bands),
                               settings.normalize, settings.floor_nonpositive, scan["largest"], inside,
                               count_grid=settings.count_grid)
    if settings.spatial_weight is None and inside > 0:
        # The weight fitted to the scene, as the whole-scene call fits it:
        # each core's histogram of the distances of the pairs that start in
        # it (its window one pixel longer each way), added on the client.
        [shared] = run.client.scatter([plan], broadcast=True, hash=False)
        calls = []
        for core in cores:
            window = (core[0], min(rows, core[1] + 1), core[2], min(cols, core[3] + 1))
            calls.append((_weight_task, (*windows(scene, window), *windows(mask, window), nodata, window, core,
                                         shared, threads)))
        counts = np.sum(run.gather(run.submit("weight", calls)), axis=0, dtype=np.int64)
        weight = info["_weight"] = _tavlin._fitted_weight(plan, counts)
        plan = _tavlin._scene_plan(rows, cols, bands, count, settings.distance_kind, weight, settings.normalize,
                                   settings.floor_nonpositive, scan["largest"], inside, count_grid=settings.count_grid)
    step = int(plan["grid_step"])
    cap = _drift_cap(drift_cap, step)
    info.update(scale=float(plan["scale"]), grid_step=step, drift_cap=cap)
    if target is not None:
        target.create()
    if plan["fallback"] or inside == 0:
        info["halo"] = 0
        return _whole_image(run, scene, mask, nodata, cores, scan, target, info)
    info["halo"] = int(_tavlin._halo(step, cap))
    if auto:  # the clustering's tile: its window, halo included, fits
        tile, info["tile_choice"] = _auto_tile(run.client, scene, bands, info["halo"], rows, cols)
        cores = _tiles(rows, cols, tile)
        info.update(tile=tile, tiles=len(cores))
    # The plan holds every grid seed: it travels to each worker once.
    [shared_plan] = run.client.scatter([plan], broadcast=True, hash=False)

    # 3. The clustering, tiles whose seeds drifted too far run again.
    caps = [cap] * len(cores)
    results = [None] * len(cores)
    summaries = [None] * len(cores)
    pending = list(range(len(cores)))
    rerun = set()
    while pending:
        calls = []
        for t in pending:
            window = _window(cores[t], int(_tavlin._halo(step, caps[t])), rows, cols)
            _check_window(window, bands)
            calls.append((_cluster_task, (*windows(scene, window), *windows(mask, window), nodata, window, cores[t],
                                          (rows, cols), shared_plan, caps[t], threads, connectivity)))
        futures = run.submit("cluster", calls)
        small = run.gather(run.submit("summary", [(_summary, (f,)) for f in futures]))
        failed = []
        for t, future, summary in zip(pending, futures, small):
            if summary["drift_ok"]:
                results[t], summaries[t] = future, summary
                continue
            # No seed moves further than the iterations' reach, 9 grid steps
            # before the last: a cap of that always holds.
            if caps[t] >= _REACH * step:
                raise EngineError(f"tile {t}: the drift check failed with a drift cap of {caps[t]} pixels, "
                                   f"beyond the reach of the iterations at a grid step of {step}")
            caps[t] = min(2 * caps[t], _REACH * step)
            rerun.add(t)
            failed.append(t)
        pending = failed
    info.update(tiles_rerun=len(rerun), largest_drift_cap=max(caps), largest_halo=int(_tavlin._halo(step, max(caps))))
    info["floored_values"] = sum(s["floored"] for s in summaries)

    # The seeds: every tile's, in grid order.
    grid = np.concatenate([s["seeds"] for s in summaries])
    order = np.argsort(grid, kind="stable")
    kept = grid[order]
    seed_rows = np.concatenate([s["seed_row"] for s in summaries])[order]
    seed_cols = np.concatenate([s["seed_col"] for s in summaries])[order]
    n = kept.size
    if n == 0:
        return _whole_image(run, scene, mask, nodata, cores, scan, target, info)

    # 4. The connectivity pass over the pieces.
    if connectivity:
        if run.progress is not None:
            run.progress("merge", 0, 1)
        finals, label_count, merged_inside = _tiles_merge.merge_pieces([s["pieces"] for s in summaries], rows, cols, n)
        if merged_inside != inside:
            raise EngineError(f"the pieces hold {merged_inside} pixels inside, the scan found {inside}")
        tables = [np.asarray(final, dtype=np.int64) + 1 for final in finals]
    else:
        label_count = n
        shared = run.client.scatter(kept, broadcast=False, hash=False)
        tables = [shared] * len(cores)
    # One row a label: seed i's position, NaN beyond the seeds (the pass may
    # also leave fewer labels than seeds, which drops the last seeds' rows).
    seeds = np.full((label_count, 2), np.nan)
    shown = min(label_count, n)
    seeds[:shown, 0] = seed_rows[:shown]
    seeds[:shown, 1] = seed_cols[:shown]
    info["count"] = label_count

    # 5. The labels.
    out = None if target is None else target.task_target
    written = run.submit("write", [(_relabel_task, (results[t], connectivity, tables[t], out, cores[t]))
                                   for t in range(len(cores))])
    return _finish(run, written, cores, target), seeds, info


def _check_window(window, bands):
    row0, row1, col0, col1 = window
    if (row1 - row0) * (col1 - col0) * max(bands, 1) > _options.LARGEST:  # the engine's limit for one call
        raise InvalidArgumentError(f"A window of rows {row0} to {row1 - 1} and cols {col0} to {col1 - 1} holds more "
                                   "than 2147483647 values, the engine's limit for one call: choose a smaller tile.")


def _whole_image(run, scene, mask, nodata, cores, scan, target, info):
    """The result when no seed is placed inside the mask: one superpixel of
    every pixel inside, its seed at their centre (none when no pixel is
    inside)."""
    # With a mask (or a no-data value) the centre is the mean of the
    # positions inside, else the middle of the scene.
    masked = mask is not None or nodata is not None
    label_count, row, col = _tiles_merge.whole_image_fallback([(scan["inside"], scan["row_sum"], scan["col_sum"])],
                                                              scan["rows"], scan["cols"], masked)
    seeds = np.array([[row, col]]) if label_count else np.zeros((0, 2))
    info.update(count=seeds.shape[0], tiles_rerun=0, largest_drift_cap=info["drift_cap"], largest_halo=0)
    info.setdefault("floored_values", 0)
    out = None if target is None else target.task_target
    windows = _windows
    written = run.submit("fallback", [(_fallback_task, (*windows(scene, core), *windows(mask, core), nodata, out, core))
                                      for core in cores])
    return _finish(run, written, cores, target), seeds, info


def _finish(run, written, cores, target):
    """The labels: the file's tasks waited for, or the blocks as a Dask array."""
    if target is not None:
        run.gather(written)
        return None
    import dask.array as da
    blocks = [da.from_delayed(future, shape=(core[1] - core[0], core[3] - core[2]), dtype=np.int64)
              for future, core in zip(written, cores)]
    row_edges = sorted({core[0] for core in cores})
    per_row = len(cores) // len(row_edges)
    return da.block([blocks[i * per_row:(i + 1) * per_row] for i in range(len(row_edges))])
