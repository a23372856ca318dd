"""Reading the scenes of the ``tavlin`` command: rasters GDAL opens (through
rasterio), three-dimensional NetCDF and HDF5 variables (through netCDF4, by
their dimension names), ``.npy`` and ``.mat`` files. A scene is read as the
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

import numpy as np

# The Debian package of each optional module the command uses.
DEBIAN_PACKAGES = {"rasterio": "python3-rasterio", "fiona": "python3-fiona", "netCDF4": "python3-netcdf4",
                   "h5py": "python3-h5py", "scipy": "python3-scipy", "distributed": "python3-distributed"}

NETCDF_SUFFIXES = (".nc", ".nc4", ".cdf", ".netcdf", ".h5", ".he5", ".hdf5")

# Dimension names that say which axis of a NetCDF or HDF5 variable is which.
_AXIS_NAMES = {
    "row": {"y", "row", "rows", "line", "lines", "lat", "latitude", "northing", "downtrack", "down_track",
            "along_track", "alongtrack", "number_of_lines", "scanline", "scanlines"},
    "col": {"x", "col", "cols", "column", "columns", "sample", "samples", "lon", "longitude", "easting",
            "crosstrack", "cross_track", "across_track", "acrosstrack", "number_of_pixels", "pixel", "pixels"},
    "band": {"band", "bands", "wavelength", "wavelengths", "wl", "spectral", "spectral_band", "spectral_bands",
             "channel", "channels", "number_of_bands", "bands_vnir", "bands_swir"},
}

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


def split_input(text):
    """(file, variable or None) of an input given as FILE or FILE:VARIABLE."""
    if os.path.exists(text) or ":" not in text:
        return text, None
    if text.upper().startswith(("NETCDF:", "HDF5:")):
        parts = text.split(":", 2)
        if len(parts) == 3:
            return parts[1].strip('"'), parts[2] or None
    head, _, tail = text.rpartition(":")
    if os.path.exists(head):
        return head, tail or None
    return text, None


def _kind(source):
    lower = source.lower()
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

def _gdal_info(path, source):
    rasterio = require("rasterio")
    try:
        dataset = rasterio.open(source)
    except Exception as error:
        raise SceneError(f"{path}: cannot be read as a raster ({_first_line(error)}); check the file and its "
                         "format (ENVI files need their .hdr next to them)") from None
    with dataset:
        if dataset.count == 0:
            listed = ", ".join(dataset.subdatasets[:4]) + (", ..." if len(dataset.subdatasets) > 4 else "")
            raise SceneError(f"{path}: holds no raster bands itself" +
                             (f"; give one of its subdatasets as the input: {listed}" if listed else ""))
        envi = dataset.tags(ns="ENVI") if dataset.driver == "ENVI" else {}
        bands = dataset.count
        fill = tuple(None if v is None else float(v) for v in dataset.nodatavals)
        bad = ()
        if "bbl" in envi:
            flags = _envi_list(envi["bbl"])
            if len(flags) == bands:
                bad = tuple(i + 1 for i, flag in enumerate(flags) if float(flag) == 0)
        wavelengths, units = None, None
        if "wavelength" in envi:
            values = _envi_list(envi["wavelength"])
            units = envi.get("wavelength_units")
            if len(values) == bands:
                wavelengths = _nanometres([float(v) for v in values], units)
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
        return SceneInfo(
            path=path, source=source, variable=None, driver=dataset.driver, rows=dataset.height, cols=dataset.width,
            bands=bands, dtype=str(np.dtype(dataset.dtypes[0])) if bands else "none", interleave=interleave,
            fill=fill, bad_bands=bad, wavelengths=None if wavelengths is None else tuple(wavelengths.tolist()),
            wavelength_units=units, scale=tuple(float(s) for s in dataset.scales),
            offset=tuple(float(o) for o in dataset.offsets), crs=crs.to_wkt() if crs else None,
            crs_name=_crs_name(crs) if crs else None, transform=transform)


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


def _envi_view(info, numbers):
    """The selected bands of an uncompressed band-interleaved-by-pixel ENVI
    file as a memory-mapped rows x cols x bands view, or None when the file
    is not one or the bands do not form one run."""
    rasterio = require("rasterio")
    if info.driver != "ENVI" or info.interleave != "pixel":
        return None
    with rasterio.open(info.source) as dataset:
        envi = dataset.tags(ns="ENVI")
    try:
        code = _ENVI_TYPES[int(envi["data_type"])]
        order = ">" if int(envi.get("byte_order", "0")) == 1 else "<"
        offset = int(envi.get("header_offset", "0"))
    except (KeyError, ValueError):
        return None
    dtype = np.dtype(order + code)
    needed = offset + info.rows * info.cols * info.bands * dtype.itemsize
    if os.path.getsize(info.source) < needed or np.dtype(info.dtype) != dtype.newbyteorder("="):
        return None
    first, last = numbers[0], numbers[-1]
    if list(numbers) != list(range(first, last + 1)):
        return None
    whole = np.memmap(info.source, dtype=dtype, mode="r", offset=offset, shape=(info.rows, info.cols, info.bands))
    return whole[:, :, first - 1:last]


def _gdal_read(info, numbers):
    view = _envi_view(info, numbers)
    if view is not None:
        return view
    rasterio = require("rasterio")
    with rasterio.open(info.source) as dataset:
        # bands x rows x cols as read; the engine takes the transposed view.
        return dataset.read(indexes=list(numbers)).transpose(1, 2, 0)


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
    dims = tuple(variable.dimensions)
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
            geotransform = _attribute(mapping, "GeoTransform")
            if isinstance(geotransform, str):
                c, a, b, f, d, e = (float(v) for v in geotransform.split())
                transform = (a, b, c, d, e, f)
        if transform is None:
            transform = _coordinate_transform(dataset, variable, dims[axes.index("row")], dims[axes.index("col")])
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


def _coordinate_transform(dataset, variable, row_dim, col_dim):
    """The geotransform of regularly spaced 1-D coordinate variables of the
    row and col dimensions (pixel centres), or None."""
    y, x = _lookup(dataset, variable, row_dim), _lookup(dataset, variable, col_dim)
    if y is None or x is None or y.ndim != 1 or x.ndim != 1 or y.shape[0] < 2 or x.shape[0] < 2:
        return None
    ys, xs = np.asarray(y[:], dtype=np.float64), np.asarray(x[:], dtype=np.float64)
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
    if array.ndim == 2:
        array = array[:, :, None]
    if array.ndim != 3 or array.dtype.kind not in "biuf":
        raise SceneError(f"{path}: the array is {array.ndim}-dimensional {array.dtype}; a rows x cols x bands "
                         "array of numbers is needed")
    rows, cols, bands = array.shape
    return SceneInfo(path=path, source=source, variable=name, driver=driver, rows=rows, cols=cols, bands=bands,
                     dtype=str(array.dtype), interleave=None, fill=(None,) * bands, bad_bands=(), wavelengths=None,
                     wavelength_units=None, scale=(1.0,) * bands, offset=(0.0,) * bands, crs=None, crs_name=None,
                     transform=None)


def _npy_array(path, source):
    try:
        return np.load(source, mmap_mode="r", allow_pickle=False)
    except Exception as error:
        raise SceneError(f"{path}: cannot be read as a .npy array ({_first_line(error)})") from None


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
# The scene

def _first_line(error):
    text = str(error).strip().splitlines()
    return text[0] if text else type(error).__name__


def scene_info(text, axes=None):
    """The SceneInfo of an input given as FILE or FILE:VARIABLE."""
    source, variable = split_input(text)
    if not os.path.exists(source):
        raise SceneError(f"{text}: no such file")
    if source.lower().endswith(".hdr"):
        source = _envi_data_file(text, source)
    kind = _kind(source)
    if kind == "gdal":
        if variable is not None:
            raise SceneError(f"{text}: a variable is named only for NetCDF, HDF5 and MAT files")
        return _gdal_info(text, source)
    if kind == "netcdf":
        return _netcdf_info(text, source, variable, axes)
    if kind == "npy":
        return _array_info(text, source, None, _npy_array(text, source), "NumPy .npy")
    name, array = _mat_array(text, source, variable)
    return _array_info(text, source, name, array, "MAT file")


def _envi_data_file(text, header):
    """The binary file of an ENVI header given in its place."""
    root = header[:-4]
    for candidate in [root] + [root + extension for extension in (".img", ".dat", ".raw", ".bsq", ".bil", ".bip",
                                                                   ".IMG", ".DAT", ".RAW")]:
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
            return {min(good, key=lambda b: abs(info.wavelengths[b - 1] - low * factor(low_unit)))}
        low = -math.inf if low is None else low * factor(low_unit or high_unit)
        high = math.inf if high is None else high * factor(high_unit or low_unit)
        found = {i + 1 for i, w in enumerate(info.wavelengths) if low <= w <= high}
        if not found:
            span = f"{min(info.wavelengths):g} to {max(info.wavelengths):g} nm"
            raise SceneError(f"{info.path}: --bands {selection}: no band between {low:g} and {high:g} nm (the file's "
                             f"bands cover {span})")
        return found
    low = 1 if low is None else low
    high = info.bands if high is None else high
    if low != int(low) or high != int(high) or not (1 <= low <= high <= info.bands):
        raise SceneError(f"{info.path}: --bands {selection}: {part!r} is outside the bands 1 to {info.bands}")
    return set(range(int(low), int(high) + 1))


def _raw_read(info, numbers):
    if info.driver == "netCDF/HDF5 variable":
        return _netcdf_read(info, numbers)
    if info.driver == "NumPy .npy":
        array = _npy_array(info.path, info.source)
        return _take_bands(array[:, :, None] if array.ndim == 2 else array, numbers)
    if info.driver == "MAT file":
        _, array = _mat_array(info.path, info.source, info.variable)
        return _take_bands(array[:, :, None] if array.ndim == 2 else array, numbers)
    return _gdal_read(info, numbers)


def read_window(info, row0, row1, col0, col1):
    """Rows row0:row1 and cols col0:col1 of every band of a scene, as stored
    (rows x cols x bands of the file's data type), with only that window
    read from the file: a memory-mapped slice of a .npy array or of an
    uncompressed band-interleaved-by-pixel ENVI file, a windowed read of
    any other raster GDAL opens, a slice of a NetCDF, HDF5 or MATLAB v7.3
    variable. A MAT file of an earlier version is read whole by scipy, so
    it has no windows: a SceneError says so."""
    numbers = tuple(range(1, info.bands + 1))
    if info.driver == "NumPy .npy":
        array = _npy_array(info.path, info.source)
        array = array[:, :, None] if array.ndim == 2 else array
        return np.array(array[row0:row1, col0:col1])
    if info.driver == "MAT file":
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
    if info.driver == "netCDF/HDF5 variable":
        with _netcdf_open(info.path, info.source) as dataset:
            dataset.set_auto_maskandscale(False)
            _, variable = _netcdf_variable(info.path, dataset, info.variable)
            axes = tuple(axis for _, axis in info.axes)
            index = [slice(None)] * 3
            index[axes.index("row")] = slice(row0, row1)
            index[axes.index("col")] = slice(col0, col1)
            values = np.asarray(variable[tuple(index)])
        return values.transpose(axes.index("row"), axes.index("col"), axes.index("band"))
    view = _envi_view(info, numbers)
    if view is not None:
        return np.array(view[row0:row1, col0:col1])
    rasterio = require("rasterio")
    from rasterio.windows import Window
    with rasterio.open(info.source) as dataset:
        window = Window(col0, row0, col1 - col0, row1 - row0)
        # Read pixel after pixel, the layout the engine reads in place (band
        # planes would be copied once more).
        values = np.empty((row1 - row0, col1 - col0, len(numbers)), dtype=np.dtype(dataset.dtypes[0]))
        dataset.read(indexes=list(numbers), window=window, out=values.transpose(2, 0, 1))
        return values


def _equal_fill(cube, value):
    fill = cube.dtype.type(value) if cube.dtype.kind == "f" else value
    return np.isnan(cube) if math.isnan(value) else cube == fill


def read_mask(text, rows, cols):
    """A mask file (a raster GDAL opens or a .npy array): nonzero inside.
    Checked against the scene's size."""
    source, _ = split_input(text)
    if not os.path.exists(source):
        raise SceneError(f"{text}: no such mask file")
    if source.lower().endswith(".npy"):
        mask = np.asarray(_npy_array(text, source))
        if mask.ndim == 3 and mask.shape[2] == 1:
            mask = mask[:, :, 0]
    else:
        rasterio = require("rasterio")
        try:
            with rasterio.open(source) as dataset:
                mask = dataset.read(1)
        except Exception as error:
            raise SceneError(f"{text}: cannot be read as a mask raster ({_first_line(error)})") from None
    if mask.shape != (rows, cols):
        shape = " x ".join(str(n) for n in mask.shape)
        raise SceneError(f"{text}: the mask is {shape}, the scene {rows} x {cols}; give a mask of the scene's size")
    if mask.dtype.kind not in "biuf":
        raise SceneError(f"{text}: the mask must hold numbers (nonzero inside)")
    return np.asarray(mask != 0)


def read_scene(text, *, bands=None, axes=None, nodata=None, mask=None, apply_scale=False, info=None):
    """The Scene of an input: the selected bands as stored, and what keeps
    pixels out (the file's fill values, else ``nodata`` when given, and a mask
    file). A pixel is outside when every selected band that has a fill value
    holds it."""
    info = info if info is not None else scene_info(text, axes)
    numbers = select_bands(info, bands)
    cube = _raw_read(info, numbers)
    fills = [nodata if nodata is not None else info.fill[n - 1] for n in numbers]
    given = [(i, f) for i, f in enumerate(fills) if f is not None]
    inside = read_mask(mask, info.rows, info.cols) if mask is not None else None
    one_fill = None
    if given:
        values = {("nan" if math.isnan(f) else f) for _, f in given}
        if len(values) == 1 and len(given) == len(fills) and not apply_scale:
            one_fill = given[0][1]
        else:
            outside = np.ones((info.rows, info.cols), dtype=bool)
            for i, f in given:
                outside &= _equal_fill(cube[:, :, i], f)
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
    lines.append(f"  CRS           {info.crs_name or 'none (labels are written without georeferencing)'}")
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
