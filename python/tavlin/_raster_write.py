"""Writing the outputs of the ``tavlin`` command for one scene: the labels
as a GeoTIFF, the superpixels as polygons in a GeoPackage, the features and
the region graph as CSV, and a quick-look PNG. Each writer writes one file
at the path it is given (the batch gives temporary names and renames them
when every output of a scene is complete) and leaves no side file."""

import contextlib
import csv
import math
import os
import warnings

import numpy as np

from ._progress import report
from ._raster_read import require

# The output kinds, in the order they are written and renamed, with the
# suffix each adds to the scene's name.
SUFFIXES = {"labels": "_labels.tif", "polygons": "_superpixels.gpkg", "features": "_features.csv",
            "edges": "_edges.csv", "quicklook": "_quicklook.png"}

POLYGON_LAYER = "superpixels"
SPECTRA_TABLE = "mean_spectra"
BANDS_TABLE = "bands"


def scene_stem(text):
    """The name a scene's outputs start with: the file's name without its
    extension, and the variable's name where the input names one."""
    from ._raster_read import split_input
    source, variable = split_input(text)
    stem = os.path.basename(source)
    root, extension = os.path.splitext(stem)
    if root and extension:
        stem = root
    if variable:
        stem += "_" + variable.strip("/").split("/")[-1].replace(" ", "_")
    return stem


def output_names(text, out_dir, polygons=False, features=False, quicklook=False):
    """{kind: final path} of the outputs one scene gives."""
    kinds = ["labels"] + (["polygons"] if polygons else []) + (["features", "edges"] if features else []) + (
        ["quicklook"] if quicklook else [])
    stem = scene_stem(text)
    return {kind: os.path.join(out_dir, stem + SUFFIXES[kind]) for kind in kinds}


def _affine(transform):
    require("rasterio")
    from rasterio.transform import Affine
    return Affine(*transform) if transform is not None else Affine.identity()


@contextlib.contextmanager
def _quiet_gdal():
    rasterio = require("rasterio")
    # No .aux.xml beside the outputs, and no warning for a scene without
    # georeferencing (the command warns once, itself).
    with rasterio.Env(GDAL_PAM_ENABLED="NO"), warnings.catch_warnings():
        warnings.simplefilter("ignore", rasterio.errors.NotGeoreferencedWarning)
        yield rasterio


# The rows of labels written between two progress reports (whole blocks).
_LABEL_ROWS = 1024


def write_labels(path, labels, info, progress=None):
    """The labels as a tiled, compressed GeoTIFF of int32, 0 = no data, with
    the scene's CRS and geotransform where it has them. ``progress("labels",
    rows written, rows)`` as it goes (every writer takes a progress callable
    of the form progress(stage, done, total); see tavlin._progress)."""
    rows, cols = labels.shape
    profile = dict(driver="GTiff", width=cols, height=rows, count=1, dtype="int32", nodata=0, compress="deflate",
                   predictor=2, tiled=True, blockxsize=256, blockysize=256, BIGTIFF="IF_SAFER")
    if info.transform is not None:
        profile["transform"] = _affine(info.transform)
    if info.crs is not None:
        profile["crs"] = info.crs
    with _quiet_gdal() as rasterio:
        from rasterio.windows import Window
        with rasterio.open(path, "w", **profile) as dataset:
            report(progress, "labels", 0, rows)
            for row0 in range(0, rows, _LABEL_ROWS):
                row1 = min(rows, row0 + _LABEL_ROWS)
                dataset.write(np.asarray(labels[row0:row1]).astype(np.int32), 1,
                              window=Window(0, row0, cols, row1 - row0))
                report(progress, "labels", row1, rows)


def pixel_area(transform):
    """The area of one pixel in map units (1 without georeferencing)."""
    if transform is None:
        return 1.0
    a, b, _, d, e, _ = transform
    return abs(a * e - b * d)


def map_centroids(feats, transform):
    """The superpixels' centroids in map coordinates (pixel units without
    georeferencing): the mean of their pixel centres."""
    rows = feats.centroid[:, 0] + 0.5
    cols = feats.centroid[:, 1] + 0.5
    a, b, c, d, e, f = transform if transform is not None else (1.0, 0.0, 0.0, 0.0, 1.0, 0.0)
    return a * cols + b * rows + c, d * cols + e * rows + f


def band_columns(scene):
    """The names of the mean-spectrum columns: band_<number in the file>."""
    return [f"band_{n}" for n in scene.band_numbers]


def _polygon_parts(labels, transform):
    """{label: [polygon rings, ...]} of the superpixels' 4-connected parts,
    in map coordinates, from GDAL's polygonisation."""
    rasterio = require("rasterio")
    import rasterio.features
    image = labels.astype(np.int32)
    parts = {}
    for geometry, value in rasterio.features.shapes(image, mask=image > 0, connectivity=4,
                                                     transform=_affine(transform)):
        parts.setdefault(int(value), []).append(geometry["coordinates"])
    return parts


# The superpixels written between two progress reports.
_REPORT_EVERY = 512


def _reported(items, progress, stage, total):
    """items, with progress(stage, done, total) every _REPORT_EVERY of them."""
    report(progress, stage, 0, total)
    done = 0
    for item in items:
        yield item
        done += 1
        if done % _REPORT_EVERY == 0:
            report(progress, stage, done, total)
    report(progress, stage, total, total)


def write_polygons(path, labels, feats, scene, progress=None):
    """A GeoPackage: the layer superpixels (one MultiPolygon a superpixel
    that has pixels, one part for each 4-connected piece; label, pixels,
    parts, area, centroid_x, centroid_y), the table mean_spectra without
    geometry (label and one column a band) and the table bands (each
    column's band number and wavelength in nanometres, where known).
    ``progress("polygons", superpixels done, superpixels)``, then
    ``progress("spectra", ...)`` for the table."""
    fiona = require("fiona")
    info = scene.info
    report(progress, "polygons", 0, feats.count)
    parts = _polygon_parts(labels, info.transform)
    area = pixel_area(info.transform)
    x, y = map_centroids(feats, info.transform)
    schema = {"geometry": "MultiPolygon",
              "properties": {"label": "int", "pixels": "int", "parts": "int", "area": "float",
                             "centroid_x": "float", "centroid_y": "float"}}
    crs = fiona.crs.CRS.from_wkt(info.crs) if info.crs is not None else None
    with fiona.Env(GDAL_PAM_ENABLED="NO"):
        with fiona.open(path, "w", driver="GPKG", layer=POLYGON_LAYER, schema=schema, crs=crs) as layer:
            records = []
            for label in _reported(sorted(parts), progress, "polygons", len(parts)):
                i = label - 1
                records.append({"geometry": {"type": "MultiPolygon", "coordinates": parts[label]},
                                "properties": {"label": label, "pixels": int(feats.pixel_count[i]),
                                               "parts": len(parts[label]), "area": float(feats.pixel_count[i]) * area,
                                               "centroid_x": float(x[i]), "centroid_y": float(y[i])}})
            layer.writerecords(records)
        columns = band_columns(scene)
        spectra_schema = {"geometry": "None",
                          "properties": dict([("label", "int")] + [(name, "float") for name in columns])}
        with fiona.open(path, "w", driver="GPKG", layer=SPECTRA_TABLE, schema=spectra_schema) as table:
            table.writerecords(
                {"geometry": None,
                 "properties": dict([("label", label)] + list(zip(columns, map(float, feats.mean[label - 1]))))}
                for label in _reported(sorted(parts), progress, "spectra", len(parts)))
        bands_schema = {"geometry": "None",
                        "properties": {"column": "str", "band": "int", "wavelength_nm": "float"}}
        with fiona.open(path, "w", driver="GPKG", layer=BANDS_TABLE, schema=bands_schema) as table:
            wavelengths = scene.wavelengths or (None,) * len(columns)
            table.writerecords({"geometry": None,
                                "properties": {"column": name, "band": number, "wavelength_nm": wavelength}}
                               for name, number, wavelength in zip(columns, scene.band_numbers, wavelengths))


def _number(value):
    value = float(value)
    return "" if math.isnan(value) else repr(value)


def write_features(paths, labels, feats, scene, progress=None):
    """Two CSV files: the features (a row a label from 1 to the count:
    pixels, centroid as row/col and in map coordinates, area, box, perimeter
    in pixel sides, mean of each band) and the region graph (a row a pair of
    neighbouring superpixels and the pixel sides they share).
    ``progress("features.csv", rows written, count)``."""
    info = scene.info
    x, y = map_centroids(feats, info.transform)
    area = pixel_area(info.transform)
    columns = band_columns(scene)
    with open(paths["features"], "w", newline="") as handle:
        writer = csv.writer(handle)
        writer.writerow(["label", "pixels", "centroid_row", "centroid_col", "centroid_x", "centroid_y", "area",
                         "top", "left", "bottom", "right", "perimeter"] + ["mean_" + name for name in columns])
        for i in _reported(range(feats.count), progress, "features.csv", feats.count):
            writer.writerow([i + 1, int(feats.pixel_count[i]), _number(feats.centroid[i, 0]),
                             _number(feats.centroid[i, 1]), _number(x[i]), _number(y[i]),
                             _number(feats.pixel_count[i] * area)] + [int(v) for v in feats.bbox[i]] +
                            [int(feats.perimeter[i])] + [_number(v) for v in feats.mean[i]])
    with open(paths["edges"], "w", newline="") as handle:
        writer = csv.writer(handle)
        writer.writerow(["label_a", "label_b", "shared_sides"])
        for (a, b), length in zip(feats.edges, feats.edge_length):
            writer.writerow([int(a) + 1, int(b) + 1, int(length)])


# Where the quick look's red, green and blue come from when the bands'
# wavelengths are known, in nanometres.
COMPOSITE_NM = (640.0, 550.0, 460.0)


def composite_bands(wavelengths, count):
    """The 0-based bands of the quick look's red, green and blue: the nearest
    to 640, 550 and 460 nm when the wavelengths are known and the bands
    reach within 50 nm of each, else bands spread over the range."""
    if wavelengths is not None and count >= 3:
        values = np.asarray(wavelengths, dtype=np.float64)
        chosen = [int(np.argmin(np.abs(values - target))) for target in COMPOSITE_NM]
        if len(set(chosen)) == 3 and all(abs(values[c] - t) <= 50.0 for c, t in zip(chosen, COMPOSITE_NM)):
            return tuple(chosen)
    return tuple(int(round((count - 1) * share)) for share in (0.8, 0.5, 0.2))


def write_quicklook(path, cube, labels, wavelengths, progress=None):
    """A PNG of the false-colour composite with the superpixels' boundaries
    drawn (tavlin.boundary_image): the three bands stretched over the pixels
    inside alone (those outside are NaN to it, and black), the outline of the
    data drawn with the boundaries. ``progress("quicklook", 0, 1)`` as it
    starts, (1, 1) when written."""
    from ._pictures import boundary_image
    report(progress, "quicklook", 0, 1)
    bands = composite_bands(wavelengths, cube.shape[2])
    composite = np.asarray(cube[:, :, list(bands)], dtype=np.float64)
    composite[labels == 0] = np.nan
    image = boundary_image(composite, labels, bands=[0, 1, 2], stretch=(2, 98))
    pixels = np.clip(np.rint(np.asarray(image) * 255.0), 0, 255).astype(np.uint8)
    rows, cols = labels.shape
    with _quiet_gdal() as rasterio:
        with rasterio.open(path, "w", driver="PNG", width=cols, height=rows, count=3, dtype="uint8") as dataset:
            dataset.write(pixels.transpose(2, 0, 1))
    report(progress, "quicklook", 1, 1)
