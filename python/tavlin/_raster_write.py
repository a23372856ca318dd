"""Writing the outputs of the ``tavlin`` command for one scene: the labels
as a GeoTIFF, the superpixels as polygons in a GeoPackage, the features and
the region graph as CSV, and a quick-look PNG. Each writer writes one file
at the path it is given (the batch gives temporary names and renames them
when the outputs of a scene are complete) and leaves no side file.

Everything goes through GDAL's own bindings (osgeo), whose errors each
writer collects on its thread and checks after every step; a file GDAL has
closed is opened again and checked (a raster's blocks inside the file and
its last block read back, a GeoPackage's row counts and last row), since a
full disk can leave a short file behind without an error at close. A writer
that fails raises OutputError and leaves its file to the batch, which
removes it. The work is in GDAL, SQLite, zlib and numpy, on whole arrays;
Python loops run over superpixels or rows, never over a superpixel's
bands, and :class:`SideBySide` runs the writers on threads (those
libraries release the GIL)."""

import concurrent.futures
import math
import os
import re
import sqlite3
import struct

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

# SQLite's limit of 2000 columns a table, less the fid and label columns:
# up to this many bands mean_spectra has one column a band, above it one
# row a superpixel and band (label, band, value).
WIDE_SPECTRA_BANDS = 1998


class OutputError(Exception):
    """An output that could not be written completely; the message says why."""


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


def _osgeo():
    require("osgeo")
    from osgeo import gdal, ogr, osr
    return gdal, ogr, osr


def _free_space(path):
    """The space left on the disk of path, said where it is below 1 GiB
    (a write that failed there may have filled it)."""
    if not path:
        return ""
    try:
        stat = os.statvfs(os.path.dirname(os.path.abspath(path)))
    except OSError:
        return ""
    free = stat.f_bavail * stat.f_frsize
    return f" ({free // 1024} KiB free on its disk)" if free < 1 << 30 else ""


def _short(message):
    """A GDAL error on one line, without the SQL statement it may quote
    (SQLite's reason kept), at most about 200 characters."""
    text = re.sub(r"^_\w+:\s*", "", " ".join(str(message).split()))  # libtiff's function names
    if text.startswith("sqlite3_exec(") and ") failed: " in text:
        text = "SQLite: " + text.rsplit(") failed: ", 1)[1]
    return text if len(text) <= 200 else text[:140] + " ... " + text[-60:]


class _GdalErrors:
    """The errors GDAL raises on this thread while open (GDAL keeps a stack
    of handlers a thread), collected in place of GDAL's printing them, with
    no .aux.xml written beside a file. check() raises the first as an
    OutputError, as it does for a call that returned nothing."""

    def __init__(self, path):
        self.path = path
        self.messages = []
        self._gdal = _osgeo()[0]

    def _handler(self, level, number, message):
        if level >= self._gdal.CE_Failure:
            self.messages.append(_short(message))

    def __enter__(self):
        gdal = self._gdal
        self._pam = gdal.GetThreadLocalConfigOption("GDAL_PAM_ENABLED", None)
        gdal.SetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO")
        gdal.PushErrorHandler(self._handler)
        return self

    def __exit__(self, *exception):
        self._gdal.PopErrorHandler()
        self._gdal.SetThreadLocalConfigOption("GDAL_PAM_ENABLED", self._pam)
        return False

    def check(self, result=True):
        """result (a GDAL object, or a status 0 for success) if no error came."""
        if self.messages or result is None or result is False or (type(result) is int and result != 0):
            message = self.messages[0] if self.messages else "GDAL gave no result and no reason"
            raise OutputError(message + _free_space(self.path))
        return result


def _geotransform(transform):
    """GDAL's (c, a, b, f, d, e) of x = a*col + b*row + c, y = d*col + e*row + f."""
    a, b, c, d, e, f = transform if transform is not None else (1.0, 0.0, 0.0, 0.0, 1.0, 0.0)
    return (c, a, b, f, d, e)


def _check_raster(path, expected):
    """A raster GDAL has closed, opened again: its size and type, every
    block inside the file (a GeoTIFF's offsets and sizes), and its last
    block read back equal to ``expected`` (rows x cols, or rows x cols x
    bands)."""
    gdal = _osgeo()[0]
    planes = expected[:, :, None] if expected.ndim == 2 else expected
    rows, cols, count = planes.shape
    try:
        size = os.path.getsize(path)
    except OSError as error:
        raise OutputError(f"cannot be read back ({error.strerror})") from None
    with _GdalErrors(path) as errors:
        dataset = errors.check(gdal.Open(path))
        try:
            if (dataset.RasterYSize, dataset.RasterXSize, dataset.RasterCount) != (rows, cols, count):
                raise OutputError("the file read back is not the raster written")
            for b in range(count):
                band = dataset.GetRasterBand(b + 1)
                block_cols, block_rows = band.GetBlockSize()
                across, down = -(-cols // block_cols), -(-rows // block_rows)
                top, left = (down - 1) * block_rows, (across - 1) * block_cols
                if dataset.GetDriver().ShortName == "GTiff":
                    for y in range(down):
                        for x in range(across):
                            offset = band.GetMetadataItem(f"BLOCK_OFFSET_{x}_{y}", "TIFF")
                            length = band.GetMetadataItem(f"BLOCK_SIZE_{x}_{y}", "TIFF")
                            if offset is None or length is None:
                                # GDAL 3.6 does not always answer for a block
                                # (seen on Dask workers' threads): then every
                                # block is read back below, not just the last.
                                top = left = 0
                            elif int(offset) + int(length) > size:
                                raise OutputError(f"the file is incomplete (block {x}, {y} of band {b + 1} "
                                                  f"lies outside its {size} bytes){_free_space(path)}")
                last = band.ReadAsArray(left, top, cols - left, rows - top)
                errors.check(last)
                if not np.array_equal(last, planes[top:, left:, b]):
                    raise OutputError(f"the file read back differs from the data written{_free_space(path)}")
                band = None
        finally:
            dataset = None
        errors.check()


def write_labels(path, labels, info, progress=None, cog=False):
    """The labels as a tiled, compressed GeoTIFF of int32, 0 = no data, with
    the scene's CRS and geotransform where it has them, read back and
    checked. ``progress("labels", rows written, rows)`` (every writer takes
    a progress callable of the form progress(stage, done, total); see
    tavlin._progress). With cog, a cloud-optimised GeoTIFF (GDAL's COG
    driver: the same 256 x 256 blocks and compression, overviews by the
    most frequent label of each block of pixels, 0 left out, and the
    layout that lets a reader fetch a window or an overview by ranges).

    A file whose check fails where GDAL reported no error is written once
    more before the scene fails: on a fresh Dask worker process, GDAL 3.6
    was seen to give such a file now and then for the worker's first
    scenes (the cause is not known), which the second write replaces; a
    full disk fails both."""
    try:
        _write_labels(path, labels, info, progress, cog=cog)
    except _CheckFailed:
        _write_labels(path, labels, info, progress, last=True, cog=cog)


class _CheckFailed(OutputError):
    """A file GDAL wrote without an error that its read-back refused."""


# The COG driver's options for the labels: as the plain GeoTIFF's, with
# overviews by the mode (a label, never a mean of labels) down to one block.
COG_OPTIONS = ("BLOCKSIZE=256", "COMPRESS=DEFLATE", "PREDICTOR=YES", "BIGTIFF=IF_SAFER", "OVERVIEW_RESAMPLING=MODE",
               "OVERVIEWS=IGNORE_EXISTING")


def _memory_name(values):
    """The name under which GDAL's MEM driver opens a C-contiguous 2-D int32
    array in place (the array must outlive the dataset)."""
    rows, cols = values.shape
    return (f"MEM:::DATAPOINTER={values.ctypes.data},PIXELS={cols},LINES={rows},BANDS=1,DATATYPE=Int32,"
            f"PIXELOFFSET=4,LINEOFFSET={4 * cols}")


def _write_labels(path, labels, info, progress=None, last=False, cog=False):
    """One write of write_labels; raises _CheckFailed where only the
    read-back finds the file wrong (OutputError on the last try)."""
    gdal = _osgeo()[0]
    rows, cols = labels.shape
    report(progress, "labels", 0, rows)
    values = np.ascontiguousarray(labels, dtype=np.int32)
    options = ["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "COMPRESS=DEFLATE", "PREDICTOR=2",
               "BIGTIFF=IF_SAFER"]
    with _GdalErrors(path) as errors:
        if cog:  # the COG driver writes by a copy: of the labels where they are, without another copy
            dataset = errors.check(gdal.Open(_memory_name(values), gdal.GA_Update))
        else:
            dataset = errors.check(gdal.GetDriverByName("GTiff").Create(path, cols, rows, 1, gdal.GDT_Int32,
                                                                        options))
        try:
            if info.transform is not None:
                errors.check(dataset.SetGeoTransform(_geotransform(info.transform)))
            if info.crs is not None:
                errors.check(dataset.SetProjection(info.crs))
            band = dataset.GetRasterBand(1)
            errors.check(band.SetNoDataValue(0))
            if not cog:
                errors.check(band.WriteArray(values))
            band = None
            if cog:
                written = errors.check(gdal.GetDriverByName("COG").CreateCopy(path, dataset, 0, list(COG_OPTIONS)))
                written.FlushCache()
                written = None
            else:
                dataset.FlushCache()
            errors.check()
        finally:
            dataset = None  # closed here: what fails at close is collected too
        errors.check()
    try:
        _check_raster(path, values)
    except OutputError as error:
        if last:
            raise
        raise _CheckFailed(str(error)) from None
    report(progress, "labels", rows, rows)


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


def polygon_parts(labels, transform):
    """{label: [WKB of a polygon, ...]} of the superpixels' 4-connected
    parts, in map coordinates, from GDAL's polygonisation (the parts of a
    label in the order it gives them). It needs the labels alone, so the
    command starts it before the features are known."""
    with _GdalErrors("") as errors:
        parts = _polygon_parts(labels, transform)
        errors.check()
    return parts


def _polygon_parts(labels, transform):
    gdal, ogr, _ = _osgeo()
    rows, cols = labels.shape
    raster = gdal.GetDriverByName("MEM").Create("", cols, rows, 1, gdal.GDT_Int32)
    raster.SetGeoTransform(_geotransform(transform))
    band = raster.GetRasterBand(1)
    band.WriteArray(np.ascontiguousarray(labels, dtype=np.int32))
    band.SetNoDataValue(0)  # its mask band: the pixels inside
    source = ogr.GetDriverByName("Memory").CreateDataSource("")
    layer = source.CreateLayer("parts", None, ogr.wkbPolygon)
    layer.CreateField(ogr.FieldDefn("label", ogr.OFTInteger))
    if gdal.Polygonize(band, band.GetMaskBand(), layer, 0, []) != 0:
        raise OutputError("GDAL's polygonisation failed")
    parts = {}
    for feature in layer:
        parts.setdefault(feature.GetFieldAsInteger(0), []).append(feature.GetGeometryRef().ExportToWkb(ogr.wkbNDR))
    return parts


def _multipolygon(parts):
    """The WKB of a MultiPolygon of polygons given as WKB (little-endian)."""
    return b"\x01" + struct.pack("<II", 6, len(parts)) + b"".join(parts)


def _fields(layer, ogr, fields):
    for name, kind in fields:
        if layer.CreateField(ogr.FieldDefn(name, kind)) != 0:
            raise OutputError(f"cannot add the field {name}")


def spatial_reference(osr, errors, crs):
    """The OGR spatial reference of a scene's CRS (WKT) in x, y order, or
    None for a scene without one."""
    if crs is None:
        return None
    srs = osr.SpatialReference()
    errors.check(srs.ImportFromWkt(crs))
    srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return srs


def create_spectra_table(dataset, ogr, errors, name, columns, wide):
    """A mean spectra table without geometry: label and one column a band
    when wide, else label, band and value."""
    table = errors.check(dataset.CreateLayer(name, None, ogr.wkbNone))
    _fields(table, ogr, [("label", ogr.OFTInteger64)] + (
        [(column, ogr.OFTReal) for column in columns] if wide else
        [("band", ogr.OFTInteger64), ("value", ogr.OFTReal)]))
    return table


def write_bands_table(dataset, ogr, errors, columns, scene):
    """The table bands of a GeoPackage being written: each column's band
    number and wavelength in nanometres (NULL where not known), in one
    transaction."""
    table = errors.check(dataset.CreateLayer(BANDS_TABLE, None, ogr.wkbNone))
    _fields(table, ogr, [("column", ogr.OFTString), ("band", ogr.OFTInteger64), ("wavelength_nm", ogr.OFTReal)])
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


def write_polygons(path, labels, feats, scene, progress=None, parts=None, digests=None):
    """A GeoPackage: the layer superpixels (one MultiPolygon a superpixel
    that has pixels, one part for each 4-connected piece; label, pixels,
    parts, area, centroid_x, centroid_y), the table mean_spectra without
    geometry (label and one column a band, or above WIDE_SPECTRA_BANDS bands
    label, band and value, a row a superpixel and band) and the table bands
    (each column's band number and wavelength in nanometres, where known).
    ``progress("polygons", superpixels written, superpixels)``, then
    ``progress("spectra", ...)`` for the table; ``parts``, polygon_parts of
    the labels if known (or a future of them). ``digests``, when given,
    gets the polygons' content hash (tavlin._provenance) under
    "polygons"."""
    gdal, ogr, osr = _osgeo()
    info = scene.info
    columns = band_columns(scene)
    if isinstance(parts, concurrent.futures.Future):
        parts = parts.result()
    elif parts is None:
        parts = polygon_parts(labels, info.transform)
    if digests is not None:
        from ._provenance import polygons_digest
        digests["polygons"] = polygons_digest(parts)
    report(progress, "polygons", 0, len(parts))
    with _GdalErrors(path) as errors:
        present = sorted(parts)
        area = pixel_area(info.transform)
        x, y = map_centroids(feats, info.transform)
        index = np.asarray(present, dtype=np.int64) - 1
        pixels = feats.pixel_count[index].tolist()
        areas = (feats.pixel_count[index] * area).tolist()
        xs, ys = x[index].tolist(), y[index].tolist()
        srs = spatial_reference(osr, errors, info.crs)
        dataset = errors.check(ogr.GetDriverByName("GPKG").CreateDataSource(path))
        try:
            layer = errors.check(dataset.CreateLayer(POLYGON_LAYER, srs, ogr.wkbMultiPolygon))
            _fields(layer, ogr, [("label", ogr.OFTInteger64), ("pixels", ogr.OFTInteger64),
                                 ("parts", ogr.OFTInteger64), ("area", ogr.OFTReal), ("centroid_x", ogr.OFTReal),
                                 ("centroid_y", ogr.OFTReal)])
            definition = layer.GetLayerDefn()
            errors.check(dataset.StartTransaction())
            total = len(present)
            for n, label in enumerate(present):
                feature = ogr.Feature(definition)
                feature.SetField(0, label)
                feature.SetField(1, pixels[n])
                feature.SetField(2, len(parts[label]))
                feature.SetField(3, areas[n])
                feature.SetField(4, xs[n])
                feature.SetField(5, ys[n])
                feature.SetGeometryDirectly(ogr.CreateGeometryFromWkb(_multipolygon(parts[label])))
                if layer.CreateFeature(feature) != 0:
                    errors.check(False)
                if n % 1024 == 1023:
                    report(progress, "polygons", n + 1, total)
            errors.check(dataset.CommitTransaction())
            errors.check(layer.SyncToDisk())  # each table made in turn: the layers keep this order
            wide = len(columns) <= WIDE_SPECTRA_BANDS
            spectra = create_spectra_table(dataset, ogr, errors, SPECTRA_TABLE, columns, wide)
            errors.check(spectra.SyncToDisk())
            write_bands_table(dataset, ogr, errors, columns, scene)
            layer = spectra = definition = None
        finally:
            dataset = None
        errors.check()
    report(progress, "polygons", total, total)
    report(progress, "spectra", 0, total)
    rows = _insert_spectra(path, present, feats.mean[index], scene.band_numbers, wide,
                           lambda done: report(progress, "spectra", done, total))
    report(progress, "spectra", total, total)
    _check_geopackage(path, {POLYGON_LAYER: total, SPECTRA_TABLE: rows, BANDS_TABLE: len(columns)},
                      feats.mean[index[-1]] if total else None, wide)


def _insert_spectra(path, present, means, band_numbers, wide, inserted=None):
    """The rows of mean_spectra, inserted by SQLite itself in one
    transaction (the table made by GDAL), ``inserted(superpixels done)``
    after each block (where a Cancel raises, the transaction is not
    committed); returns how many."""
    columns = [f"band_{n}" for n in band_numbers]
    if wide:
        names = ", ".join(['"label"'] + [f'"{name}"' for name in columns])
        statement = f'INSERT INTO "{SPECTRA_TABLE}" ({names}) VALUES ({", ".join("?" * (len(columns) + 1))})'
    else:
        statement = f'INSERT INTO "{SPECTRA_TABLE}" ("label", "band", "value") VALUES (?, ?, ?)'
    bands = len(columns)
    step = max(1, (1 << 18) // max(bands, 1))
    try:
        connection = sqlite3.connect(path, isolation_level=None)
        try:
            connection.execute("BEGIN")
            for start in range(0, len(present), step):
                labels = present[start:start + step]
                block = means[start:start + step]
                if wide:
                    connection.executemany(statement, ([label] + row for label, row in zip(labels, block.tolist())))
                else:
                    connection.executemany(statement, zip(np.repeat(labels, bands).tolist(),
                                                           np.tile(np.asarray(band_numbers), len(labels)).tolist(),
                                                           block.ravel().tolist()))
                if inserted is not None:
                    inserted(min(len(present), start + step))
            # The count GDAL keeps of a table's rows (its triggers count
            # only from a known count).
            connection.execute("UPDATE gpkg_ogr_contents SET feature_count = (SELECT COUNT(*) FROM "
                               f'"{SPECTRA_TABLE}") WHERE lower(table_name) = lower(?)', (SPECTRA_TABLE,))
            connection.execute("COMMIT")
        finally:
            connection.close()
    except sqlite3.Error as error:
        raise OutputError(f"SQLite: {error}{_free_space(path)}") from None
    return len(present) * (1 if wide else bands)


def _field_value(feature, index):
    """A real field as a float, NaN for NULL (as SQLite stores a NaN)."""
    return math.nan if feature.IsFieldNull(index) else feature.GetFieldAsDouble(index)


def _check_geopackage(path, counts, last_mean, wide):
    """The GeoPackage opened again by GDAL: its layers, their row counts,
    and the last superpixel's mean spectrum read back."""
    _, ogr, _ = _osgeo()
    with _GdalErrors(path) as errors:
        dataset = errors.check(ogr.Open(path))
        try:
            found = {dataset.GetLayer(i).GetName(): dataset.GetLayer(i).GetFeatureCount()
                     for i in range(dataset.GetLayerCount())}
            if found != counts:
                raise OutputError(f"the file read back holds {found}, not {counts}{_free_space(path)}")
            if last_mean is not None:
                layer = dataset.GetLayer(SPECTRA_TABLE)
                if wide:
                    feature = layer.GetFeature(counts[SPECTRA_TABLE])
                    read = [_field_value(feature, i + 1) for i in range(len(last_mean))] if feature else None
                else:
                    layer.SetAttributeFilter(f"fid > {counts[SPECTRA_TABLE] - len(last_mean)}")
                    read = [_field_value(feature, 2) for feature in layer]
                expected = np.asarray(last_mean, dtype=np.float64)
                if read is None or not np.array_equal(np.asarray(read), expected, equal_nan=True):
                    raise OutputError(f"the file read back differs from the data written{_free_space(path)}")
                layer = None
        finally:
            dataset = None
        errors.check()


def _csv_rows(values, whole):
    """CSV rows of a rows x n block of doubles, as the csv module writes
    them: a float as repr() gives it, a column flagged whole as an integer,
    NaN as an empty cell, CR LF after each row (bytes)."""
    from . import _tavlin
    values = np.ascontiguousarray(values, dtype=np.float64)
    flags = np.asarray(whole, dtype=np.uint8)
    if _tavlin.csv_rows_available:
        return _tavlin.csv_rows(values, flags)
    # The same text through repr() of whole rows at once (in which "nan"
    # can only be NaN, and ", " and "], [" only separators).
    cells = values.astype(object)
    for k in np.flatnonzero(flags).tolist():
        cells[:, k] = values[:, k].astype(np.int64)
    if not len(cells):
        return b""
    text = repr(cells.tolist())[2:-2].replace("], [", "\r\n").replace(", ", ",").replace("nan", "")
    return (text + "\r\n").encode("ascii")


def _write_csv(path, header, values, whole, rows, written=None, hasher=None):
    """A CSV file of a header and ``rows`` rows, ``values(start, stop)``
    giving those rows as a block of doubles, written a block of about a
    quarter of a million cells at a time (so that a Cancel raised from
    ``written`` is not long in coming); ``written(rows done)`` after each block;
    ``hasher`` fed each block (tavlin._provenance.table_update)."""
    from ._provenance import table_update
    step = max(1, (1 << 18) // max(len(header), 1))
    with open(path, "wb") as handle:
        handle.write((",".join(header) + "\r\n").encode("ascii"))
        for start in range(0, rows, step):
            block = values(start, min(rows, start + step))
            handle.write(_csv_rows(block, whole))
            if hasher is not None:
                table_update(hasher, block)
            if written is not None:
                written(min(rows, start + step))


def write_features(paths, labels, feats, scene, progress=None, digests=None):
    """Two CSV files: the features (a row a label from 1 to the count:
    pixels, centroid as row/col and in map coordinates, area, box, perimeter
    in pixel sides, mean of each band) and the region graph (a row a pair of
    neighbouring superpixels and the pixel sides they share). Every whole
    number is below 2^53, so exact as a double. ``progress("features.csv",
    rows written, rows)``; ``digests`` gets the tables' content hashes
    under "features" and "edges"."""
    import hashlib
    info = scene.info
    x, y = map_centroids(feats, info.transform)
    count = feats.count
    head = np.empty((count, 12), dtype=np.float64)
    head[:, 0] = np.arange(1, count + 1)
    head[:, 1] = feats.pixel_count
    head[:, 2:4] = feats.centroid
    head[:, 4] = x
    head[:, 5] = y
    head[:, 6] = feats.pixel_count * pixel_area(info.transform)
    head[:, 7:11] = feats.bbox
    head[:, 11] = feats.perimeter
    columns = band_columns(scene)
    header = ["label", "pixels", "centroid_row", "centroid_col", "centroid_x", "centroid_y", "area",
              "top", "left", "bottom", "right", "perimeter"] + ["mean_" + name for name in columns]
    whole = [True, True] + [False] * 5 + [True] * 5 + [False] * len(columns)
    edges = np.empty((len(feats.edge_length), 3), dtype=np.float64)
    edges[:, :2] = np.asarray(feats.edges, dtype=np.int64).reshape(-1, 2) + 1
    edges[:, 2] = feats.edge_length
    report(progress, "features.csv", 0, count)
    hashers = {kind: hashlib.sha256() for kind in ("features", "edges")}
    try:
        _write_csv(paths["features"], header, lambda a, b: np.concatenate((head[a:b], feats.mean[a:b]), axis=1),
                   whole, count, lambda done: report(progress, "features.csv", done, count), hashers["features"])
        _write_csv(paths["edges"], ["label_a", "label_b", "shared_sides"], lambda a, b: edges[a:b], [True] * 3,
                   len(edges), lambda done: report(progress, "features.csv", count, count), hashers["edges"])
        if digests is not None:
            digests.update((kind, hasher.hexdigest()) for kind, hasher in hashers.items())
    except OSError as error:
        raise OutputError(f"{error.strerror or error}{_free_space(paths['features'])}") from None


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


def write_quicklook(path, cube, labels, wavelengths, progress=None, size=None, digests=None):
    """A PNG of the false-colour composite with the superpixels' boundaries
    drawn two pixels wide (tavlin._quicklook), at least size pixels on its
    long side (the smallest whole enlargement; None: the default), or
    reduced to size for a larger scene. ``progress("quicklook", 0, 1)`` as
    it starts, ``(1, 1)`` when written; ``digests`` gets the picture's
    content hash under "quicklook"."""
    from ._options import DEFAULTS
    from ._quicklook import quicklook_picture
    gdal = _osgeo()[0]
    report(progress, "quicklook", 0, 1)
    bands = composite_bands(wavelengths, cube.shape[2])
    pixels = quicklook_picture(cube, labels, bands, DEFAULTS.quicklook_size if size is None else size)
    rows, cols = pixels.shape[:2]
    with _GdalErrors(path) as errors:
        memory = gdal.GetDriverByName("MEM").Create("", cols, rows, 3, gdal.GDT_Byte)
        for b in range(3):
            memory.GetRasterBand(b + 1).WriteArray(pixels[:, :, b])
        written = errors.check(gdal.GetDriverByName("PNG").CreateCopy(path, memory, 0))
        written.FlushCache()
        written = memory = None  # closed here: what fails at close is collected too
        errors.check()
    _check_raster(path, pixels)
    if digests is not None:
        from ._provenance import digest
        digests["quicklook"] = digest(pixels)
    report(progress, "quicklook", 1, 1)


def _attempt(function, arguments):
    """None when the writer succeeds, else why it failed: an OutputError's
    message or another Exception's first line. Anything else (Ctrl-C, out
    of memory) passes on."""
    try:
        function(*arguments)
    except OutputError as error:
        return str(error)
    except (SystemExit, KeyboardInterrupt, MemoryError):
        raise
    except Exception as error:
        first = (str(error).strip().splitlines() or [""])[0]
        return f"{type(error).__name__}: {first}" if first else type(error).__name__
    return None


class SideBySide:
    """Writers run side by side on threads, each started by submit() as
    soon as its data is ready; leaving the block waits for all of them.
    ``failed`` then holds (kinds, message) of those that failed (the others'
    files stand). An exception in the block, or one a writer passes on
    (Ctrl-C), waits for the writers running and cancels those not started,
    then passes on."""

    def __init__(self):
        self.failed = []
        self._pool = None
        self._running = []

    def __enter__(self):
        return self

    def _executor(self):
        if self._pool is None:
            # Room for every writer and what they wait for: none waits for a thread.
            self._pool = concurrent.futures.ThreadPoolExecutor(max_workers=6, thread_name_prefix="tavlin-writer")
        return self._pool

    def start(self, function, *arguments):
        """A future of function(*arguments), computed on a thread; a writer
        given it waits for its result."""
        return self._executor().submit(function, *arguments)

    def fail(self, kinds, message):
        """Records outputs that cannot be written (their data could not be had)."""
        self.failed.append((kinds, message))

    def submit(self, kinds, function, *arguments):
        self._running.append((kinds, self._executor().submit(_attempt, function, arguments)))

    def __exit__(self, kind, value, traceback):
        if self._pool is None:
            return False
        try:
            if kind is None:
                for kinds, future in self._running:
                    message = future.result()
                    if message is not None:
                        self.failed.append((kinds, message))
        finally:
            self._pool.shutdown(wait=True, cancel_futures=True)
        return False
