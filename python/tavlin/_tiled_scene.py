"""``tavlin segment --tile``: one scene segmented tile by tile on a Dask
cluster (tavlin.superpixels_tiled), read by the same rules as the
whole-scene path (band selection, bad bands, fill values, scale, masks) and
written to the same outputs, without the cube ever on one machine.

- The values reach the tiled call as windows (SceneWindows): each task reads
  its window of the selected bands from the file, scaled as read_scene
  scales; the pixels a fill value or the --mask keeps out come as windows
  too (InsideWindows), or as the one no-data value read_scene would give
  tavlin.superpixels.
- The labels come back as a .npy file the workers write; they are small
  (8 bytes a pixel) and are gathered on the client for the labels GeoTIFF
  and the polygons, which GDAL's polygonisation draws from them whole, so
  that a superpixel crossing tiles is one feature.
- The features: what depends on the labels alone (pixel counts, centroids,
  boxes, perimeters, the region graph) from the gathered labels; the mean
  spectra from per-tile sums, one task a tile reading its core's values, the
  tiles' sums added on the client in tile order (see _band_sums).
- The quick look reads its three bands alone.
"""

import os

import numpy as np

from . import _tiled
from ._errors import NotFiniteError
from ._progress import expect, report, tiled_costs
from ._raster_read import SceneError, fill_rule, read_mask, read_window, scene_info, select_bands, split_input

class SceneWindows(_tiled._FileWindows):
    """Windows of the selected bands of a scene, as read_scene gives them:
    as stored, or scaled (float64) with apply_scale."""

    def __init__(self, info, numbers, apply_scale):
        self.text = info.path
        self.info = info
        self.numbers = tuple(numbers)
        self.apply_scale = apply_scale
        self.shape = (info.rows, info.cols, len(self.numbers))
        self.dtype = np.dtype(np.float64) if apply_scale else np.dtype(info.dtype)
        self.scale = np.array([info.scale[n - 1] for n in self.numbers])
        self.offset = np.array([info.offset[n - 1] for n in self.numbers])

    def read_bands(self, row0, row1, col0, col1, picked=None):
        """The window of the bands picked (0-based among the selected, all
        by default), scaled as read_scene scales."""
        numbers = self.numbers if picked is None else tuple(self.numbers[i] for i in picked)
        values = read_window(self.info, row0, row1, col0, col1, numbers)
        if self.apply_scale:
            which = slice(None) if picked is None else list(picked)
            values = values * self.scale[which] + self.offset[which]
        return values

    def read(self, row0, row1, col0, col1):
        try:
            return self.read_bands(row0, row1, col0, col1)
        except Exception as error:
            raise _tiled.TileReadError(f"{self.text}: rows {row0} to {row1 - 1}, cols {col0} to {col1 - 1} cannot "
                                       f"be read ({_tiled._first_line(error)})") from None


class InsideWindows(_tiled._FileWindows):
    """Windows of the pixels inside (bool), by read_scene's rules: the
    --mask file's nonzero pixels, less those where every selected band that
    has a fill value holds it (read from the raw values of those bands)."""

    def __init__(self, info, mask_path, filled):
        self.text = info.path if mask_path is None else mask_path
        self.info = info
        self.mask_path = mask_path
        self.filled = tuple(filled)  # (band number, fill value) pairs
        self.shape = (info.rows, info.cols)
        self.dtype = np.dtype(bool)

    def read(self, row0, row1, col0, col1):
        from ._raster_read import _equal_fill
        try:
            inside = np.ones((row1 - row0, col1 - col0), dtype=bool)
            if self.mask_path is not None:
                inside &= _mask_window(self.mask_path, row0, row1, col0, col1) != 0
            if self.filled:
                raw = read_window(self.info, row0, row1, col0, col1, tuple(n for n, _ in self.filled))
                outside = np.ones(inside.shape, dtype=bool)
                for i, (_, value) in enumerate(self.filled):
                    outside &= _equal_fill(raw[:, :, i], value)
                inside &= ~outside
            return inside
        except Exception as error:
            raise _tiled.TileReadError(f"{self.text}: rows {row0} to {row1 - 1}, cols {col0} to {col1 - 1} cannot "
                                       f"be read ({_tiled._first_line(error)})") from None


def _mask_window(path, row0, row1, col0, col1):
    source, _ = split_input(path)
    if source.lower().endswith(".npy"):
        mask = np.load(source, mmap_mode="r", allow_pickle=False)
        mask = mask[:, :, 0] if mask.ndim == 3 else mask
        return np.asarray(mask[row0:row1, col0:col1])
    import rasterio
    from rasterio.windows import Window
    with rasterio.open(source) as dataset:
        return dataset.read(1, window=Window(col0, row0, col1 - col0, row1 - row0))


# ---------------------------------------------------------------------------
# --tile auto

def _gib(value):
    return f"{value / 2**30:.2f} GiB"


def _tile_choice(choice):
    """The words of the tiled call's tile_choice, for --tile auto."""
    tile = max(choice["tile"])
    if choice.get("memory_limit") is None:
        return f"{tile} (the workers state no memory limit)"
    rows, cols = choice["window"]
    return (f"{tile} (windows up to {rows} x {cols}, about {_gib(choice['window_bytes'])} of the workers' "
            f"{_gib(choice['memory_limit'])} over {choice['tasks']} task(s), a share of {choice['share']:g})")


# ---------------------------------------------------------------------------
# The features of tiled labels

def _band_sums(windows, labels_path, core):
    """The labels of a core present in it, and each one's sum of every
    selected band over its pixels of the core (float64; the pixels in
    raster order)."""
    row0, row1, col0, col1 = core
    labels = np.load(labels_path, mmap_mode="r", allow_pickle=False)[row0:row1, col0:col1].ravel()
    present, inverse = np.unique(labels, return_inverse=True)
    values = windows.read(row0, row1, col0, col1)
    sums = np.empty((present.size, values.shape[2]), dtype=np.float64)
    for band in range(values.shape[2]):
        sums[:, band] = np.bincount(inverse, weights=values[:, :, band].ravel().astype(np.float64),
                                    minlength=present.size)
    return present, sums


def tiled_features(client, windows, labels, labels_path, cores, progress=None):
    """tavlin.features(cube, labels) of the scene the windows read, with the
    cube read a core at a time on the cluster. The label-only features are
    those of tavlin.features over the labels; the means are the sums of the
    cores added in core order, divided by the pixel count. A superpixel's
    sum is thus taken core by core, not in raster order over the whole
    scene: for values that are whole numbers (integer types, not scaled)
    every partial sum is exact and so are the means; otherwise they may
    differ from the whole scene's in the last bits (see docs/command-line.md)."""
    import dataclasses

    import distributed

    from ._features import features
    rows, cols = labels.shape
    feats = features(np.zeros((rows, cols, 0), dtype=np.uint8), labels)
    bands = windows.shape[2]
    futures = [client.submit(_band_sums, windows, labels_path, core, pure=False) for core in cores]
    report(progress, "features", 0, len(cores))
    for done, _ in enumerate(distributed.as_completed(futures), 1):
        report(progress, "features", done, len(cores))
    totals = np.zeros((feats.count + 1, bands), dtype=np.float64)
    for future in futures:  # in core order
        present, sums = future.result()
        totals[present] += sums
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = totals[1:] / feats.pixel_count.astype(np.float64)[:, None]
    return dataclasses.replace(feats, mean=mean)


class _Bands:
    """The selected bands of a scene as the quick look indexes them,
    cube[:, :, [bands]]: only the bands asked for are read."""

    def __init__(self, windows):
        self.windows = windows
        self.shape = windows.shape

    def __getitem__(self, index):
        rows, cols, picked = index
        if rows != slice(None) or cols != slice(None):
            raise IndexError("only whole bands are read")
        return self.windows.read_bands(0, self.shape[0], 0, self.shape[1], [int(b) for b in picked])


# ---------------------------------------------------------------------------
# One scene

def segment_tiled(text, options, targets, client, progress=None, message=None):
    """segment_file's work for one scene, the segmentation and the features
    on the cluster; returns its SceneResult."""
    from ._batch import SceneResult
    from ._raster_write import write_features, write_labels, write_polygons, write_quicklook
    from ._raster_read import Scene

    info = scene_info(text, options.axes, options.reading)
    numbers = select_bands(info, options.bands)
    if options.mask is not None:
        read_mask(options.mask, info.rows, info.cols, info.rules)  # its checks, once, before any task
    one_fill, filled = fill_rule(info, numbers, options.nodata, options.apply_scale)
    windows = SceneWindows(info, numbers, options.apply_scale)
    expect(progress, tiled_costs(info.rows, info.cols, len(numbers), windows.dtype.itemsize, options.n_segments,
                                 connectivity=options.connectivity, polygons=options.polygons,
                                 features=options.features, quicklook=options.quicklook))
    inside = InsideWindows(info, options.mask, filled) if options.mask is not None or filled else None
    tile = options.tile  # "auto": the tiled call chooses it from the workers' memory limits
    labels_path = targets["labels"] + ".npy"
    try:
        labels_file, _, tiled_info = _tiled.superpixels_tiled(
            client, windows, options.n_segments, tile=tile, out=labels_path, distance=options.distance,
            spatial_weight=options.spatial_weight, connectivity=options.connectivity, threads=options.threads or 1,
            mask=inside, nodata=one_fill, progress=progress)
    except NotFiniteError:
        raise SceneError(f"{text}: NaN or Inf among the values read; give the fill value with --nodata (e.g. "
                         "--nodata nan) or a --mask") from None
    except ValueError as error:
        raise SceneError(f"{text}: {error}") from None
    except _tiled.TileReadError as error:
        raise SceneError(str(error)) from None
    if tile == "auto" and message is not None:
        message(f"tavlin: {text}: --tile auto: {_tile_choice(tiled_info['tile_choice'])}")
    try:
        labels = np.asarray(labels_file)
        warnings = []
        if info.crs is None:
            warnings.append(f"{text}: no CRS: the labels are written without georeferencing")
        write_labels(targets["labels"], labels, info, progress=progress, cog=options.cog)
        used = tiled_info["provenance"]
        digests = {"labels": used["outputs"]["labels"]["sha256"]}
        scene = Scene(info=info, cube=None, band_numbers=numbers,
                      wavelengths=None if info.wavelengths is None else tuple(info.wavelengths[n - 1] for n in numbers),
                      nodata=one_fill, mask=None)
        if options.polygons or options.features:
            cores = _tiled._tiles(info.rows, info.cols, tuple(tiled_info["tile"]))
            feats = tiled_features(client, windows, labels, labels_path, cores, progress)
            if options.polygons:
                write_polygons(targets["polygons"], labels, feats, scene, progress=progress, digests=digests)
            if options.features:
                write_features(targets, labels, feats, scene, progress=progress, digests=digests)
        if options.quicklook:
            write_quicklook(targets["quicklook"], _Bands(windows), labels, scene.wavelengths, progress=progress,
                            size=options.quicklook_size, digests=digests)
        count = int(labels.max(initial=0))
    finally:
        del labels_file
        try:
            os.remove(labels_path)
        except FileNotFoundError:
            pass
    from ._provenance import scene_record
    return SceneResult(path=text, count=count, rows=info.rows, cols=info.cols, bands=len(numbers),
                       warnings=tuple(warnings),
                       record=scene_record(text, info, numbers, options, used, windows.dtype, digests))


def run_tiled(jobs, options, overwrite, progress, results, workers, scheduler):
    """The scenes of a --tile run, one after the other, each on the whole
    cluster (a local one of --workers processes, default up to 4, or
    --scheduler)."""
    from ._batch import _finish, _local_cluster
    from ._raster_read import require
    distributed = require("distributed")
    cluster = None
    client = None
    try:
        if scheduler is None:
            cluster = _local_cluster(distributed, workers or max(1, min(4, os.cpu_count() or 1)))
            client = distributed.Client(cluster)
        else:
            try:
                client = distributed.Client(scheduler, timeout=30)
            except Exception as error:
                raise SceneError(f"--scheduler {scheduler}: cannot connect ({error}); check the address") from None
        for job in jobs:
            source, text, _, targets, _ = job
            try:
                outcome = segment_tiled(source, options, targets, client, progress=progress.scene(text),
                                        message=None if progress.quiet else progress.message)
            except SceneError as error:
                outcome = error
            except (KeyboardInterrupt, MemoryError):
                raise
            except Exception as error:
                first = (str(error).strip().splitlines() or [type(error).__name__])[0]
                outcome = SceneError(f"{source}: {type(error).__name__}: {first}")
            _finish(job, outcome, overwrite, progress, results)
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
