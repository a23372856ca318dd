"""The command's hierarchy output (``tavlin segment --levels``): the levels
of tavlin.hierarchy over a scene's superpixels, written as one GeoTIFF with
a band per level."""

import os

import numpy as np

from ._raster_write import _affine, _quiet_gdal, scene_stem

SUFFIX = "_levels.tif"


def levels_name(text, out_dir):
    """The final path of a scene's levels."""
    return os.path.join(out_dir, scene_stem(text) + SUFFIX)


def write_levels(path, cube, labels, counts, info, distance, threads):
    """The hierarchy of labels over cube at the counts (strictly decreasing),
    band l + 1 of an int32 GeoTIFF (0 = no data) holding level l. A count at
    or above the superpixels the segmentation gave takes the superpixels
    themselves (renumbered in raster order): the segmentation's count is
    only approximately the one asked for. Gives each level's region count."""
    from ._hierarchy import hierarchy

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
    rows, cols = labels.shape
    profile = dict(driver="GTiff", width=cols, height=rows, count=len(counts), dtype="int32", nodata=0,
                   compress="deflate", predictor=2, tiled=True, blockxsize=256, blockysize=256, BIGTIFF="IF_SAFER")
    if info.transform is not None:
        profile["transform"] = _affine(info.transform)
    if info.crs is not None:
        profile["crs"] = info.crs
    with _quiet_gdal() as rasterio:
        with rasterio.open(path, "w", **profile) as dataset:
            dataset.write(np.ascontiguousarray(levels, dtype=np.int32))
            for band, (count, regions_found) in enumerate(zip(counts, found), start=1):
                dataset.set_band_description(band, f"level {band}: {regions_found} regions ({count} asked)")
    return found
