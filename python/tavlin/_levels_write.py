"""The command's hierarchy outputs (``tavlin segment --levels``): the
levels of tavlin.hierarchy over a scene's superpixels, written as one
GeoTIFF with a band per level, with --polygons as a GeoPackage with a
layer of polygons and a table of mean spectra per level, and with
--features as CSV tables of the levels' features and region graphs."""

import os

import numpy as np

from ._progress import report
from ._raster_write import (WIDE_SPECTRA_BANDS, OutputError, _fields, _GdalErrors, _check_raster, _geotransform,
                            _multipolygon, _osgeo, _write_csv, band_columns, create_spectra_table, map_centroids,
                            pixel_area, polygon_parts, scene_stem, spatial_reference, write_bands_table)

SUFFIX = "_levels.tif"
POLYGONS_SUFFIX = "_levels.gpkg"
TABLE_SUFFIXES = {"level_features": "_levels_features.csv", "level_edges": "_levels_edges.csv"}


def levels_name(text, out_dir):
    """The final path of a scene's levels."""
    return os.path.join(out_dir, scene_stem(text) + SUFFIX)


def level_polygons_name(text, out_dir):
    """The final path of a scene's levels as polygons."""
    return os.path.join(out_dir, scene_stem(text) + POLYGONS_SUFFIX)


def level_table_names(text, out_dir):
    """{kind: final path} of a scene's levels as CSV tables."""
    return {kind: os.path.join(out_dir, scene_stem(text) + suffix) for kind, suffix in TABLE_SUFFIXES.items()}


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


def write_levels(path, cube, labels, counts, info, distance, threads, progress=None, polygons=None, scene=None,
                 tables=None, digests=None):
    """The levels (level_maps) as band l + 1 of an int32 GeoTIFF (0 = no
    data) holding level l, written through GDAL as the labels are, read
    back and checked; ``progress("levels", done, levels + 1)``. With scene,
    also the GeoPackage of write_level_polygons at polygons (a path) and the
    CSV files of write_level_features at tables ({"level_features": path,
    "level_edges": path}). Gives each level's region count; ``digests``
    gets the levels' content hash under "levels"."""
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
    if digests is not None:
        from ._provenance import digest
        digests["levels"] = digest(planes)
    if polygons is not None or tables is not None:
        shapes = [level_shapes(level) for level in planes]
        if polygons is not None:
            write_level_polygons(polygons, planes, means, scene, shapes, digests)
        if tables is not None:
            write_level_features(tables, planes, means, scene, shapes, digests)
    return found


def level_shapes(level):
    """tavlin.features of a level without its bands: pixel counts,
    centroids, boxes, perimeters and the region graph."""
    from ._features import features
    return features(np.zeros(level.shape + (0,), dtype=np.uint8), level)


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


def write_level_polygons(path, levels, means, scene, shapes, digests=None):
    """A GeoPackage of the levels: for level l (1-based, the levels
    GeoTIFF's band l) the layer level_l (a MultiPolygon a region, one part
    for each 4-connected piece; label, parent (its label at level l + 1,
    NULL at the last level), pixels, parts, area, centroid_x, centroid_y)
    and the table level_l_mean_spectra (label and one column a band, or
    above WIDE_SPECTRA_BANDS bands label, band and value), then the table
    bands (each column's band number and wavelength in nanometres, where
    known); shapes: level_shapes of each level. Read back and its tables'
    row counts checked. ``digests`` gets the polygons' content hash under
    "level_polygons" (tavlin._provenance: each level's number as int64,
    then its regions as the superpixels' polygons are hashed)."""
    import hashlib
    import struct

    from ._provenance import update_polygons
    hasher = hashlib.sha256()
    _, ogr, osr = _osgeo()
    info = scene.info
    columns = band_columns(scene)
    wide = len(columns) <= WIDE_SPECTRA_BANDS
    area = pixel_area(info.transform)
    expected = {}
    with _GdalErrors(path) as errors:
        srs = spatial_reference(osr, errors, info.crs)
        dataset = errors.check(ogr.GetDriverByName("GPKG").CreateDataSource(path))
        try:
            for number, (level, mean) in enumerate(zip(levels, means), start=1):
                parts = polygon_parts(level, info.transform)
                hasher.update(struct.pack("<q", number))
                update_polygons(hasher, parts)
                feats = shapes[number - 1]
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
                spectra = create_spectra_table(dataset, ogr, errors, table, columns, wide)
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
            write_bands_table(dataset, ogr, errors, columns, scene)
            expected["bands"] = len(columns)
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
    if digests is not None:
        digests["level_polygons"] = hasher.hexdigest()


def write_level_features(paths, levels, means, scene, shapes, digests=None):
    """Two CSV files of the levels, as the superpixels' features and edges
    with a first column level (1-based, the levels GeoTIFF's band) and the
    column parent (the region's label one level up, 0 at the last level):
    a row a region of each level (level, label, parent, pixels,
    centroid as row/col and in map coordinates, area, box, perimeter in
    pixel sides, the mean of each band: the hierarchy's exact sums over the
    pixel count), and a row a pair of neighbouring regions of each level
    (level, label_a, label_b, shared_sides)."""
    info = scene.info
    columns = band_columns(scene)
    header = ["level", "label", "parent", "pixels", "centroid_row", "centroid_col", "centroid_x", "centroid_y",
              "area", "top", "left", "bottom", "right", "perimeter"] + ["mean_" + name for name in columns]
    whole = [True] * 4 + [False] * 5 + [True] * 5 + [False] * len(columns)
    blocks, pairs = [], []
    for number, (level, mean, feats) in enumerate(zip(levels, means, shapes), start=1):
        count = feats.count
        x, y = map_centroids(feats, info.transform)
        block = np.empty((count, len(header)), dtype=np.float64)
        block[:, 0] = number
        block[:, 1] = np.arange(1, count + 1)
        block[:, 2] = parents_of(level, levels[number]) if number < len(levels) else 0
        block[:, 3] = feats.pixel_count
        block[:, 4:6] = feats.centroid
        block[:, 6] = x
        block[:, 7] = y
        block[:, 8] = feats.pixel_count * pixel_area(info.transform)
        block[:, 9:13] = feats.bbox
        block[:, 13] = feats.perimeter
        block[:, 14:] = mean[:count]
        blocks.append(block)
        edges = np.empty((len(feats.edge_length), 4), dtype=np.float64)
        edges[:, 0] = number
        edges[:, 1:3] = np.asarray(feats.edges, dtype=np.int64).reshape(-1, 2) + 1
        edges[:, 3] = feats.edge_length
        pairs.append(edges)
    table = np.concatenate(blocks) if blocks else np.zeros((0, len(header)))
    edges = np.concatenate(pairs) if pairs else np.zeros((0, 4))
    try:
        _write_csv(paths["level_features"], header, lambda a, b: table[a:b], whole, len(table))
        _write_csv(paths["level_edges"], ["level", "label_a", "label_b", "shared_sides"], lambda a, b: edges[a:b],
                   [True] * 4, len(edges))
    except OSError as error:
        raise OutputError(f"{error.strerror or error}") from None
    if digests is not None:
        import hashlib

        from ._provenance import table_update
        for kind, values in (("level_features", table), ("level_edges", edges)):
            digests[kind] = table_update(hashlib.sha256(), values).hexdigest()
