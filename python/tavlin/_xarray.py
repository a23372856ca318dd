"""xarray DataArrays in and out of the package's calls, and the ``tavlin``
accessor (``cube.tavlin.superpixels(200)``).

Nothing here imports xarray or Dask: a DataArray is told by the class of the
xarray module already imported (a caller who holds one has imported it),
and the accessor is registered when xarray is imported, now if it already
is, else by a one-shot import hook (install_accessor), so that ``import
tavlin`` imports neither.

A DataArray cube is rows x cols x bands by its dimensions: the band
dimension named by ``band_dim`` or found by its name, the other two the
rows and the cols in the DataArray's order. Its values go to the numpy call
transposed to (row, col, band), so the labels are that call's bits; they
come back as a DataArray over the two spatial dimensions with every
coordinate that lies over them alone (x, y, 2-D lat/lon, rioxarray's
``spatial_ref``, which holds the CRS) and attributes that say what made
them.
"""

import dataclasses
import importlib.abc
import importlib.util
import json
import sys
import warnings

import numpy as np

from . import _options
from ._errors import ArgumentTypeError, InvalidArgumentError

ACCESSOR = "tavlin"


def _xarray():
    return sys.modules.get("xarray")


def is_data_array(value):
    """Whether value is an xarray.DataArray (never imports xarray)."""
    xr = _xarray()
    return xr is not None and isinstance(value, xr.DataArray)


# ---------------------------------------------------------------------------
# Dimensions

def band_dimension(array, band_dim):
    """The band dimension of a DataArray cube: band_dim as given (one of its
    dimensions), else the one dimension named as bands; None for a 2-D
    DataArray without band_dim (one band)."""
    dims = tuple(array.dims)
    if band_dim is not None:
        if not isinstance(band_dim, str):
            raise ArgumentTypeError(_options.message("band_dim"))
        if band_dim not in dims:
            raise InvalidArgumentError(_options.message("band_dim"))
    if array.ndim not in (2, 3):
        raise InvalidArgumentError(_options.message("data_array_dims", dims=_dims_text(dims)))
    if band_dim is not None:
        if array.ndim == 2:
            raise InvalidArgumentError(_options.message("data_array_dims", dims=_dims_text(dims)))
        return band_dim
    if array.ndim == 2:
        return None
    named = [dim for dim in dims if str(dim).lower() in _options.BAND_DIMENSION_NAMES]
    if len(named) != 1:
        raise InvalidArgumentError(_options.message("band_dim_found", dims=_dims_text(dims), example=str(dims[-1])))
    return named[0]


def _dims_text(dims):
    return ", ".join(repr(str(dim)) for dim in dims) or "none"


def spatial_dimensions(array, band):
    """The (row, col) dimensions: the two that are not the bands, in order."""
    return tuple(dim for dim in array.dims if dim != band)


def cube_values(array, band):
    """The cube as a rows x cols (x bands) array for the numpy calls: a
    numpy array (a Dask-backed DataArray computed), transposed as a view."""
    spatial = spatial_dimensions(array, band)
    order = spatial + ((band,) if band is not None else ())
    return np.asarray(array.transpose(*order).values)


def _lazy_cube(array, band):
    """The cube transposed to (row, col, band), its Dask array kept as it is
    (a numpy one for a DataArray in memory)."""
    spatial = spatial_dimensions(array, band)
    order = spatial + ((band,) if band is not None else ())
    return array.transpose(*order).data


def map_values(value, spatial, name):
    """A rows x cols map (a mask, labels) given as a DataArray: transposed to
    the cube's spatial dimensions when it has them, else as it is."""
    if not is_data_array(value):
        return value
    if set(value.dims) == set(spatial) and len(value.dims) == 2:
        value = value.transpose(*spatial)
    elif value.ndim != 2:
        raise InvalidArgumentError(_options.message("data_array_dims", dims=_dims_text(value.dims)))
    return np.asarray(value.values)


# ---------------------------------------------------------------------------
# Labels out

def _spatial_coords(array, spatial):
    """Every coordinate of the DataArray over the spatial dimensions alone
    (scalar ones too: rioxarray's spatial_ref)."""
    wanted = set(spatial)
    return {name: coord.variable for name, coord in array.coords.items() if set(coord.dims) <= wanted}


def provenance(call, settings, extra):
    """The attributes of a result: what made it (the package's version, the
    call, its options as used, the vector level), as netCDF and Zarr store
    them (strings and numbers)."""
    from . import _tavlin
    from ._version import __version__
    options = {key: value for key, value in settings.items()}
    options.update(extra)
    return {"long_name": "superpixel labels", "tavlin_version": __version__, "tavlin_call": call,
            "tavlin_options": json.dumps(options, sort_keys=True, default=_json_value),
            "tavlin_simd_level": str(_tavlin.simd_level())}


def _json_value(value):
    if isinstance(value, (np.integer, np.floating, np.bool_)):
        return value.item()
    return str(value)


def labels_array(labels, array, spatial, attrs, name="labels"):
    """labels (rows x cols) as a DataArray over the cube's spatial
    dimensions, with their coordinates, the CRS and attrs."""
    xr = _xarray()
    result = xr.DataArray(labels, dims=spatial, coords=_spatial_coords(array, spatial), name=name, attrs=attrs)
    _keep_grid_mapping(array, result)
    return result


def _keep_grid_mapping(array, result):
    """rioxarray names the CRS's coordinate in grid_mapping (encoding or
    attrs): the result names it as the input did."""
    for holder, target in ((array.encoding, result.encoding), (array.attrs, result.attrs)):
        if "grid_mapping" in holder and holder["grid_mapping"] in result.coords:
            target["grid_mapping"] = holder["grid_mapping"]


def _used_options(info, band, nodata, masked):
    used = {key: getattr(info, key) for key in ("distance", "spatial_weight", "connectivity", "normalize",
                                                 "nonpositive", "requested_n_segments", "n_segments")}
    used.update(band_dim=None if band is None else str(band), nodata=nodata, mask=masked, count=info.count)
    return used


# ---------------------------------------------------------------------------
# The calls

def superpixels(call, cube, n_segments, *, band_dim, band_axis, return_info, mask, nodata, **options):
    """tavlin.superpixels of a DataArray cube (call: tavlin.superpixels)."""
    band = band_dimension(cube, band_dim)
    if band_axis is not None:
        raise InvalidArgumentError(_options.message("band_axis") + " A DataArray names its bands by band_dim=.")
    spatial = spatial_dimensions(cube, band)
    values = cube_values(cube, band)
    kept = map_values(mask, spatial, "mask")
    labels, info = call(values, n_segments, band_axis=-1, return_info=True, mask=kept, nodata=nodata, **options)
    attrs = provenance("tavlin.superpixels", _used_options(info, band, nodata, mask is not None), {})
    result = labels_array(labels, cube, spatial, attrs)
    return (result, info) if return_info else result


def superpixels_tiled(call, client, source, n_segments, *, band_dim, mask, out, nodata, **options):
    """tavlin.superpixels_tiled of a DataArray scene: its Dask chunks (or its
    numpy values) go to the tiled call as they are."""
    band = band_dimension(source, band_dim)
    spatial = spatial_dimensions(source, band)
    if is_data_array(mask):
        spatial_mask = mask.transpose(*spatial) if set(mask.dims) == set(spatial) else mask
        mask = spatial_mask.data
    labels, seeds, info = call(client, _lazy_cube(source, band), n_segments, mask=mask, out=out, nodata=nodata,
                               **options)
    used = {key: info[key] for key in ("distance", "spatial_weight", "connectivity", "normalize", "nonpositive",
                                       "requested_n_segments", "n_segments", "count", "tile")}
    used.update(band_dim=None if band is None else str(band), nodata=nodata, mask=mask is not None)
    attrs = provenance("tavlin.superpixels_tiled", used, {})
    if not isinstance(labels, np.ndarray) and not hasattr(labels, "dask"):
        import dask.array as da  # a Zarr array of out=: read lazily, by its chunks
        labels = da.from_array(labels, chunks=labels.chunks)
    return labels_array(labels, source, spatial, attrs), seeds, info


def features(call, cube, labels, *, band_dim, **options):
    """tavlin.features of a DataArray cube and/or labels."""
    if is_data_array(cube):
        band = band_dimension(cube, band_dim)
        spatial = spatial_dimensions(cube, band)
        cube = cube_values(cube, band)
    else:
        spatial = tuple(labels.dims) if is_data_array(labels) else ()
    return call(cube, map_values(labels, spatial, "labels"), **options)


def hierarchy(call, cube, labels, counts, *, band_dim, **options):
    """tavlin.hierarchy of a DataArray cube and/or labels: its Hierarchy with
    the levels' labels as a DataArray (level, row, col) over the cube's (or
    the labels') spatial coordinates, the CRS, each level's count as the
    coordinate ``count`` and attributes that say what made them."""
    if is_data_array(cube):
        band = band_dimension(cube, band_dim)
        spatial = spatial_dimensions(cube, band)
        holder, values = cube, cube_values(cube, band)
    else:
        band, spatial, holder, values = None, tuple(labels.dims), labels, cube
    result = call(values, map_values(labels, spatial, "labels"), counts, **options)
    # As used: the options checked (as the call just did), by name.
    used = dict(distance=_options.DISTANCES[_options.check_distance(options["distance"]) - 1],
                shape=_options.check_shape(options["shape"]),
                nonpositive=_options.check_nonpositive(options["nonpositive"]), counts=_options.check_counts(counts),
                band_dim=None if band is None else str(band), level_counts=result.counts.tolist(),
                base_regions=result.base_regions)
    attrs = provenance("tavlin.hierarchy", used, {})
    attrs["long_name"] = "superpixel hierarchy levels"
    xr = _xarray()
    coords = _spatial_coords(holder, spatial)
    coords["count"] = ("level", result.counts)
    levels = xr.DataArray(result.labels, dims=("level",) + spatial, coords=coords, name="levels", attrs=attrs)
    _keep_grid_mapping(holder, levels)
    return dataclasses.replace(result, labels=levels)


def boundary_image(call, cube, labels, *, band_dim, **options):
    """tavlin.boundary_image of a DataArray cube: a DataArray (rows, cols,
    rgb) with the cube's spatial coordinates."""
    if not is_data_array(cube):
        return call(cube, map_values(labels, tuple(labels.dims), "labels"), **options)  # labels a DataArray
    band = band_dimension(cube, band_dim)
    spatial = spatial_dimensions(cube, band)
    rgb = call(cube_values(cube, band), map_values(labels, spatial, "labels"), **options)
    xr = _xarray()
    coords = _spatial_coords(cube, spatial)
    coords["rgb"] = ["red", "green", "blue"]
    return xr.DataArray(rgb, dims=spatial + ("rgb",), coords=coords, name="boundary_image")


# ---------------------------------------------------------------------------
# The accessor

class TavlinAccessor:
    """``DataArray.tavlin``: the package's calls on a DataArray cube.

    >>> labels = cube.tavlin.superpixels(200, distance="sid")  # doctest: +SKIP
    >>> rgb = cube.tavlin.boundary_image(labels)  # doctest: +SKIP
    """

    def __init__(self, array):
        self._array = array

    def superpixels(self, n_segments, **options):
        """:func:`tavlin.superpixels` of this DataArray."""
        from ._superpixels import superpixels
        return superpixels(self._array, n_segments, **options)

    def superpixels_tiled(self, client, n_segments, **options):
        """:func:`tavlin.superpixels_tiled` of this DataArray (its Dask chunks
        read on the cluster)."""
        from ._tiled import superpixels_tiled
        return superpixels_tiled(client, self._array, n_segments, **options)

    def features(self, labels, **options):
        """:func:`tavlin.features` of this DataArray and labels."""
        from ._features import features
        return features(self._array, labels, **options)

    def hierarchy(self, labels, counts, **options):
        """:func:`tavlin.hierarchy` of this DataArray and labels."""
        from ._hierarchy import hierarchy
        return hierarchy(self._array, labels, counts, **options)

    def boundary_image(self, labels, **options):
        """:func:`tavlin.boundary_image` of this DataArray and labels."""
        from ._pictures import boundary_image
        return boundary_image(self._array, labels, **options)


def register_accessor(xr):
    """Registers DataArray.tavlin on the xarray module given, unless the
    name is taken already (by this package: a second import)."""
    if getattr(xr.DataArray, ACCESSOR, None) is not None:
        return
    xr.register_dataarray_accessor(ACCESSOR)(TavlinAccessor)


class _Loader(importlib.abc.Loader):
    """xarray's own loader, which registers the accessor once the module has
    run."""

    def __init__(self, loader):
        self.loader = loader

    def create_module(self, module_found):
        return self.loader.create_module(module_found)

    def exec_module(self, module):
        self.loader.exec_module(module)
        module.__loader__ = self.loader
        if module.__spec__ is not None:
            module.__spec__.loader = self.loader
        try:
            register_accessor(module)
        except Exception as error:  # an xarray without accessors: the calls still take DataArrays
            warnings.warn(f"tavlin: the DataArray.tavlin accessor could not be registered ({error})",
                          RuntimeWarning, stacklevel=2)


class _ImportHook(importlib.abc.MetaPathFinder):
    """Finds nothing itself: when xarray is first imported, wraps its loader
    (found by the other finders) so that the accessor is registered, then
    leaves sys.meta_path."""

    def find_spec(self, name, path=None, target=None):
        if name != "xarray" or path is not None:
            return None
        if self in sys.meta_path:
            sys.meta_path.remove(self)
        found = importlib.util.find_spec(name)
        if found is None or found.loader is None or not hasattr(found.loader, "exec_module"):
            return found
        found.loader = _Loader(found.loader)
        return found


def install_accessor():
    """The accessor, now if xarray is imported, else when it is."""
    xr = _xarray()
    if xr is not None:
        register_accessor(xr)
    elif not any(isinstance(finder, _ImportHook) for finder in sys.meta_path):
        sys.meta_path.insert(0, _ImportHook())
