"""The command's hierarchy outputs (``tavlin segment --levels``): the
levels of tavlin.hierarchy over a scene's superpixels, written as one
GeoTIFF with a band per level, and with --polygons as a GeoPackage with a
layer of polygons and a table of mean spectra per level."""

import os

import numpy as np

from ._progress import report
from ._raster_write import (WIDE_SPECTRA_BANDS, OutputError, _fields, _GdalErrors, _check_raster, _geotransform,
                            _multipolygon, _osgeo, band_columns, map_centroids, pixel_area, polygon_parts, scene_stem)

SUFFIX = "_levels.tif"
POLYGONS_SUFFIX = "_levels.gpkg"


def levels_name(text, out_dir):
    """The final path of a scene's levels."""
    return os.path.join(out_dir, scene_stem(text) + SUFFIX)


def level_polygons_name(text, out_dir):
    """The final path of a scene's levels as polygons."""
    return os.path.join(out_dir, scene_stem(text) + POLYGONS_SUFFIX)


def level_maps(cube, labels, counts, distance, threads):
    """The levels of the hierarchy of labels over cube at the counts
    (strictly decreasing), levels x rows x cols int32, with each level's
    region count and mean spectra (levels x their regions x bands, the
    hierarchy's exact sums over the pixel counts). A count at or above the
    superpixels the segmentation gave takes the superpixels themselves
    (renumbered in raster order): the segmentation's count is only
    approximately the one asked for."""
    from ._hierarchy import hierarchy

    regions = int(np.unique(labels[labels > 0]).size)
    bands = cube.shape[2] if cube.ndim == 3 else 1
    if regions == 0:
        return (np.zeros((len(counts),) + labels.shape, np.int32), [0] * len(counts),
                [np.zeros((0, bands))] * len(counts))
    used = sorted({min(count, regions) for count in counts}, reverse=True)
    h = hierarchy(cube, labels, used, distance=distance, threads=threads)
    band_of = {count: index for index, count in enumerate(used)}
    picks = [band_of[min(count, regions)] for count in counts]
    return h.labels[picks], [int(h.counts[i]) for i in picks], [h.mean[i] for i in picks]


def write_levels(path, cube, labels, counts, info, distance, threads, progress=None, polygons=None, scene=None):
    """The levels (level_maps) as band l + 1 of an int32 GeoTIFF (0 = no
    data) holding level l, written through GDAL as the labels are, read
    back and checked; ``progress("levels", done, levels + 1)``. With
    polygons (a path) and scene, also the GeoPackage of
    write_level_polygons. Gives each level's region count."""
    report(progress, "levels", 0, len(counts) + 1)
    levels, found, means = level_maps(cube, labels, counts, distance, threads)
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
    if polygons is not None:
        write_level_polygons(polygons, planes, means, scene)
    return found


def parents_of(level, above):
    """For each region 1 .. max of a level, its label in the level above
    (which holds it whole: the levels nest); 0 for a label no pixel has."""
    flat = level.ravel()
    present, first = np.unique(flat, return_index=True)
    parents = np.zeros(int(flat.max(initial=0)), dtype=np.int64)
    inside = present > 0
    parents[present[inside] - 1] = above.ravel()[first[inside]]
    return parents


def level_layer(number):
    return f"level_{number}"


def write_level_polygons(path, levels, means, scene):
    """A GeoPackage of the levels: for level l (1-based, the levels
    GeoTIFF's band l) the layer level_l (a MultiPolygon a region, one part
    for each 4-connected piece; label, parent (its label at level l + 1,
    NULL at the last level), pixels, parts, area, centroid_x, centroid_y)
    and the table level_l_mean_spectra (label and one column a band, or
    above WIDE_SPECTRA_BANDS bands label, band and value), then the table
    bands (each column's band number and wavelength in nanometres, where
    known). Read back and its tables' row counts checked."""
    from ._features import features
    _, ogr, osr = _osgeo()
    info = scene.info
    columns = band_columns(scene)
    wide = len(columns) <= WIDE_SPECTRA_BANDS
    area = pixel_area(info.transform)
    expected = {}
    with _GdalErrors(path) as errors:
        srs = None
        if info.crs is not None:
            srs = osr.SpatialReference()
            errors.check(srs.ImportFromWkt(info.crs))
            srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        dataset = errors.check(ogr.GetDriverByName("GPKG").CreateDataSource(path))
        try:
            for number, (level, mean) in enumerate(zip(levels, means), start=1):
                parts = polygon_parts(level, info.transform)
                feats = features(np.zeros(level.shape + (0,), dtype=np.uint8), level)
                x, y = map_centroids(feats, info.transform)
                parents = parents_of(level, levels[number]) if number < len(levels) else None
                present = sorted(parts)
                layer = errors.check(dataset.CreateLayer(level_layer(number), srs, ogr.wkbMultiPolygon))
                _fields(layer, ogr, [("label", ogr.OFTInteger64), ("parent", ogr.OFTInteger64),
                                     ("pixels", ogr.OFTInteger64), ("parts", ogr.OFTInteger64),
                                     ("area", ogr.OFTReal), ("centroid_x", ogr.OFTReal), ("centroid_y", ogr.OFTReal)])
                errors.check(dataset.StartTransaction())
                for label in present:
                    feature = ogr.Feature(layer.GetLayerDefn())
                    pixels = int(feats.pixel_count[label - 1])
                    feature.SetField(0, label)
                    if parents is not None:
                        feature.SetField(1, int(parents[label - 1]))
                    feature.SetField(2, pixels)
                    feature.SetField(3, len(parts[label]))
                    feature.SetField(4, pixels * area)
                    feature.SetField(5, float(x[label - 1]))
                    feature.SetField(6, float(y[label - 1]))
                    feature.SetGeometryDirectly(ogr.CreateGeometryFromWkb(_multipolygon(parts[label])))
                    if layer.CreateFeature(feature) != 0:
                        errors.check(False)
                errors.check(dataset.CommitTransaction())
                expected[level_layer(number)] = len(present)
                table = level_layer(number) + "_mean_spectra"
                spectra = errors.check(dataset.CreateLayer(table, None, ogr.wkbNone))
                _fields(spectra, ogr, [("label", ogr.OFTInteger64)] + (
                    [(name, ogr.OFTReal) for name in columns] if wide else
                    [("band", ogr.OFTInteger64), ("value", ogr.OFTReal)]))
                errors.check(dataset.StartTransaction())
                for label in present:
                    values = mean[label - 1].tolist()
                    rows = [[label] + values] if wide else [[label, n, v] for n, v in zip(scene.band_numbers, values)]
                    for row in rows:
                        feature = ogr.Feature(spectra.GetLayerDefn())
                        for index, value in enumerate(row):
                            feature.SetField(index, value)
                        if spectra.CreateFeature(feature) != 0:
                            errors.check(False)
                errors.check(dataset.CommitTransaction())
                expected[table] = len(present) * (1 if wide else len(columns))
                layer = spectra = None
            table = errors.check(dataset.CreateLayer("bands", None, ogr.wkbNone))
            _fields(table, ogr, [("column", ogr.OFTString), ("band", ogr.OFTInteger64),
                                 ("wavelength_nm", ogr.OFTReal)])
            errors.check(dataset.StartTransaction())
            wavelengths = scene.wavelengths or (None,) * len(columns)
            for name, number, wavelength in zip(columns, scene.band_numbers, wavelengths):
                feature = ogr.Feature(table.GetLayerDefn())
                feature.SetField(0, name)
                feature.SetField(1, int(number))
                if wavelength is not None:
                    feature.SetField(2, float(wavelength))
                if table.CreateFeature(feature) != 0:
                    errors.check(False)
            errors.check(dataset.CommitTransaction())
            expected["bands"] = len(columns)
            table = None
        finally:
            dataset = None  # closed here: what fails at close is collected too
        errors.check()
        dataset = errors.check(ogr.Open(path))
        found = {dataset.GetLayer(i).GetName(): dataset.GetLayer(i).GetFeatureCount()
                 for i in range(dataset.GetLayerCount())}
        dataset = None
        errors.check()
    if found != expected:
        raise OutputError(f"the file read back holds {found}, not {expected}")
