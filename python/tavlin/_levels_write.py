"""The command's hierarchy output (``tavlin segment --levels``): the levels
of tavlin.hierarchy over a scene's superpixels, written as one GeoTIFF with
a band per level."""

import os

import numpy as np

from ._progress import report
from ._raster_write import _GdalErrors, _check_raster, _geotransform, _osgeo, scene_stem

SUFFIX = "_levels.tif"


def levels_name(text, out_dir):
    """The final path of a scene's levels."""
    return os.path.join(out_dir, scene_stem(text) + SUFFIX)


def write_levels(path, cube, labels, counts, info, distance, threads, progress=None, digests=None):
    """The hierarchy of labels over cube at the counts (strictly decreasing),
    band l + 1 of an int32 GeoTIFF (0 = no data) holding level l. A count at
    or above the superpixels the segmentation gave takes the superpixels
    themselves (renumbered in raster order): the segmentation's count is
    only approximately the one asked for. Written through GDAL as the labels
    are, read back and checked; ``progress("levels", done, levels + 1)``.
    Gives each level's region count; ``digests`` gets the levels' content
    hash under "levels"."""
    from ._hierarchy import hierarchy

    report(progress, "levels", 0, len(counts) + 1)
    regions = int(np.unique(labels[labels > 0]).size)
    if regions == 0:
        levels = np.zeros((len(counts),) + labels.shape, np.int32)
        found = [0] * len(counts)
    else:
        used = sorted({min(count, regions) for count in counts}, reverse=True)
        h = hierarchy(cube, labels, used, distance=distance, threads=threads)
        band_of = {count: index for index, count in enumerate(used)}
        picks = [band_of[min(count, regions)] for count in counts]
        levels = h.labels[picks]
        found = [int(h.counts[i]) for i in picks]
    report(progress, "levels", 1, len(counts) + 1)
    gdal = _osgeo()[0]
    rows, cols = labels.shape
    planes = np.ascontiguousarray(levels, dtype=np.int32)
    options = ["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "COMPRESS=DEFLATE", "PREDICTOR=2",
               "BIGTIFF=IF_SAFER"]
    with _GdalErrors(path) as errors:
        dataset = errors.check(gdal.GetDriverByName("GTiff").Create(path, cols, rows, len(counts), gdal.GDT_Int32,
                                                                    options))
        try:
            if info.transform is not None:
                errors.check(dataset.SetGeoTransform(_geotransform(info.transform)))
            if info.crs is not None:
                errors.check(dataset.SetProjection(info.crs))
            for band, (count, regions_found) in enumerate(zip(counts, found), start=1):
                target = dataset.GetRasterBand(band)
                errors.check(target.SetNoDataValue(0))
                target.SetDescription(f"level {band}: {regions_found} regions ({count} asked)")
                errors.check(target.WriteArray(planes[band - 1]))
                target = None
                report(progress, "levels", band + 1, len(counts) + 1)
            dataset.FlushCache()
            errors.check()
        finally:
            dataset = None  # closed here: what fails at close is collected too
        errors.check()
    _check_raster(path, np.moveaxis(planes, 0, -1))
    if digests is not None:
        from ._provenance import digest
        digests["levels"] = digest(planes)
    return found
