"""What made a result: the content hashes of inputs and outputs, and the
record a call keeps in its info and the ``tavlin segment`` command writes
beside each scene's outputs (``<name>.tavlin.json``, read back by
``tavlin segment --from``).

Every hash is SHA-256 over values, never over a file's bytes (those carry
the GDAL version's layout, and timestamps): an array's values in C order
(rows, then cols, then bands), little-endian, in a stated type; a table of
doubles with every NaN as the one quiet NaN 0x7ff8000000000000; polygons as
each superpixel's label (int64) followed by its MultiPolygon as WKB, in
label order. docs/command-line.md gives the record's fields."""

import hashlib
import struct

import numpy as np

# The record's own version: a reader refuses a record of a later one.
RECORD_VERSION = 1
RECORD_SUFFIX = ".tavlin.json"

# How much of a strided or byte-swapped array is copied at a time to be hashed.
_STRIP_BYTES = 32 << 20

# What each hash is taken over, as the record says it.
HASHED = {
    "input": "the values read, rows x cols x bands in C order, little-endian, in the type given",
    "labels": "int32 little-endian, rows x cols in C order",
    "levels": "int32 little-endian, levels x rows x cols in C order",
    "polygons": "per superpixel in label order: the label as int64 little-endian, then its MultiPolygon as WKB "
                "(little-endian)",
    "features": "the features table's values as float64 little-endian, row by row (NaN as 0x7ff8000000000000)",
    "edges": "the region graph's values as float64 little-endian, row by row",
    "quicklook": "the picture's uint8 values, rows x cols x 3 in C order",
    "mask": "the pixels inside as uint8 (1 inside), rows x cols in C order",
    "level_polygons": "per level in order: its number as int64 little-endian, then its regions as the polygons",
    "level_features": "the levels' features table's values as float64 little-endian, row by row (NaN as "
                      "0x7ff8000000000000)",
    "level_edges": "the levels' region graphs' values as float64 little-endian, row by row",
}


def update(hasher, array, dtype=None):
    """Feeds array's values to hasher in C order as little-endian dtype
    (array's own by default), a strip of rows at a time where a copy is
    needed."""
    array = np.asarray(array)
    target = np.dtype(dtype if dtype is not None else array.dtype).newbyteorder("<")
    if array.dtype == target and array.flags.c_contiguous:
        hasher.update(array.reshape(-1).view(np.uint8))
        return hasher
    if array.ndim == 0:
        hasher.update(np.ascontiguousarray(array, dtype=target).reshape(-1).view(np.uint8))
        return hasher
    row_bytes = max(1, target.itemsize * (array[0].size if array.shape[0] else 1))
    step = max(1, _STRIP_BYTES // row_bytes)
    for start in range(0, array.shape[0], step):
        strip = np.ascontiguousarray(array[start:start + step], dtype=target)
        hasher.update(strip.reshape(-1).view(np.uint8))
    return hasher


def digest(array, dtype=None):
    """The hex SHA-256 of array's values (see update)."""
    return update(hashlib.sha256(), array, dtype).hexdigest()


def labels_digest(labels):
    return digest(labels, np.int32)


def table_update(hasher, block):
    """Feeds a block of a table of doubles, NaN made the one quiet NaN."""
    values = np.asarray(block, dtype=np.float64)
    if np.isnan(values).any():
        values = np.where(np.isnan(values), np.nan, values)
    return update(hasher, values)


def update_polygons(hasher, parts):
    """Feeds polygon_parts' {label: [polygon WKB, ...]} to hasher, each
    superpixel's parts as the MultiPolygon the GeoPackage holds."""
    from ._raster_write import _multipolygon
    for label in sorted(parts):
        hasher.update(struct.pack("<q", int(label)))
        hasher.update(_multipolygon(parts[label]))
    return hasher


def polygons_digest(parts):
    return update_polygons(hashlib.sha256(), parts).hexdigest()


def _base(call):
    from . import _tavlin
    from ._version import __version__
    return {"tavlin_record": RECORD_VERSION, "tavlin_version": __version__, "simd_level": str(_tavlin.simd_level()),
            "call": call}


def call_record(call, options, shape, dtype, input_sha256, labels_sha256, mask_sha256=None):
    """The provenance of a Python call: the package, the options as used,
    the cube's size, type and hash, and the labels' hash."""
    record = _base(call)
    record["options"] = dict(options, mask=mask_sha256)
    record["input"] = {"shape": [int(n) for n in shape], "dtype": str(np.dtype(dtype)), "sha256": input_sha256}
    record["outputs"] = {"labels": {"sha256": labels_sha256}}
    record["hashed"] = {key: HASHED[key] for key in ("input", "labels", "mask")}
    return record


def short(record):
    """A record in a few words, for a one-line repr."""
    if not record:
        return repr(record)
    return (f"<tavlin {record['tavlin_version']}: input {record['input']['sha256'][:8]}, labels "
            f"{record['outputs']['labels']['sha256'][:8]}>")


def json_value(value):
    """What json cannot write by itself: numpy scalars and arrays."""
    if isinstance(value, (np.integer, np.floating, np.bool_)):
        return value.item()
    if isinstance(value, np.ndarray):
        return value.tolist()
    raise TypeError(f"{type(value).__name__} is not kept in a record")


# ---------------------------------------------------------------------------
# The command's record of a scene

# The SegmentOptions a record keeps, and reruns with (the others are the
# run's own: threads, which change no bit, and the reading rules, kept as
# allow_vrt and allow_network).
_RECORDED = ("n_segments", "distance", "spatial_weight", "connectivity", "bands", "nodata", "mask", "axes",
             "apply_scale", "polygons", "features", "quicklook", "quicklook_size", "levels", "tile", "cog")


_OUTPUT_KINDS = ("labels", "levels", "level_polygons", "level_features", "level_edges", "polygons", "features",
                 "edges", "quicklook")


def scene_record(source, info, numbers, options, used, values, digests):
    """The record of one scene of ``tavlin segment``, its outputs by kind
    (file names are added by file_record): ``used``, the call's provenance
    (tavlin.superpixels's or the tiled call's); ``values`` the dtype of
    the values segmented; ``digests`` {kind: SHA-256} of the outputs."""
    from ._raster_read import band_ranges
    record = _base("tavlin segment")
    chosen = {name: getattr(options, name) for name in _RECORDED}
    # The defaults filled in: the spatial weight the distance gave, the tile the tiled call chose.
    chosen["spatial_weight"] = used["options"]["spatial_weight"]
    if options.tile is not None:
        chosen["tile"] = used["options"]["tile"][0] if len(set(used["options"]["tile"])) == 1 else None
    chosen["axes"] = None if options.axes is None else ",".join(options.axes)
    reading = options.reading
    chosen["allow_vrt"] = bool(reading is not None and reading.allow_vrt)
    chosen["allow_network"] = bool(reading is not None and reading.allow_network)
    record["options"] = chosen
    record["input"] = {"path": source, "driver": info.driver, "variable": info.variable, "rows": info.rows,
                       "cols": info.cols, "bands": info.bands, "dtype": str(np.dtype(info.dtype)),
                       "bands_read": band_ranges(numbers), "values": str(np.dtype(values)),
                       "sha256": used["input"]["sha256"], "inside_sha256": used["options"]["mask"]}
    record["result"] = {key: used["options"][key] for key in ("distance", "spatial_weight", "n_segments")}
    kinds = [kind for kind in _OUTPUT_KINDS if kind in digests]  # in one order, however the writers ended
    record["outputs"] = {kind: {"sha256": digests[kind]} for kind in kinds}
    record["hashed"] = {key: HASHED[key] for key in ("input", "mask", *kinds)}
    return record


def file_record(record, names):
    """The scene's record as written: each output written by its file name
    (names: {kind: file name}, in the order the outputs are made), with its
    hash; the outputs not written left out."""
    kept = dict(record)
    kept["outputs"] = {kind: dict(record["outputs"].get(kind, {}), file=name) for kind, name in names.items()
                       if kind != "record"}
    kept["hashed"] = {key: value for key, value in record["hashed"].items() if key in ("input", "mask") or key in names}
    return kept


def write_record(path, record):
    """The record as JSON (NaN as JSON's NaN, as Python's json reads it)."""
    import json
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(record, handle, indent=1, default=json_value)
        handle.write("\n")


class RecordError(ValueError):
    """A record --from cannot rerun; the message says why."""


def read_record(path):
    """(input, SegmentOptions, output folder) of a record, to rerun it."""
    import dataclasses
    import json
    import os

    from ._batch import SegmentOptions
    from ._options import ReadingRules
    try:
        with open(path, encoding="utf-8") as handle:
            record = json.load(handle)
    except OSError as error:
        raise RecordError(f"{path}: cannot be read ({error.strerror or error})") from None
    except ValueError as error:
        raise RecordError(f"{path}: no JSON record ({error})") from None
    if not isinstance(record, dict) or "tavlin_record" not in record or record.get("call") != "tavlin segment":
        raise RecordError(f"{path}: no record of tavlin segment")
    if not isinstance(record["tavlin_record"], int) or record["tavlin_record"] > RECORD_VERSION:
        raise RecordError(f"{path}: a record of version {record['tavlin_record']!r}; this tavlin reads up to "
                          f"{RECORD_VERSION}")
    try:
        chosen = dict(record["options"])
        source = record["input"]["path"]
        reading = ReadingRules(allow_vrt=bool(chosen.pop("allow_vrt")), allow_network=bool(chosen.pop("allow_network")))
        fields = {field.name for field in dataclasses.fields(SegmentOptions)}
        unknown = set(chosen) - fields
        if unknown:
            raise RecordError(f"{path}: options this tavlin does not know: {', '.join(sorted(unknown))}")
        from ._raster_read import parse_axes
        chosen["axes"] = parse_axes(chosen["axes"])
        if chosen.get("levels") is not None:
            chosen["levels"] = tuple(chosen["levels"])
        options = SegmentOptions(reading=reading, **chosen)
    except (KeyError, TypeError, AttributeError) as error:
        raise RecordError(f"{path}: the record lacks a field or has one of the wrong kind ({error})") from None
    return source, options, os.path.dirname(os.path.abspath(path))
