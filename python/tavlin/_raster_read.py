"""Reading the scenes of the ``tavlin`` command: rasters GDAL opens (through
rasterio), three-dimensional NetCDF and HDF5 variables (through netCDF4, by
their dimension names), three-dimensional Zarr arrays (through zarr, an
xarray store's variable by its dimension names), ``.npy`` and ``.mat``
files. A scene is read as the
file stores it: a rows x cols x bands array of the file's own data type (a
view wherever the file's layout allows one), with its fill values, bad
bands, wavelengths in nanometres, scale and offset, CRS and geotransform
alongside.

The optional packages are imported where they are needed, so that the
package works without them; a missing one is a :class:`SceneError` that
names the Debian package to install.
"""

import dataclasses
import math
import os
import re
import threading

import numpy as np

from ._errors import OutOfMemoryError
from ._options import BAND_DIMENSION_NAMES, ReadingRules, is_url

# The Debian package of each optional module the command uses.
DEBIAN_PACKAGES = {"rasterio": "python3-rasterio", "osgeo": "python3-gdal", "netCDF4": "python3-netcdf4",
                   "h5py": "python3-h5py", "scipy": "python3-scipy", "distributed": "python3-distributed",
                   "zarr": "python3-zarr"}

NETCDF_SUFFIXES = (".nc", ".nc4", ".cdf", ".netcdf", ".h5", ".he5", ".hdf5")

# The files that make a folder a Zarr store (version 2's array and group
# metadata, version 3's).
ZARR_METADATA = (".zarray", ".zgroup", "zarr.json")

# What CF coordinates of latitude and longitude say of themselves: GDAL's
# netCDF driver takes a variable over such coordinates, without a
# grid_mapping, as WGS 84 (EPSG:4326), and so does the command.
_LATITUDE_UNITS = {"degrees_north", "degree_north", "degree_n", "degrees_n", "degreen", "degreesn"}
_LONGITUDE_UNITS = {"degrees_east", "degree_east", "degree_e", "degrees_e", "degreee", "degreese"}
WGS84_WKT = ('GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],'
             'AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",'
             '0.0174532925199433,AUTHORITY["EPSG","9122"]],AXIS["Latitude",NORTH],AXIS["Longitude",EAST],'
             'AUTHORITY["EPSG","4326"]]')
CF_LATLON_CRS_NAME = "EPSG:4326 (WGS 84, taken from the CF latitude/longitude coordinates)"

# Dimension names that say which axis of a NetCDF or HDF5 variable is which.
_AXIS_NAMES = {
    "row": {"y", "row", "rows", "line", "lines", "lat", "latitude", "northing", "downtrack", "down_track",
            "along_track", "alongtrack", "number_of_lines", "scanline", "scanlines"},
    "col": {"x", "col", "cols", "column", "columns", "sample", "samples", "lon", "longitude", "easting",
            "crosstrack", "cross_track", "across_track", "acrosstrack", "number_of_pixels", "pixel", "pixels"},
    "band": set(BAND_DIMENSION_NAMES),
}

_ENVI_DATA_EXTENSIONS = (".img", ".dat", ".raw", ".bsq", ".bil", ".bip", ".IMG", ".DAT", ".RAW")

_ENVI_TYPES = {1: "u1", 2: "i2", 3: "i4", 4: "f4", 5: "f8", 12: "u2", 13: "u4", 14: "i8", 15: "u8"}


class SceneError(Exception):
    """A scene the command cannot use; the message, one line, names the file
    and what to do."""


def require(module):
    """The optional module, or a SceneError saying which Debian package gives it."""
    try:
        return __import__(module)
    except ImportError:
        package = DEBIAN_PACKAGES.get(module, module)
        raise SceneError(f"the tavlin command needs the Python module {module}: install it with "
                         f"'apt-get install {package}' (Debian), or see docs/command-line.md") from None


@dataclasses.dataclass
class SceneInfo:
    """What a scene holds, before its values are read. Band lists run over
    every band of the file; band numbers are 1-based."""

    path: str                 # the input as given
    source: str               # the file
    variable: object          # the NetCDF, HDF5 or MAT variable, or None
    driver: str
    rows: int
    cols: int
    bands: int
    dtype: str
    interleave: object        # 'pixel', 'line', 'band' or None
    fill: tuple               # per band: a float (NaN allowed) or None
    bad_bands: tuple          # band numbers the file marks bad
    wavelengths: object       # per band in nanometres, or None
    wavelength_units: object  # as the file gives them
    scale: tuple              # per band
    offset: tuple
    crs: object               # WKT, or None
    crs_name: object
    transform: object         # (a, b, c, d, e, f) of x = a*col + b*row + c, y = d*col + e*row + f; or None
    axes: object = None       # NetCDF/HDF5: the variable's dimension names and which axis each is
    notes: tuple = ()         # warnings about what is read (e.g. the first image of several)
    rules: object = None      # the ReadingRules it was opened under (None: the defaults)


@dataclasses.dataclass
class Scene:
    """A scene read: ``cube`` rows x cols x the selected bands, as stored
    (or scaled, with apply_scale); ``band_numbers`` the selected bands
    (1-based, in the file); ``nodata`` one fill value for the engine or
    None; ``mask`` rows x cols bool (True inside) or None."""

    info: SceneInfo
    cube: np.ndarray
    band_numbers: tuple
    wavelengths: object
    nodata: object
    mask: object


_GTIFF_DIR = re.compile(r"^GTIFF_DIR:(\d+):(.+)$", re.IGNORECASE)


def split_input(text):
    """(file, variable or None) of an input given as FILE or FILE:VARIABLE,
    or as a subdataset name GDAL gives (NETCDF:"FILE":VARIABLE,
    HDF5:"FILE"://VARIABLE, GTIFF_DIR:N:FILE; the variable is then
    'GTIFF_DIR:N')."""
    if len(text) > 1 and text.endswith(("/", os.sep)) and os.path.isdir(text):
        text = text.rstrip("/" + os.sep) or text  # a folder (a Zarr store) as tab completion gives it
    if os.path.exists(text) or ":" not in text:
        return text, None
    match = _GTIFF_DIR.match(text)
    if match:
        return match.group(2).strip('"'), f"GTIFF_DIR:{match.group(1)}"
    if text.upper().startswith(("NETCDF:", "HDF5:")):
        parts = text.split(":", 2)
        if len(parts) == 3:
            return parts[1].strip('"'), parts[2] or None
    head, _, tail = text.rpartition(":")
    if os.path.exists(head):
        return head, tail or None
    return text, None


def absolute_input(text):
    """The input with its file's path made absolute (for workers elsewhere)."""
    source, variable = split_input(text)
    if not os.path.exists(source):
        return text
    source = os.path.abspath(source)
    if variable is None:
        return source
    if variable.upper().startswith("GTIFF_DIR:"):
        return f"{variable}:{source}"
    return f"{source}:{variable}"


def input_files(text):
    """The files reading an input opens that exist: the file named, and an
    ENVI header beside it (or the data file of a header given)."""
    source, _ = split_input(text)
    found = []
    candidates = [source, source + ".hdr", os.path.splitext(source)[0] + ".hdr"]
    if source.lower().endswith(".hdr"):
        candidates.append(source[:-4])
        candidates.extend(source[:-4] + extension for extension in _ENVI_DATA_EXTENSIONS)
    if os.path.isdir(source):
        found.append(source)  # a Zarr store
    for candidate in candidates:
        if os.path.isfile(candidate) and candidate not in found:
            found.append(candidate)
    return found


def _kind(source):
    lower = source.lower().rstrip("/")
    if lower.endswith(".zarr") or (os.path.isdir(source) and
                                   any(os.path.exists(os.path.join(source, name)) for name in ZARR_METADATA)):
        return "zarr"
    if lower.endswith(".npy"):
        return "npy"
    if lower.endswith(".mat"):
        return "mat"
    if lower.endswith(NETCDF_SUFFIXES):
        return "netcdf"
    return "gdal"


def _nanometres(values, units):
    """Wavelengths in nanometres from values in the given units; a missing
    unit is taken as micrometres for values below 100, else nanometres."""
    values = np.asarray(values, dtype=np.float64)
    unit = (units or "").strip().lower().replace("µ", "u").replace("μ", "u")
    if unit in ("nm", "nanometer", "nanometers", "nanometre", "nanometres"):
        return values
    if unit in ("um", "micrometer", "micrometers", "micrometre", "micrometres", "micron", "microns"):
        return values * 1000.0
    if unit in ("mm", "millimeter", "millimeters"):
        return values * 1.0e6
    if unit in ("ghz", "mhz", "hz", "wavenumber", "index", "cm-1"):
        return None
    if values.size and np.nanmax(values) < 100.0:
        return values * 1000.0
    return values


def _envi_list(text):
    text = (text or "").strip().strip("{}")
    return [item.strip() for item in text.split(",") if item.strip()]


def _fill_tuple(value, bands):
    if value is None:
        return (None,) * bands
    return (float(value),) * bands


# ---------------------------------------------------------------------------
# GDAL rasters

def _open_raster(source, rules=None):
    """A raster opened for reading with the drivers the rules allow. Opened
    without rasterio.open, whose environment, made anew at each call, keeps
    a little memory every time; one environment a thread is kept instead."""
    rules = rules if rules is not None else ReadingRules()
    require("rasterio")
    if rules.network_name(source) and not rules.allow_network:
        raise SceneError(f"{source}: a network name is read only with --allow-network")
    _thread_environment()
    from rasterio.io import DatasetReader
    return DatasetReader(source, driver=rules.gdal_drivers())


_ENVIRONMENTS = threading.local()


def _thread_environment():
    if getattr(_ENVIRONMENTS, "env", None) is None:
        import rasterio
        env = rasterio.Env()
        env.__enter__()  # kept for the thread's life
        _ENVIRONMENTS.env = env


def _refused_format(path, source, rules, error):
    """The message of a raster that cannot be opened: a VRT without
    --allow-vrt said as such."""
    try:
        with open(source, "rb") as handle:
            head = handle.read(256).lstrip().lower()
    except OSError:
        head = b""
    if head.startswith(b"<vrtdataset") and not rules.allow_vrt:
        return (f"{path}: a GDAL virtual raster (VRT) is read only with --allow-vrt: it can name any file the user "
                "can read")
    return (f"{path}: cannot be read as a raster ({_first_line(error)}); check the file and its format (formats "
            f"read: {', '.join(rules.gdal_drivers())}; ENVI files need their .hdr next to them)")


def _gdal_info(path, source, rules):
    require("rasterio")
    try:
        dataset = _open_raster(source, rules)
    except SceneError:
        raise
    except Exception as error:
        raise SceneError(_refused_format(path, source, rules, error)) from None
    with dataset:
        if dataset.count == 0:
            listed = ", ".join(dataset.subdatasets[:4]) + (", ..." if len(dataset.subdatasets) > 4 else "")
            raise SceneError(f"{path}: holds no raster bands itself" +
                             (f"; give one of its subdatasets as the input: {listed}" if listed else ""))
        envi = dataset.tags(ns="ENVI") if dataset.driver == "ENVI" else {}
        pages = list(dataset.subdatasets) if dataset.driver == "GTiff" else []
        bands = dataset.count
        fill = tuple(None if v is None else float(v) for v in dataset.nodatavals)
        bad = ()
        if "bbl" in envi:
            flags = _envi_list(envi["bbl"])
            if len(flags) == bands:
                bad = tuple(i + 1 for i, flag in enumerate(_header_numbers(path, "bbl", flags)) if flag == 0)
        wavelengths, units = None, None
        if "wavelength" in envi:
            values = _envi_list(envi["wavelength"])
            units = envi.get("wavelength_units")
            if len(values) == bands:
                wavelengths = _nanometres(_header_numbers(path, "wavelength", values), units)
        if wavelengths is None:
            tags = [dataset.tags(b) for b in range(1, bands + 1)]
            if bands and all("wavelength" in t for t in tags):
                units = tags[0].get("wavelength_units")
                try:
                    wavelengths = _nanometres([float(t["wavelength"]) for t in tags], units)
                except ValueError:
                    wavelengths = None
        structure = dataset.tags(ns="IMAGE_STRUCTURE").get("INTERLEAVE", "").lower()
        interleave = {"pixel": "pixel", "line": "line", "band": "band"}.get(structure)
        if envi.get("interleave"):
            interleave = {"bip": "pixel", "bil": "line", "bsq": "band"}.get(envi["interleave"].lower(), interleave)
        crs = dataset.crs
        transform = None if dataset.transform.is_identity else tuple(dataset.transform)[:6]
        info = SceneInfo(
            path=path, source=source, variable=None, driver=dataset.driver, rows=dataset.height, cols=dataset.width,
            bands=bands, dtype=str(np.dtype(dataset.dtypes[0])) if bands else "none", interleave=interleave,
            fill=fill, bad_bands=bad, wavelengths=None if wavelengths is None else tuple(wavelengths.tolist()),
            wavelength_units=units, scale=tuple(float(s) for s in dataset.scales),
            offset=tuple(float(o) for o in dataset.offsets), crs=crs.to_wkt() if crs else None,
            crs_name=_crs_name(crs) if crs else None, transform=transform, rules=rules)
    if envi:
        _check_envi_size(info, envi)
    if pages and not source.upper().startswith("GTIFF_DIR:"):
        info.notes = (f"{path}: holds {len(pages)} images; the first is read (give {pages[1]} for the second)",)
    return info


def _header_numbers(path, key, items):
    """The numbers of an ENVI header list, or a SceneError naming the item
    that is none."""
    numbers = []
    for item in items:
        try:
            numbers.append(float(item))
        except ValueError:
            raise SceneError(f"{path}: the ENVI header's {key} list holds {item!r}, which is no number; fix the "
                             "header") from None
    return numbers


def _crs_name(crs):
    try:
        epsg = crs.to_epsg()
    except Exception:
        epsg = None
    try:
        import pyproj  # noqa: F401, only for a readable name where present
        name = pyproj.CRS.from_wkt(crs.to_wkt()).name
    except Exception:
        match = re.match(r'\s*\w+\["([^"]+)"', crs.to_wkt())
        name = match.group(1) if match else None
    if epsg:
        return f"EPSG:{epsg}" + (f" ({name})" if name else "")
    return name or "a CRS without EPSG code"


def _envi_layout(envi, info):
    """(data type, header offset, bytes the header promises) of an ENVI
    file from its header's keys, or None when they are missing."""
    try:
        code = _ENVI_TYPES[int(envi["data_type"])]
        order = ">" if int(envi.get("byte_order", "0")) == 1 else "<"
        offset = int(envi.get("header_offset", "0"))
    except (KeyError, ValueError):
        return None
    dtype = np.dtype(order + code)
    return dtype, offset, offset + info.rows * info.cols * info.bands * dtype.itemsize


def _check_envi_size(info, envi):
    """Refuses an ENVI file shorter than its header says (GDAL would read the
    missing part as zeros)."""
    layout = _envi_layout(envi, info)
    if layout is None:
        return
    needed = layout[2]
    size = os.path.getsize(info.source)
    if size < needed:
        raise SceneError(f"{info.path}: the file holds {size} bytes, its header ({info.rows} rows x {info.cols} cols "
                         f"x {info.bands} bands of {layout[0].name}) says {needed}; the file is cut short")


def _envi_stored(info):
    """An uncompressed band-interleaved-by-pixel ENVI file as a
    StoredArray (read with file reads), or None when the file is not one."""
    if info.driver != "ENVI" or info.interleave != "pixel":
        return None
    with _open_raster(info.source, info.rules) as dataset:
        envi = dataset.tags(ns="ENVI")
    layout = _envi_layout(envi, info)
    if layout is None:
        return None
    dtype, offset, needed = layout
    if os.path.getsize(info.source) < needed or np.dtype(info.dtype) != dtype.newbyteorder("="):
        return None
    return StoredArray(info.path, info.source, (info.rows, info.cols, info.bands), dtype, False, offset,
                       kind="ENVI file")


def _gdal_read(info, numbers):
    stored = _envi_stored(info)
    if stored is not None:
        return stored.read(numbers=numbers)
    with _open_raster(info.source, info.rules) as dataset:
        _check_envi_size(info, dataset.tags(ns="ENVI") if dataset.driver == "ENVI" else {})
        # bands x rows x cols as read; the engine takes the transposed view.
        return dataset.read(indexes=list(numbers)).transpose(1, 2, 0)


# The bytes read between two reports of the reading stage.
_READ_STEP = 32 << 20


def _gdal_read_reported(info, numbers, progress):
    """_gdal_read with the bytes read reported as they come in, read in
    strips of whole rows (of whole blocks where the raster is tiled) into
    one array of the same values as _gdal_read's."""
    stored = _envi_stored(info)
    if stored is not None:
        row_bytes = max(info.cols * len(numbers) * stored.dtype.itemsize, 1)
        step = max(1, _READ_STEP // row_bytes)
        total = info.rows * row_bytes
        values = np.empty((info.rows, info.cols, len(numbers)), dtype=stored.dtype)
        progress("reading", 0, total)
        for row0 in range(0, info.rows, step):
            row1 = min(info.rows, row0 + step)
            values[row0:row1] = stored.read(row0, row1, numbers=numbers)
            progress("reading", row1 * row_bytes, total)
        return values
    require("rasterio")
    from rasterio.windows import Window
    with _open_raster(info.source, info.rules) as dataset:
        _check_envi_size(info, dataset.tags(ns="ENVI") if dataset.driver == "ENVI" else {})
        itemsize = np.dtype(dataset.dtypes[numbers[0] - 1]).itemsize
        row_bytes = max(info.cols * len(numbers) * itemsize, 1)
        block = max(dataset.block_shapes[numbers[0] - 1][0], 1)
        step = max(block, _READ_STEP // row_bytes // block * block)
        total = info.rows * row_bytes
        values = None
        progress("reading", 0, total)
        for row0 in range(0, info.rows, step):
            row1 = min(info.rows, row0 + step)
            strip = dataset.read(indexes=list(numbers), window=Window(0, row0, info.cols, row1 - row0))
            if values is None:
                values = np.empty((len(numbers), info.rows, info.cols), dtype=strip.dtype)
            values[:, row0:row1, :] = strip
            progress("reading", row1 * row_bytes, total)
        if values is None:
            values = dataset.read(indexes=list(numbers))
        # bands x rows x cols as read; the engine takes the transposed view.
        return values.transpose(1, 2, 0)


# ---------------------------------------------------------------------------
# NetCDF and HDF5 variables

def _netcdf_open(path, source):
    netCDF4 = require("netCDF4")
    try:
        return netCDF4.Dataset(source, "r")
    except Exception as error:
        raise SceneError(f"{path}: cannot be read as NetCDF or HDF5 ({_first_line(error)})") from None


def _all_variables(group, prefix=""):
    for name, variable in group.variables.items():
        yield prefix + name, variable
    for name, child in group.groups.items():
        yield from _all_variables(child, prefix + name + "/")


def _netcdf_variable(path, dataset, name):
    if name is not None:
        name = name.lstrip("/")
        variables = dict(_all_variables(dataset))
        if name not in variables:
            raise SceneError(f"{path}: no variable {name!r} (variables: {', '.join(sorted(variables)) or 'none'})")
        return name, variables[name]
    candidates = [(n, v) for n, v in _all_variables(dataset) if v.ndim == 3 and v.dtype.kind in "biuf"]
    if len(candidates) != 1:
        names = ", ".join(n for n, _ in candidates) or "none"
        raise SceneError(f"{path}: {len(candidates)} numeric variables of three dimensions ({names}); "
                         "name one as FILE:VARIABLE")
    return candidates[0]


def parse_axes(text):
    """The --axes option: three of row, col, band in the variable's dimension
    order, e.g. 'band,row,col'."""
    if text is None:
        return None
    names = [part.strip().lower() for part in text.split(",")]
    aliases = {"rows": "row", "y": "row", "line": "row", "lines": "row", "downtrack": "row",
               "cols": "col", "column": "col", "x": "col", "sample": "col", "samples": "col", "crosstrack": "col",
               "bands": "band", "wavelength": "band", "spectral": "band"}
    names = [aliases.get(n, n) for n in names]
    if sorted(names) != ["band", "col", "row"]:
        raise SceneError(f"--axes {text}: give row, col and band once each, in the variable's dimension order "
                         "(e.g. --axes band,row,col)")
    return tuple(names)


def _variable_axes(path, variable, axes):
    return _dimension_axes(path, tuple(variable.dimensions), axes)


def _dimension_axes(path, dims, axes):
    """Which of row, col and band each dimension name is: as --axes gives
    them, else by the names."""
    if axes is not None:
        return axes
    found = []
    for dim in dims:
        base = dim.lower().split("/")[-1]
        matches = [axis for axis, names in _AXIS_NAMES.items() if base in names]
        found.append(matches[0] if len(matches) == 1 else None)
    if sorted(a for a in found if a) == ["band", "col", "row"]:
        return tuple(found)
    raise SceneError(f"{path}: the dimensions {', '.join(dims)} do not say which is row, col and band; "
                     "give them with --axes (e.g. --axes row,col,band)")


def _attribute(variable, *names):
    for name in names:
        if name in variable.ncattrs():
            return variable.getncattr(name)
    return None


def _lookup(dataset, variable, name):
    group = variable.group()
    while group is not None:
        if name in group.variables:
            return group.variables[name]
        group = group.parent
    return None


def _netcdf_info(path, source, name, axes):
    with _netcdf_open(path, source) as dataset:
        dataset.set_auto_maskandscale(False)
        name, variable = _netcdf_variable(path, dataset, name)
        if variable.ndim != 3 or variable.dtype.kind not in "biuf":
            raise SceneError(f"{path}: the variable {name} has {variable.ndim} dimensions of {variable.dtype}; "
                             "a numeric variable of three dimensions (rows, cols, bands) is needed")
        axes = _variable_axes(path, variable, axes)
        dims = tuple(variable.dimensions)
        size = dict(zip(axes, variable.shape))
        bands = size["band"]
        fill = _attribute(variable, "_FillValue", "missing_value")
        if fill is not None:
            fill = float(np.asarray(fill).ravel()[0])
        scale = _attribute(variable, "scale_factor")
        offset = _attribute(variable, "add_offset")
        band_dim = dims[axes.index("band")]
        wavelengths, units = None, None
        for candidate in (band_dim, "wavelength", "wavelengths", "central_wavelength"):
            coordinate = _lookup(dataset, variable, candidate)
            if coordinate is not None and coordinate.ndim == 1 and coordinate.shape[0] == bands:
                units = _attribute(coordinate, "units")
                values = np.asarray(coordinate[:], dtype=np.float64)
                if np.all(np.isfinite(values)):
                    wavelengths = _nanometres(values, units)
                    if wavelengths is not None:
                        break
        crs, crs_name, transform = None, None, None
        mapping_name = _attribute(variable, "grid_mapping")
        mapping = _lookup(dataset, variable, mapping_name) if isinstance(mapping_name, str) else None
        if mapping is not None:
            crs = _attribute(mapping, "crs_wkt", "spatial_ref")
            crs_name = _attribute(mapping, "grid_mapping_name")
            transform = _geotransform(path, mapping_name, _attribute(mapping, "GeoTransform"))
        if transform is None:
            transform = _coordinate_transform(dataset, variable, dims[axes.index("row")], dims[axes.index("col")])
        if crs is None and transform is not None and _cf_latitude_longitude(
                *(_coordinate_attributes(_lookup(dataset, variable, dims[axes.index(axis)]), dims[axes.index(axis)])
                  for axis in ("row", "col"))):
            crs, crs_name = WGS84_WKT, CF_LATLON_CRS_NAME
        if crs is not None and crs_name is None:
            match = re.match(r'\s*\w+\["([^"]+)"', crs)
            crs_name = match.group(1) if match else "given as WKT"
        return SceneInfo(
            path=path, source=source, variable=name, driver="netCDF/HDF5 variable", rows=size["row"],
            cols=size["col"], bands=bands, dtype=str(variable.dtype), interleave=None, fill=_fill_tuple(fill, bands),
            bad_bands=(), wavelengths=None if wavelengths is None else tuple(wavelengths.tolist()),
            wavelength_units=units, scale=(float(scale) if scale is not None else 1.0,) * bands,
            offset=(float(offset) if offset is not None else 0.0,) * bands, crs=crs, crs_name=crs_name,
            transform=transform, axes=tuple(zip(dims, axes)))


def _geotransform(path, mapping_name, geotransform):
    """(a, b, c, d, e, f) of a grid mapping's GDAL GeoTransform attribute
    (x0, dx, rx, y0, ry, dy), None when it has none."""
    if not isinstance(geotransform, str):
        return None
    try:
        c, a, b, f, d, e = (float(v) for v in geotransform.split())
    except ValueError:
        raise SceneError(f"{path}: the GeoTransform of {mapping_name} is {geotransform!r}; six numbers "
                         "are needed (x0, dx, rx, y0, ry, dy): fix the attribute") from None
    return (a, b, c, d, e, f)


def _coordinate_attributes(coordinate, name):
    """(name, units, standard_name) of a coordinate variable (netCDF4 or
    Zarr), lower case; None when there is none."""
    if coordinate is None:
        return None
    attributes = dict(coordinate.attrs) if hasattr(coordinate, "attrs") else {
        key: coordinate.getncattr(key) for key in coordinate.ncattrs()}
    text = lambda key: str(attributes.get(key, "")).strip().lower()  # noqa: E731
    return str(name).lower(), text("units"), text("standard_name")


def _cf_latitude_longitude(row, col):
    """Whether the row and col coordinates are CF latitude and longitude
    (by standard_name or units, or named so in degrees)."""
    def says(found, standard, units, names):
        if found is None:
            return False
        name, unit, standard_name = found
        return standard_name == standard or unit in units or (name in names and unit.startswith("degree"))
    return (says(row, "latitude", _LATITUDE_UNITS, ("lat", "latitude")) and
            says(col, "longitude", _LONGITUDE_UNITS, ("lon", "long", "longitude")))


def _coordinate_transform(dataset, variable, row_dim, col_dim):
    """The geotransform of regularly spaced 1-D coordinate variables of the
    row and col dimensions (pixel centres), or None."""
    y, x = _lookup(dataset, variable, row_dim), _lookup(dataset, variable, col_dim)
    if y is None or x is None or y.ndim != 1 or x.ndim != 1 or y.shape[0] < 2 or x.shape[0] < 2:
        return None
    return _regular_transform(np.asarray(y[:], dtype=np.float64), np.asarray(x[:], dtype=np.float64))


def _regular_transform(ys, xs):
    """The geotransform of pixel centres ys (rows) and xs (cols), or None
    when they are not evenly spaced."""
    if ys.size < 2 or xs.size < 2 or not (np.all(np.isfinite(ys)) and np.all(np.isfinite(xs))):
        return None
    dy, dx = np.diff(ys), np.diff(xs)
    if not (np.allclose(dy, dy[0], rtol=1e-9, atol=0) and np.allclose(dx, dx[0], rtol=1e-9, atol=0)):
        return None
    step_y, step_x = float(ys[-1] - ys[0]) / (ys.size - 1), float(xs[-1] - xs[0]) / (xs.size - 1)
    return (step_x, 0.0, float(xs[0]) - step_x / 2, 0.0, step_y, float(ys[0]) - step_y / 2)


def _netcdf_read(info, numbers):
    with _netcdf_open(info.path, info.source) as dataset:
        dataset.set_auto_maskandscale(False)
        _, variable = _netcdf_variable(info.path, dataset, info.variable)
        axes = tuple(axis for _, axis in info.axes)
        # Only the bands read come off the disk.
        index = [slice(None)] * 3
        first, last = numbers[0], numbers[-1]
        run = list(numbers) == list(range(first, last + 1))
        index[axes.index("band")] = slice(first - 1, last) if run else [n - 1 for n in numbers]
        values = np.asarray(variable[tuple(index)])
    return values.transpose(axes.index("row"), axes.index("col"), axes.index("band"))


def _take_bands(cube, numbers):
    first, last = numbers[0], numbers[-1]
    if list(numbers) == list(range(first, last + 1)):
        return cube[:, :, first - 1:last]
    return cube[:, :, [n - 1 for n in numbers]]


# ---------------------------------------------------------------------------
# .npy and .mat arrays

def _array_info(path, source, name, array, driver):
    shape = tuple(array.shape) + ((1,) if array.ndim == 2 else ())
    if len(shape) != 3 or array.dtype.kind not in "biuf":
        raise SceneError(f"{path}: the array is {array.ndim}-dimensional {array.dtype}; a rows x cols x bands "
                         "array of numbers is needed")
    rows, cols, bands = shape
    return SceneInfo(path=path, source=source, variable=name, driver=driver, rows=rows, cols=cols, bands=bands,
                     dtype=str(array.dtype), interleave=None, fill=(None,) * bands, bad_bands=(), wavelengths=None,
                     wavelength_units=None, scale=(1.0,) * bands, offset=(0.0,) * bands, crs=None, crs_name=None,
                     transform=None)


# A chunk of whole rows read at a time when only some bands are kept.
_CHUNK_BYTES = 1 << 26


class StoredArray:
    """An array stored uncompressed in a file (a .npy array, a
    band-interleaved-by-pixel ENVI file): its shape (rows x cols, or rows x
    cols x bands), data type (the file's byte order), order and offset.
    Windows and bands are read with file reads, not through a memory map:
    a file cut short before or while it is read is a SceneError naming the
    sizes, where a mapping would end the process with SIGBUS."""

    def __init__(self, path, source, shape, dtype, fortran, offset, kind="data file"):
        self.path, self.source, self.kind = path, source, kind
        self.shape, self.dtype, self.fortran, self.offset = tuple(shape), dtype, fortran, offset
        self.ndim = len(self.shape)
        self.nbytes = math.prod(self.shape) * dtype.itemsize
        self.check_size()

    def check_size(self):
        size = os.path.getsize(self.source)
        if size < self.offset + self.nbytes:
            raise SceneError(f"{self.path}: cannot be read as a {self.kind}: the file holds {size} bytes, its "
                             f"header ({' x '.join(str(n) for n in self.shape)} of {self.dtype.name}) says "
                             f"{self.offset + self.nbytes}; the file is cut short")

    def _fill(self, handle, target, offset):
        """Reads len(target) bytes at offset into target (a memoryview)."""
        handle.seek(offset)
        done = 0
        while done < len(target):
            got = handle.readinto(target[done:])
            if not got:
                size = os.fstat(handle.fileno()).st_size
                raise SceneError(f"{self.path}: the file ended at byte {size} while read, byte "
                                 f"{offset + len(target)} was expected; it was cut short while read")
            done += got

    def read(self, row0=0, row1=None, col0=0, col1=None, numbers=None):
        """Rows row0:row1, cols col0:col1 and the bands numbered (1-based;
        all by default) as a new rows x cols x bands array."""
        shape3 = self.shape if self.ndim == 3 else self.shape + (1,)
        rows, cols, bands = shape3
        row1 = rows if row1 is None else row1
        col1 = cols if col1 is None else col1
        chosen = list(range(bands)) if numbers is None else [n - 1 for n in numbers]
        item = self.dtype.itemsize
        out = np.empty((row1 - row0, col1 - col0, len(chosen)), dtype=self.dtype)
        if out.size == 0:
            return out
        with open(self.source, "rb") as handle:
            if self.fortran:
                # Rows fastest: each band's cols col0:col1 are one run of every row.
                slab = np.empty((col1 - col0, rows), dtype=self.dtype)
                for k, band in enumerate(chosen):
                    self._fill(handle, memoryview(slab).cast("B"), self.offset + (band * cols + col0) * rows * item)
                    out[:, :, k] = slab.T[row0:row1]
                return out
            all_bands = chosen == list(range(bands))
            if all_bands and col0 == 0 and col1 == cols:
                self._fill(handle, memoryview(out).cast("B"), self.offset + row0 * cols * bands * item)
                return out
            # A run of whole-width rows a read, the window's cols and bands kept.
            per_row = cols * bands * item
            step = max(1, min(row1 - row0, _CHUNK_BYTES // max(per_row, 1)))
            buffer = np.empty((step, cols, bands), dtype=self.dtype)
            for start in range(row0, row1, step):
                count = min(step, row1 - start)
                self._fill(handle, memoryview(buffer[:count]).cast("B"), self.offset + start * per_row)
                part = buffer[:count, col0:col1]
                out[start - row0:start - row0 + count] = part if all_bands else part[:, :, chosen]
        return out


def _npy_array(path, source):
    """The StoredArray of a .npy file, from its header (the values are not read)."""
    try:
        with open(source, "rb") as handle:
            version = np.lib.format.read_magic(handle)
            if version == (1, 0):
                shape, fortran, dtype = np.lib.format.read_array_header_1_0(handle)
            elif version == (2, 0):
                shape, fortran, dtype = np.lib.format.read_array_header_2_0(handle)
            else:
                shape, fortran, dtype = np.lib.format._read_array_header(handle, version)
            offset = handle.tell()
    except Exception as error:
        raise SceneError(f"{path}: cannot be read as a .npy array ({_first_line(error)})") from None
    if dtype.hasobject or dtype.kind not in "biuf" or len(shape) not in (2, 3):
        raise SceneError(f"{path}: the array is {len(shape)}-dimensional {dtype}; a rows x cols x bands array of "
                         "numbers is needed")
    return StoredArray(path, source, shape, dtype, fortran, offset, kind=".npy array")


def _mat_array(path, source, name):
    """The named or only 3-D numeric variable of a MAT file, rows x cols x
    bands (a view of MATLAB's column-major layout for v7.3 files)."""
    with open(source, "rb") as handle:
        header = handle.read(128)
    if header.startswith(b"MATLAB 7.3") or header[:8] == b"\x89HDF\r\n\x1a\n":
        h5py = require("h5py")
        with h5py.File(source, "r") as handle:
            names = [n for n, v in handle.items() if isinstance(v, h5py.Dataset) and v.dtype.kind in "biuf"
                     and v.ndim in (2, 3) and not n.startswith("#")]
            chosen = _chosen_variable(path, name, names, [n for n in names if handle[n].ndim == 3])
            array = np.asarray(handle[chosen])
        return chosen, array.T
    require("scipy")
    import scipy.io as scipy_io
    try:
        contents = scipy_io.loadmat(source)
    except Exception as error:
        raise SceneError(f"{path}: cannot be read as a MAT file ({_first_line(error)})") from None
    names = [n for n, v in contents.items() if not n.startswith("__") and isinstance(v, np.ndarray)
             and v.dtype.kind in "biuf" and v.ndim in (2, 3)]
    chosen = _chosen_variable(path, name, names, [n for n in names if contents[n].ndim == 3])
    return chosen, contents[chosen]


def _chosen_variable(path, name, names, three_dimensional):
    if name is not None:
        if name not in names:
            raise SceneError(f"{path}: no numeric array {name!r} (arrays: {', '.join(sorted(names)) or 'none'})")
        return name
    if len(three_dimensional) != 1:
        listed = ", ".join(three_dimensional) or "none"
        raise SceneError(f"{path}: {len(three_dimensional)} numeric arrays of three dimensions ({listed}); "
                         "name one as FILE:VARIABLE")
    return three_dimensional[0]


# ---------------------------------------------------------------------------
# Zarr arrays

def _zarr_root(path, source):
    """The store's root, an array or a group, opened read-only."""
    zarr = require("zarr")
    try:
        return zarr.open(source, mode="r")
    except Exception as error:
        raise SceneError(f"{path}: cannot be read as a Zarr store ({_first_line(error)})") from None


def _zarr_arrays(group, prefix=""):
    for name, array in group.arrays():
        yield prefix + name, array
    for name, child in group.groups():
        yield from _zarr_arrays(child, prefix + name + "/")


def _zarr_variable(path, root, name):
    """(name, array, its group) of the store: the root array (name None),
    the array named, else the one numeric array of three dimensions."""
    zarr = require("zarr")
    if isinstance(root, zarr.Array):
        if name is not None:
            raise SceneError(f"{path}: the store is one array, with no array {name!r} in it; give the store alone")
        return None, root, None
    if name is not None:
        key = name.strip("/")
        found = root.get(key) if key else None
        if not isinstance(found, zarr.Array):
            names = ", ".join(sorted(n for n, _ in _zarr_arrays(root))) or "none"
            raise SceneError(f"{path}: no array {name!r} (arrays: {names})")
    else:
        candidates = [(n, a) for n, a in _zarr_arrays(root) if a.ndim == 3 and a.dtype.kind in "biuf"]
        if len(candidates) != 1:
            names = ", ".join(n for n, _ in candidates) or "none"
            raise SceneError(f"{path}: {len(candidates)} numeric arrays of three dimensions ({names}); name one as "
                             "STORE:ARRAY")
        key, found = candidates[0]
    parent = key.rpartition("/")[0]
    return key, found, root[parent] if parent else root


def _zarr_coordinate(group, name, size):
    """A 1-D array of the group named name, of length size, or None."""
    if group is None or not isinstance(name, str) or name not in group:
        return None
    found = group[name]
    return found if getattr(found, "ndim", None) == 1 and found.shape[0] == size else None


def _zarr_info(path, source, name, axes, rules):
    """The SceneInfo of a Zarr array: a plain one is rows x cols x bands
    (or as --axes says); an xarray store's variable says its dimensions
    (_ARRAY_DIMENSIONS), its fill value, scale, wavelengths (the band
    dimension's coordinate) and CRS (its grid_mapping, or CF lat/lon) as a
    NetCDF variable does."""
    name, array, group = _zarr_variable(path, _zarr_root(path, source), name)
    if array.ndim != 3 or array.dtype.kind not in "biuf":
        raise SceneError(f"{path}: the array {name or '/'} has {array.ndim} dimensions of {array.dtype}; a numeric "
                         "array of three dimensions (rows, cols, bands) is needed")
    attributes = dict(array.attrs)
    dims = attributes.get("_ARRAY_DIMENSIONS")
    xarray_store = isinstance(dims, list) and len(dims) == 3
    if xarray_store:
        dims = tuple(str(d) for d in dims)
        axes = _dimension_axes(path, dims, axes)
    else:
        dims = ("dim_0", "dim_1", "dim_2")
        axes = axes if axes is not None else ("row", "col", "band")
    size = dict(zip(axes, array.shape))
    bands = size["band"]
    fill = attributes.get("_FillValue", attributes.get("missing_value"))
    if fill is None and xarray_store:
        fill = array.fill_value  # where xarray keeps a variable's _FillValue
    try:
        fill = None if fill is None else float(np.asarray(fill).ravel()[0])
    except (TypeError, ValueError):
        fill = None
    scale, offset = attributes.get("scale_factor"), attributes.get("add_offset")
    wavelengths, units = None, None
    band_dim = dims[axes.index("band")]
    for candidate in (band_dim, "wavelength", "wavelengths", "central_wavelength"):
        coordinate = _zarr_coordinate(group, candidate, bands)
        if coordinate is not None:
            units = coordinate.attrs.get("units")
            values = np.asarray(coordinate[:], dtype=np.float64)
            if np.all(np.isfinite(values)):
                wavelengths = _nanometres(values, units)
                if wavelengths is not None:
                    break
    crs, crs_name, transform = None, None, None
    mapping_name = attributes.get("grid_mapping")
    mapping = group.get(mapping_name) if group is not None and isinstance(mapping_name, str) else None
    if mapping is not None:
        crs = mapping.attrs.get("crs_wkt", mapping.attrs.get("spatial_ref"))
        crs_name = mapping.attrs.get("grid_mapping_name")
        transform = _geotransform(path, mapping_name, mapping.attrs.get("GeoTransform"))
    row_dim, col_dim = dims[axes.index("row")], dims[axes.index("col")]
    y, x = _zarr_coordinate(group, row_dim, size["row"]), _zarr_coordinate(group, col_dim, size["col"])
    if transform is None and y is not None and x is not None:
        transform = _regular_transform(np.asarray(y[:], dtype=np.float64), np.asarray(x[:], dtype=np.float64))
    if crs is None and transform is not None and _cf_latitude_longitude(_coordinate_attributes(y, row_dim),
                                                                         _coordinate_attributes(x, col_dim)):
        crs, crs_name = WGS84_WKT, CF_LATLON_CRS_NAME
    if crs is not None and crs_name is None:
        match = re.match(r'\s*\w+\["([^"]+)"', crs)
        crs_name = match.group(1) if match else "given as WKT"
    return SceneInfo(
        path=path, source=source, variable=name, driver="Zarr array", rows=size["row"], cols=size["col"],
        bands=bands, dtype=str(array.dtype), interleave=None, fill=_fill_tuple(fill, bands), bad_bands=(),
        wavelengths=None if wavelengths is None else tuple(wavelengths.tolist()), wavelength_units=units,
        scale=(float(scale) if scale is not None else 1.0,) * bands,
        offset=(float(offset) if offset is not None else 0.0,) * bands, crs=crs, crs_name=crs_name,
        transform=transform, axes=tuple(zip(dims, axes)), rules=rules)


def _zarr_read(info, numbers, row0=0, row1=None, col0=0, col1=None):
    """Rows row0:row1, cols col0:col1 of the bands numbers (1-based,
    ascending) of a Zarr array: only the chunks over them are read."""
    _, array, _ = _zarr_variable(info.path, _zarr_root(info.path, info.source), info.variable)
    axes = tuple(axis for _, axis in info.axes)
    first, last = numbers[0], numbers[-1]
    index = [slice(None)] * 3
    index[axes.index("row")] = slice(row0, row1)
    index[axes.index("col")] = slice(col0, col1)
    index[axes.index("band")] = slice(first - 1, last)
    values = np.asarray(array[tuple(index)]).transpose(axes.index("row"), axes.index("col"), axes.index("band"))
    if list(numbers) != list(range(first, last + 1)):
        values = values[:, :, [n - first for n in numbers]]
    return values


# ---------------------------------------------------------------------------
# The scene

def _first_line(error):
    text = str(error).strip().splitlines()
    return text[0] if text else type(error).__name__


def scene_info(text, axes=None, rules=None):
    """The SceneInfo of an input given as FILE or FILE:VARIABLE, read under
    the ReadingRules given (the defaults: no VRT, no network name)."""
    rules = rules if rules is not None else ReadingRules()
    if rules.network_name(text) and not rules.allow_network:
        raise SceneError(f"{text}: a network name is read only with --allow-network")
    source, variable = split_input(text)
    if is_url(source) and ".zarr" in source.lower():  # a remote Zarr store (the rules allow the network)
        store, _, name = source.partition(".zarr:")
        return _zarr_info(text, store + ".zarr" if name else store, name or None, axes, rules)
    if not os.path.exists(source):
        raise SceneError(f"{text}: no such file")
    if source.lower().endswith(".hdr"):
        source = _envi_data_file(text, source)
    kind = _kind(source)
    if text.upper().startswith(("NETCDF:", "HDF5:")):
        kind = "netcdf"  # a subdataset name GDAL suggested: read by its dimension names
    if kind == "gdal":
        if variable is not None and variable.upper().startswith("GTIFF_DIR:"):
            return _gdal_info(text, f"{variable}:{source}", rules)
        if variable is not None:
            raise SceneError(f"{text}: a variable is named only for NetCDF, HDF5 and MAT files")
        return _gdal_info(text, source, rules)
    if kind == "netcdf":
        return _netcdf_info(text, source, variable, axes)
    if kind == "zarr":
        return _zarr_info(text, source, variable, axes, rules)
    if kind == "npy":
        return _array_info(text, source, None, _npy_array(text, source), "NumPy .npy")
    name, array = _mat_array(text, source, variable)
    return _array_info(text, source, name, array, "MAT file")


def _envi_data_file(text, header):
    """The binary file of an ENVI header given in its place."""
    root = header[:-4]
    for candidate in [root] + [root + extension for extension in _ENVI_DATA_EXTENSIONS]:
        if os.path.isfile(candidate):
            return candidate
    raise SceneError(f"{text}: an ENVI header without its data file beside it; give the data file")


_RANGE = re.compile(r"^\s*([0-9.eE+-]*)\s*(nm|um|µm)?\s*$")


def select_bands(info, selection):
    """The band numbers (1-based, ascending) a --bands SELECTION selects, the bad
    bands left out. SELECTION: comma-separated band numbers or ranges ('10',
    '1:50', '60:'), or wavelength ranges ('400nm:2400nm', '0.4um:1um'),
    inclusive."""
    bad = set(info.bad_bands)
    if selection is None:
        chosen = set(range(1, info.bands + 1))
    else:
        chosen = set()
        for part in selection.split(","):
            chosen |= _one_range(info, selection, part)
    numbers = tuple(sorted(chosen - bad))
    if not numbers:
        what = f"--bands {selection}" if selection is not None else "the file"
        raise SceneError(f"{info.path}: {what} leaves no band to segment ({info.bands} bands, "
                         f"{len(bad)} marked bad); choose other bands with --bands")
    return numbers


def _one_range(info, selection, part):
    ends = part.split(":")
    if len(ends) > 2 or not part.strip():
        raise SceneError(f"{info.path}: --bands {selection}: {part!r} is no band number or range (e.g. 1:50 or "
                         "400nm:900nm)")
    parsed = []
    for end in ends:
        match = _RANGE.match(end)
        if not match:
            raise SceneError(f"{info.path}: --bands {selection}: {end!r} is no band number or wavelength")
        number, unit = match.groups()
        try:
            value = float(number) if number else None
        except ValueError:
            value = math.nan
        if value is not None and not math.isfinite(value):
            raise SceneError(f"{info.path}: --bands {selection}: {end!r} is no band number or wavelength") from None
        parsed.append((value, unit))
    units = {unit for _, unit in parsed if unit}
    if len(ends) == 1:
        parsed.append(parsed[0])
    (low, low_unit), (high, high_unit) = parsed
    if units:
        if info.wavelengths is None:
            raise SceneError(f"{info.path}: --bands {selection}: the file gives no wavelengths; select bands by "
                             "number (e.g. --bands 1:50)")
        factor = lambda unit: 1000.0 if unit in ("um", "µm") else 1.0  # noqa: E731
        if len(ends) == 1 and low is not None:
            # One wavelength: the good band nearest to it (the first of a tie).
            good = [b for b in range(1, info.bands + 1) if b not in info.bad_bands] or [1]
            wanted = low * factor(low_unit)
            _check_within(info, selection, wanted)
            return {min(good, key=lambda b: abs(info.wavelengths[b - 1] - wanted))}
        low = -math.inf if low is None else low * factor(low_unit or high_unit)
        high = math.inf if high is None else high * factor(high_unit or low_unit)
        if low > high:
            raise SceneError(f"{info.path}: --bands {selection}: {part!r} is a reversed range (its first wavelength "
                             f"is above its last); write it lowest first, {ends[1]}:{ends[0]}")
        found = {i + 1 for i, w in enumerate(info.wavelengths) if low <= w <= high}
        if not found:
            span = f"{min(info.wavelengths):g} to {max(info.wavelengths):g} nm"
            raise SceneError(f"{info.path}: --bands {selection}: no band between {low:g} and {high:g} nm (the file's "
                             f"bands cover {span})")
        return found
    low = 1 if low is None else low
    high = info.bands if high is None else high
    if low == int(low) and high == int(high) and 1 <= high < low <= info.bands:
        raise SceneError(f"{info.path}: --bands {selection}: {part!r} is a reversed range (its first band is after "
                         f"its last); write it lowest first, {int(high)}:{int(low)}")
    if low != int(low) or high != int(high) or not (1 <= low <= high <= info.bands):
        raise SceneError(f"{info.path}: --bands {selection}: {part!r} is outside the bands 1 to {info.bands}")
    return set(range(int(low), int(high) + 1))


# The engine's limit on the values of one call.
ENGINE_VALUES = 2**31 - 1


def scene_bytes(info, numbers):
    """The bytes the selected bands of a scene take, as stored."""
    return info.rows * info.cols * len(numbers) * (np.dtype(info.dtype).itemsize if info.bands else 1)


def check_declared_size(info, numbers):
    """Refuses, from the sizes the file declares and before anything is
    allocated, a scene beyond the engine's limit for one call (a small
    sparse or compressed file may declare an enormous one)."""
    values = info.rows * info.cols * len(numbers)
    if info.rows == 0 or info.cols == 0:
        raise SceneError(f"{info.path}: the scene is {info.rows} x {info.cols}: no pixel to segment")
    if values > ENGINE_VALUES:
        raise SceneError(f"{info.path}: {info.rows} x {info.cols} x {len(numbers)} bands is {values} values "
                         f"({_size_text(scene_bytes(info, numbers))} to read), more than the {ENGINE_VALUES} values "
                         "the engine takes in one call; select fewer bands with --bands, or segment it in tiles "
                         "(tavlin.superpixels_tiled)")


def _size_text(count):
    """A byte count for people: 1.5 GiB, 12.0 MiB, 300 bytes."""
    for unit, size in (("TiB", 2**40), ("GiB", 2**30), ("MiB", 2**20), ("KiB", 2**10)):
        if count >= size:
            return f"{count / size:.1f} {unit}"
    return f"{count} bytes"


def memory_message(info, numbers, error):
    """The one-line message of a MemoryError while a scene was processed:
    the scene's size, and what was asked at once where the error says it."""
    asked = error.bytes if isinstance(error, OutOfMemoryError) else None
    detail = f"{_size_text(asked)} asked at once" if asked is not None else ""
    return (f"{info.path}: not enough memory for {info.rows} x {info.cols} x {len(numbers)} bands of {info.dtype} "
            f"({_size_text(scene_bytes(info, numbers))} read" + (f"; {detail}" if detail else "") +
            "); use fewer --bands or fewer --workers, or a machine with more memory")


def _check_within(info, selection, wanted):
    """Refuses one wavelength further outside the file's bands than the
    widest step between two neighbouring bands: its nearest band would be
    another part of the spectrum."""
    ordered = sorted(info.wavelengths)
    step = max((b - a for a, b in zip(ordered, ordered[1:])), default=0.0)
    if not ordered[0] - step <= wanted <= ordered[-1] + step:
        raise SceneError(f"{info.path}: --bands {selection}: {wanted:g} nm is outside the file's bands "
                         f"({ordered[0]:g} to {ordered[-1]:g} nm); choose a wavelength within them")


def _raw_read(info, numbers, progress=None):
    if progress is not None and info.driver not in ("netCDF/HDF5 variable", "NumPy .npy", "MAT file", "Zarr array"):
        return _gdal_read_reported(info, numbers, progress)
    if info.driver == "netCDF/HDF5 variable":
        return _netcdf_read(info, numbers)
    if info.driver == "NumPy .npy":
        return _npy_array(info.path, info.source).read(numbers=numbers)
    if info.driver == "Zarr array":
        return _zarr_read(info, numbers)
    if info.driver == "MAT file":
        _, array = _mat_array(info.path, info.source, info.variable)
        return _take_bands(array[:, :, None] if array.ndim == 2 else array, numbers)
    return _gdal_read(info, numbers)


def read_window(info, row0, row1, col0, col1, numbers=None):
    """Rows row0:row1 and cols col0:col1 of the bands ``numbers`` of a scene
    (1-based, ascending; default the bands read_scene reads without
    --bands: all but the bad ones), as stored (rows x cols x bands of the
    file's data type), with only that window read from the file: file reads
    of a .npy array or of an uncompressed band-interleaved-by-pixel ENVI
    file, a windowed read of any other raster GDAL opens, a slice of a
    NetCDF, HDF5 or MATLAB v7.3 variable or of a Zarr array (its chunks over
    the window). A MAT file of an earlier version is read whole by scipy, so
    it has no windows: a SceneError says so."""
    numbers = select_bands(info, None) if numbers is None else tuple(numbers)
    if info.driver == "NumPy .npy":
        return _npy_array(info.path, info.source).read(row0, row1, col0, col1, numbers=numbers)
    if info.driver == "Zarr array":
        return _zarr_read(info, numbers, row0, row1, col0, col1)
    if info.driver == "MAT file":
        return np.array(_take_bands(_mat_window(info, row0, row1, col0, col1), numbers))
    if info.driver == "netCDF/HDF5 variable":
        with _netcdf_open(info.path, info.source) as dataset:
            dataset.set_auto_maskandscale(False)
            _, variable = _netcdf_variable(info.path, dataset, info.variable)
            axes = tuple(axis for _, axis in info.axes)
            index = [slice(None)] * 3
            index[axes.index("row")] = slice(row0, row1)
            index[axes.index("col")] = slice(col0, col1)
            first, last = numbers[0], numbers[-1]
            run = list(numbers) == list(range(first, last + 1))
            index[axes.index("band")] = slice(first - 1, last) if run else [n - 1 for n in numbers]
            values = np.asarray(variable[tuple(index)])
        return values.transpose(axes.index("row"), axes.index("col"), axes.index("band"))
    stored = _envi_stored(info)
    if stored is not None:
        return stored.read(row0, row1, col0, col1, numbers=numbers)
    require("rasterio")
    from rasterio.windows import Window
    with _open_raster(info.source, info.rules) as dataset:
        _check_envi_size(info, dataset.tags(ns="ENVI") if dataset.driver == "ENVI" else {})
        window = Window(col0, row0, col1 - col0, row1 - row0)
        # Read pixel after pixel, the layout the engine reads in place (band
        # planes would be copied once more).
        values = np.empty((row1 - row0, col1 - col0, len(numbers)), dtype=np.dtype(dataset.dtypes[0]))
        dataset.read(indexes=list(numbers), window=window, out=values.transpose(2, 0, 1))
        return values


def _mat_window(info, row0, row1, col0, col1):
    """A window of every band of a MATLAB v7.3 variable."""
    with open(info.source, "rb") as handle:
        header = handle.read(128)
    if not (header.startswith(b"MATLAB 7.3") or header[:8] == b"\x89HDF\r\n\x1a\n"):
        raise SceneError(f"{info.path}: a MAT file before version 7.3 is read whole, not in windows; save "
                         "it with -v7.3 or as .npy")
    h5py = require("h5py")
    with h5py.File(info.source, "r") as handle:
        variable = handle[info.variable]
        # MATLAB's column-major rows x cols x bands, stored bands x cols x rows.
        if variable.ndim == 2:
            return np.asarray(variable[col0:col1, row0:row1]).T[:, :, None]
        return np.asarray(variable[:, col0:col1, row0:row1]).T


def _equal_fill(cube, value):
    fill = cube.dtype.type(value) if cube.dtype.kind == "f" else value
    return np.isnan(cube) if math.isnan(value) else cube == fill


def read_mask(text, rows, cols, rules=None):
    """A mask file (a raster GDAL opens or a .npy array): nonzero inside.
    Checked against the scene's size."""
    rules = rules if rules is not None else ReadingRules()
    if rules.network_name(text) and not rules.allow_network:
        raise SceneError(f"{text}: a network name is read only with --allow-network")
    source, _ = split_input(text)
    if not os.path.exists(source):
        raise SceneError(f"{text}: no such mask file")
    if source.lower().endswith(".npy"):
        stored = _npy_array(text, source)
        if stored.shape[:2] != (rows, cols) or (stored.ndim == 3 and stored.shape[2] != 1):
            shape = " x ".join(str(n) for n in stored.shape)
            raise SceneError(f"{text}: the mask is {shape}, the scene {rows} x {cols}; give a mask of the scene's "
                             "size")
        mask = stored.read()[:, :, 0]
    else:
        try:
            with _open_raster(source, rules) as dataset:
                if (dataset.height, dataset.width) != (rows, cols):
                    raise SceneError(f"{text}: the mask is {dataset.height} x {dataset.width}, the scene {rows} x "
                                     f"{cols}; give a mask of the scene's size")
                mask = dataset.read(1)
        except SceneError:
            raise
        except Exception as error:
            raise SceneError(f"{text}: cannot be read as a mask raster ({_first_line(error)})") from None
    if mask.shape != (rows, cols):
        shape = " x ".join(str(n) for n in mask.shape)
        raise SceneError(f"{text}: the mask is {shape}, the scene {rows} x {cols}; give a mask of the scene's size")
    if mask.dtype.kind not in "biuf":
        raise SceneError(f"{text}: the mask must hold numbers (nonzero inside)")
    return np.asarray(mask != 0)


def fill_rule(info, numbers, nodata=None, apply_scale=False):
    """How the fill values keep pixels out of the selected bands ``numbers``:
    (one value for the engine's nodata, or None; [(band number, fill
    value), ...] to compare the values read with, or []). A pixel is outside
    when every selected band that has a fill value holds it: one value for
    the engine when every band has the same and the values are not scaled."""
    fills = [nodata if nodata is not None else info.fill[n - 1] for n in numbers]
    given = [(n, f) for n, f in zip(numbers, fills) if f is not None]
    if not given:
        return None, []
    values = {("nan" if math.isnan(f) else f) for _, f in given}
    if len(values) == 1 and len(given) == len(fills) and not apply_scale:
        return given[0][1], []
    return None, given


def read_scene(text, *, bands=None, axes=None, nodata=None, mask=None, apply_scale=False, info=None, rules=None,
               progress=None):
    """The Scene of an input: the selected bands as stored, and what keeps
    pixels out (the file's fill values, else ``nodata`` when given, and a mask
    file). A pixel is outside when every selected band that has a fill value
    holds it. ``progress("reading", bytes read, bytes in all)``, when given,
    is called as the values come in."""
    info = info if info is not None else scene_info(text, axes, rules)
    numbers = select_bands(info, bands)
    check_declared_size(info, numbers)
    cube = _raw_read(info, numbers, progress)
    if progress is not None:
        progress("reading", cube.nbytes, cube.nbytes)
    inside = read_mask(mask, info.rows, info.cols, info.rules) if mask is not None else None
    one_fill, filled = fill_rule(info, numbers, nodata, apply_scale)
    if filled:
        outside = np.ones((info.rows, info.cols), dtype=bool)
        for n, f in filled:
            outside &= _equal_fill(cube[:, :, numbers.index(n)], f)
        inside = ~outside if inside is None else inside & ~outside
    if apply_scale:
        scale = np.array([info.scale[n - 1] for n in numbers])
        offset = np.array([info.offset[n - 1] for n in numbers])
        cube = cube * scale + offset
    wavelengths = None if info.wavelengths is None else tuple(info.wavelengths[n - 1] for n in numbers)
    return Scene(info=info, cube=cube, band_numbers=numbers, wavelengths=wavelengths, nodata=one_fill, mask=inside)


def describe(info):
    """The lines of ``tavlin info``."""
    lines = [f"{info.path}"]
    lines.append(f"  format        {info.driver}" + (f", band-interleaved by {info.interleave}" if info.interleave
                                                   else ""))
    if info.variable is not None:
        lines.append(f"  variable      {info.variable}")
    if info.axes is not None:
        lines.append("  dimensions    " + ", ".join(f"{dim} ({axis})" for dim, axis in info.axes))
    lines.append(f"  size          {info.rows} rows x {info.cols} cols x {info.bands} bands, {info.dtype}")
    if info.wavelengths is not None and info.bands:
        units = f" (given in {info.wavelength_units})" if info.wavelength_units else " (units assumed)"
        lines.append(f"  wavelengths   {min(info.wavelengths):g} to {max(info.wavelengths):g} nm{units}")
    else:
        lines.append("  wavelengths   none given (select bands by number)")
    fills = {("nan" if f is not None and math.isnan(f) else f) for f in info.fill}
    if fills == {None}:
        lines.append("  fill value    none (give one with --nodata, or a --mask)")
    elif len(fills) == 1:
        lines.append(f"  fill value    {info.fill[0]:g} (every band)")
    else:
        lines.append("  fill values   " + ", ".join("none" if f is None else f"{f:g}" for f in info.fill))
    if info.bad_bands:
        lines.append(f"  bad bands     {len(info.bad_bands)}: {band_ranges(info.bad_bands)} (left out)")
    else:
        lines.append("  bad bands     none marked")
    if any(s != 1.0 for s in info.scale) or any(o != 0.0 for o in info.offset):
        if len(set(info.scale)) == 1 and len(set(info.offset)) == 1:
            lines.append(f"  scale/offset  {info.scale[0]:g} / {info.offset[0]:g} (applied only with --apply-scale)")
        else:
            lines.append("  scale/offset  per band (applied only with --apply-scale)")
    unplaced = "none (labels are written " + ("without georeferencing)" if info.transform is None else
                                              "with the file's geotransform but no CRS)")
    lines.append(f"  CRS           {info.crs_name or unplaced}")
    if info.transform is not None:
        a, b, c, d, e, f = info.transform
        rotated = " (rotated)" if b or d else ""
        lines.append(f"  pixel size    {abs(a):g} x {abs(e):g}{rotated}, upper left corner ({c:.12g}, {f:.12g})")
    return lines


def band_ranges(numbers):
    parts, start, previous = [], None, None
    for n in list(numbers) + [None]:
        if start is None:
            start = previous = n
        elif n is not None and n == previous + 1:
            previous = n
        else:
            parts.append(str(start) if start == previous else f"{start}-{previous}")
            start = previous = n
    return ", ".join(parts)
