"""The options of every call of the package, each checked, defaulted and
worded here once, with the M front end's rules: the segmentation's
(tavlin.superpixels, tavlin.superpixels_tiled, tavlin.map_scenes and the
tavlin command), which check_options gives as one Settings object, and the
other calls' (the features', the tiled call's tiles, the hierarchy's counts
and shape), with the checks of the cube and the mask they share.

Every check raises the package's InvalidArgumentError (a ValueError) or
ArgumentTypeError (a TypeError) with the option's message in MESSAGES.
"""

import dataclasses
import math
import numbers
import operator
import os
import re
import warnings

import numpy as np

from . import _tavlin
from ._errors import ArgumentTypeError, BandAxisWarning, InvalidArgumentError

DISTANCES = tuple(_tavlin.distance_names)

# The engine's limit on the values, the pixels and the bands of one call.
LARGEST = 2**31 - 1


@dataclasses.dataclass(frozen=True)
class Defaults:
    """The options' defaults where they are not None (None: the option's
    absence, each call's own rule)."""

    distance: str = DISTANCES[_tavlin.front_end_kind - 1]  # the kind table's front-end default
    connectivity: bool = True
    normalize: bool = True
    nonpositive: str = "floor"
    grid: str = "count"  # the count grid; "step": 1.1.0's grid of whole step
    tile: int = 1024  # superpixels_tiled: a core's rows and cols
    task_threads: int = 1  # engine threads of a task on a cluster, where a worker runs one task a core
    quicklook_size: int = 512  # the command's quick look: its long side, at least (at most for a larger scene)


DEFAULTS = Defaults()

# Each option's message, which its check raises. A "{...}" field is filled
# in by the check.
MESSAGES = {
    "cube": "The cube must be a real numeric or logical rows x cols x bands array.",
    "cube_values": "The cube must hold at most 2147483647 values.",
    "cube_extents": "The cube may have at most 2147483647 pixels and as many bands.",
    "n_segments": "n_segments must be a whole number of 1 or more.",
    "distance": "distance must be {choices}.",
    "spatial_weight": "spatial_weight must be a real number from 0 to 1.",
    "switch": "{name} must be True or False.",
    "nonpositive": "nonpositive must be 'floor' or 'keep'.",
    "grid": "grid must be 'count' or 'step'.",
    "threads": "threads must be None or a whole number of 1 or more.",
    "mask": ("mask must be a {rows} x {cols} boolean array (or of 0 and 1), the size of the cube's first two "
             "dimensions."),
    "mask_values": "A numeric mask must hold 0 and 1 only.",
    "scene_mask": ("mask must be a {rows} x {cols} array, the size of scene {index}'s first two dimensions, as of "
                   "every array scene."),
    "nodata": "nodata must be a real number (NaN allowed).",
    "nodata_range": "nodata must be a real number within the range of a double (NaN allowed).",
    "progress": "progress must be None or a callable taking (done, total).",
    "stage_progress": "superpixels_tiled takes as progress None or a callable of (stage, done, total).",
    "tolerance": "The tolerance must be a whole number of pixels, 0 or more.",
    "tile": "tile must be None or \"auto\", a whole number of 1 or more, or a (rows, cols) pair of them.",
    "drift_cap": "drift_cap must be None or a whole number of 1 or more.",
    "counts": "counts must be a whole number of 1 or more, or a sequence of them, strictly decreasing.",
    "counts_order": ("counts must be strictly decreasing (each level merges the one before it), but {later} "
                     "follows {earlier}."),
    "shape": "shape must be a real number, 0 or more.",
    "band_axis": "band_axis must be None or a whole number from -3 to 2, the cube's axis of bands.",
    "band_dim": "band_dim must be None or the name of one of the DataArray's three dimensions.",
    "band_dim_found": ("The DataArray's dimensions ({dims}) do not say which holds the bands: name it with "
                       "band_dim= (e.g. band_dim={example!r})."),
    "data_array_dims": "The DataArray must have two dimensions (rows, cols) or three (with bands); it has {dims}.",
    "quicklook_size": ("The quick look's size must be a whole number from {smallest} to {largest}, the pixels on "
                       "its long side."),
    "background": "background must be 'auto', None or a whole number 0 or more, the truth value of unlabelled pixels.",
}

# The warning of a kind that cannot tell one-band pixels apart: the kind
# table's note (why, and that the superpixels follow the seed grid), as
# every host gives it.
ONE_BAND_WARNING = "distance={distance!r} on a one-band cube: {note}; use distance=\"euclidean\"."

# The warning of a numpy cube whose first axis looks like its bands (as
# rasterio's dataset.read() gives them) while the bands are taken from the
# last axis.
BAND_AXIS_WARNING = ("The cube is {shape} and its first axis, much shorter than the other two, looks like bands "
                     "(bands x rows x cols, as rasterio reads): the bands are taken from the last axis ({bands} "
                     "bands of {rows} x {cols} pixels). Pass band_axis=0 for bands first, or band_axis=-1 to "
                     "keep the last axis and silence this warning.")

# The warning of a truth map holding 0 where the call was not told what 0
# means: a map of classes from 0 (numpy's argmax) would lose its class 0.
BACKGROUND_WARNING = ("truth holds {zeros} pixels of value 0, left out as unlabelled: pass background=0 to say "
                      "so (and silence this warning), or background=None when 0 is a class of its own (a truth "
                      "map from argmax).")

# The names of a DataArray's (or a NetCDF, HDF5 or Zarr variable's)
# dimensions that hold the bands.
BAND_DIMENSION_NAMES = ("band", "bands", "wavelength", "wavelengths", "wl", "spectral", "spectral_band",
                        "spectral_bands", "channel", "channels", "number_of_bands", "bands_vnir", "bands_swir")


def message(option, **fields):
    """The message of an option (a key of MESSAGES), its fields filled in."""
    text = MESSAGES[option]
    if option == "distance":
        fields.setdefault("choices", _tavlin.distance_choices)
    return text.format(**fields) if fields else text


def is_real_number(value):
    # Logical values are no numbers in the M front end, nor here.
    return isinstance(value, (numbers.Real, np.number)) and not isinstance(value, (bool, np.bool_))


def _is_whole_type(value):
    return isinstance(value, (numbers.Integral, np.integer)) and not isinstance(value, (bool, np.bool_))


# ---------------------------------------------------------------------------
# The cube and the mask

def readable_array(array):
    """An ndarray of a real dtype as the extension reads it: float16 and long
    double as float64, native byte order, aligned with non-negative strides
    (a copy only where the array is not already so)."""
    if array.dtype.kind == "f" and array.dtype.itemsize not in (4, 8):
        array = array.astype(np.float64)  # float16 and long double
    elif not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    if not array.flags.aligned or any(s < 0 or s % array.itemsize for s in array.strides):
        array = np.array(array, order="C")  # a copy: ascontiguousarray keeps an unaligned array as it is
    return array


def real_array(cube):
    """The cube as an ndarray of a real dtype (boolean included), not
    converted; else the cube's TypeError."""
    try:
        array = np.asarray(cube)
    except Exception as error:  # ragged lists and the like
        raise ArgumentTypeError(message("cube")) from error
    if array.dtype.kind not in "biuf":
        raise ArgumentTypeError(message("cube"))
    return array


def cube_array(cube):
    """The cube as an ndarray of a real dtype and 2 or 3 dimensions, not
    converted; else the cube's error."""
    array = real_array(cube)
    if array.ndim not in (2, 3):
        raise InvalidArgumentError(message("cube"))
    return array


def check_cube(cube, values_limited=False):
    """The cube as an ndarray the extension reads: its own memory whenever it
    can, else one numpy conversion (dtypes and strides the engine's reader
    does not take). Its extents are checked first, so that no conversion of
    a cube too large starts and no count reaches the extension's 32-bit
    arguments: with values_limited, at most 2147483647 values in all (the
    segmentation's limit), else as many pixels and bands."""
    array = cube_array(cube)
    rows, cols = array.shape[:2]
    bands = array.shape[2] if array.ndim == 3 else 1
    if values_limited and rows * cols * bands > LARGEST:
        raise InvalidArgumentError(message("cube_values"))
    if rows > LARGEST or cols > LARGEST or rows * cols > LARGEST or bands > LARGEST:
        raise InvalidArgumentError(message("cube_extents"))
    return readable_array(array)


def masked_inside(cube):
    """The pixels inside of a numpy.ma.MaskedArray cube, rows x cols bool: a
    pixel is outside when any of its bands is masked, as its spectrum then
    holds a fill value. None for a plain cube or one with nothing masked."""
    if not isinstance(cube, np.ma.MaskedArray) or np.ma.getmask(cube) is np.ma.nomask:
        return None
    outside = np.ma.getmaskarray(cube)
    if outside.ndim == 3:
        outside = outside.any(axis=2)
    return None if not outside.any() else ~outside


def mask_array(mask, rows=None, cols=None):
    """mask as an array of booleans or numbers of the shape rows x cols (any
    2-D shape when rows is None), holding 0 and 1 only."""
    text = message("mask", rows="rows" if rows is None else rows, cols="cols" if cols is None else cols)
    try:
        array = np.asarray(mask)
    except Exception as error:  # ragged lists and the like
        raise ArgumentTypeError(text) from error
    if array.dtype.kind not in "biuf":
        raise ArgumentTypeError(text)
    if (array.ndim != 2) if rows is None else (array.shape != (rows, cols)):
        raise InvalidArgumentError(text)
    check_mask_values(array)
    return array


def check_mask_values(array):
    """A mask's values (of a numeric array): 0 and 1 only."""
    if array.dtype.kind != "b" and not np.all((array == 0) | (array == 1)):
        raise InvalidArgumentError(message("mask_values"))


def check_scene_mask(mask_shape, shape, index):
    """The mask of map_scenes against one array scene's shape."""
    if mask_shape is not None and shape is not None and len(shape) >= 2 and tuple(shape[:2]) != mask_shape:
        raise InvalidArgumentError(message("scene_mask", rows=shape[0], cols=shape[1], index=index))


# ---------------------------------------------------------------------------
# The segmentation's options

def check_n_segments(n_segments):
    """The count as given, a Python int: whole-valued floats and fractions
    too, exactly (a count beyond any float included)."""
    text = message("n_segments")
    if not is_real_number(n_segments):
        raise ArgumentTypeError(text)
    if isinstance(n_segments, (numbers.Integral, np.integer)):
        count = operator.index(n_segments)
    else:
        if isinstance(n_segments, (float, np.floating)) and not math.isfinite(n_segments):
            raise InvalidArgumentError(text)
        count = math.floor(n_segments)  # exact, for fractions beyond any float too
        if count != n_segments:
            raise InvalidArgumentError(text)
    if count < 1:
        raise InvalidArgumentError(text)
    return count


# Each kind's name, lowercase, and its number, from the engine's kind table.
_KIND_NAMES = {name.lower(): number for number, name in enumerate(DISTANCES, start=1)}


def check_distance(distance):
    """The kind's number of a distance given by name (any letter case) or
    number."""
    if isinstance(distance, str):
        if distance.lower() in _KIND_NAMES:
            return _KIND_NAMES[distance.lower()]
        raise InvalidArgumentError(message("distance"))
    if is_real_number(distance):
        if distance in range(1, len(DISTANCES) + 1):
            return int(distance)
        raise InvalidArgumentError(message("distance"))
    raise ArgumentTypeError(message("distance"))


def check_spatial_weight(spatial_weight):
    """The weight as a float, None for the kind's default."""
    if spatial_weight is None:
        return None
    if not is_real_number(spatial_weight):
        raise ArgumentTypeError(message("spatial_weight"))
    if not (0 <= spatial_weight <= 1):
        raise InvalidArgumentError(message("spatial_weight"))
    return float(spatial_weight)


def check_switch(value, name):
    """An option that is on or off: booleans, and the numbers 0 and 1."""
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    if not is_real_number(value):
        raise ArgumentTypeError(message("switch", name=name))
    if value == 0 or value == 1:
        return bool(value)
    raise InvalidArgumentError(message("switch", name=name))


def check_nonpositive(nonpositive):
    if not isinstance(nonpositive, str):
        raise ArgumentTypeError(message("nonpositive"))
    if nonpositive.lower() not in ("floor", "keep"):
        raise InvalidArgumentError(message("nonpositive"))
    return nonpositive.lower()


def check_threads(threads):
    """The engine's thread count: 0 for None (the module's choice:
    TAVLIN_NUM_THREADS, else every core), at most the engine's largest."""
    if threads is None:
        return 0
    if not _is_whole_type(threads):
        raise ArgumentTypeError(message("threads"))
    if threads < 1:
        raise InvalidArgumentError(message("threads"))
    return min(operator.index(threads), _tavlin.maximum_threads)


# The work of a segmentation (pixels x bands x iterations) that each thread
# of the default count must have: below it, another thread was measured to
# cost more than it saves on a busy machine (bench/thread_default_timing.py),
# where a team waits at each barrier for threads the machine gives to others.
WORK_A_THREAD = 50_000_000


def hardware_threads():
    """The threads this process may run on at once."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def default_threads(rows, cols, bands):
    """The thread count a segmentation of rows x cols x bands runs on when
    the call names none: a thread for each WORK_A_THREAD of its work, at
    least one; 0 (the engine's choice: TAVLIN_NUM_THREADS, else every core)
    once that reaches every core, and whenever TAVLIN_NUM_THREADS is set,
    a count given as the call's own is."""
    if threads_setting() is not None:
        return 0
    work = rows * cols * max(bands, 1) * _tavlin.iteration_count
    threads = max(1, work // WORK_A_THREAD)
    return 0 if threads >= hardware_threads() else threads


def threads_setting():
    """TAVLIN_NUM_THREADS as the engine takes it (digits only, 1 or more),
    else None."""
    text = os.environ.get("TAVLIN_NUM_THREADS", "")
    return int(text) if re.fullmatch("[0-9]+", text) and int(text) >= 1 else None


def check_nodata(nodata):
    if nodata is None:
        return None
    if not is_real_number(nodata):
        raise ArgumentTypeError(message("nodata"))
    try:
        return float(nodata)
    except OverflowError:
        raise InvalidArgumentError(message("nodata_range")) from None


def check_band_axis(band_axis):
    """The cube's axis of bands as given (-3 to 2), or None: the last axis,
    with the check for a bands-first look."""
    if band_axis is None:
        return None
    if not _is_whole_type(band_axis):
        raise ArgumentTypeError(message("band_axis"))
    if not -3 <= band_axis <= 2:
        raise InvalidArgumentError(message("band_axis"))
    return operator.index(band_axis)


def looks_bands_first(shape):
    """Whether a rows x cols x bands shape has a first axis much shorter than
    the other two (at most a quarter of each, and of at most 512 values), as
    a bands x rows x cols cube has."""
    return len(shape) == 3 and 1 <= shape[0] <= 512 and 4 * shape[0] <= min(shape[1], shape[2])


def bands_last(array, band_axis, stacklevel):
    """A cube's array with its bands last (a view): band_axis moved, or, for
    None, the array as it is, with BAND_AXIS_WARNING when its first axis
    looks like bands. A 2-D cube is one band whatever band_axis says."""
    if array.ndim != 3:
        return array
    if band_axis is None:
        if looks_bands_first(array.shape):
            rows, cols, bands = array.shape
            warnings.warn(BAND_AXIS_WARNING.format(shape=" x ".join(str(n) for n in array.shape), bands=bands,
                                                   rows=rows, cols=cols), BandAxisWarning, stacklevel=stacklevel + 1)
        return array
    return np.moveaxis(array, band_axis, -1)


def check_background(background):
    """achievable_accuracy's background: 'auto', None or a whole number 0 or
    more (an int)."""
    if background is None or (isinstance(background, str) and background.lower() == "auto"):
        return background if background is None else "auto"
    if isinstance(background, str):
        raise InvalidArgumentError(message("background"))
    if not is_real_number(background):
        raise ArgumentTypeError(message("background"))
    if isinstance(background, (float, np.floating)) and not math.isfinite(background):
        raise InvalidArgumentError(message("background"))
    if background < 0 or math.floor(background) != background:
        raise InvalidArgumentError(message("background"))
    return int(background)


def check_progress(progress, stages=False):
    """A progress callable or None; stages: superpixels_tiled's, called
    with the stage's name first."""
    if progress is not None and not callable(progress):
        raise ArgumentTypeError(message("stage_progress" if stages else "progress"))
    return progress


@dataclasses.dataclass(frozen=True, eq=False)
class Settings:
    """The checked options of one segmentation, as every call and the
    command use them."""

    requested_n_segments: int  # n_segments as given
    distance_kind: int         # 1 to the number of kinds
    spatial_weight: object     # a float, or None: the kind's default for the cube's bands
    connectivity: bool
    normalize: bool
    nonpositive: str           # 'floor' or 'keep'
    threads: int               # the engine's count; 0: the module's choice
    mask: object               # the mask as checked (an array of 0 and 1), or None
    nodata: object             # a float (NaN too), or None
    progress: object           # a callable, or None
    grid: str = DEFAULTS.grid  # 'count' or 'step'

    @property
    def distance(self):
        return DISTANCES[self.distance_kind - 1]

    @property
    def count_grid(self):
        """Whether the engine lays the count grid (else the step grid)."""
        return self.grid == "count"

    @property
    def floor_nonpositive(self):
        """Whether to floor: the engine floors only the kinds that take a floor."""
        return self.nonpositive == "floor"

    def n_segments(self, pixels):
        """The count for the engine: at most the pixel count (one seed a
        pixel), so never beyond 32 bits."""
        return min(self.requested_n_segments, max(pixels, 1))

    def weight(self, bands):
        """The spatial weight used on a cube of `bands` bands."""
        if self.spatial_weight is None:
            return _tavlin.default_spatial_weight(self.distance_kind, bands)
        return self.spatial_weight

    def used(self, bands):
        """The settings a result reports (SuperpixelInfo's and the tiled
        call's info)."""
        return dict(distance=self.distance, distance_kind=self.distance_kind, spatial_weight=self.weight(bands),
                    connectivity=self.connectivity, normalize=self.normalize, nonpositive=self.nonpositive,
                    grid=self.grid, requested_n_segments=self.requested_n_segments)

    def warn_one_band(self, bands, stacklevel):
        """The warning of a one-band cube with a kind that cannot tell its
        pixels apart; stacklevel as warnings.warn's, counted from the
        caller of this method."""
        note = _tavlin.distance_one_band_notes[self.distance_kind - 1]
        if bands == 1 and note is not None:
            warnings.warn(ONE_BAND_WARNING.format(distance=self.distance, note=note), UserWarning,
                          stacklevel=stacklevel + 1)


def check_options(n_segments, *, distance=DEFAULTS.distance, spatial_weight=None, connectivity=DEFAULTS.connectivity,
                  normalize=DEFAULTS.normalize, nonpositive=DEFAULTS.nonpositive, threads=None, return_info=False,
                  mask=None, nodata=None, progress=None, band_axis=None, band_dim=None, grid=DEFAULTS.grid, shape=None):
    """The options of :func:`tavlin.superpixels` as Settings, checked in
    its order with its errors and messages (an unknown keyword is a
    TypeError). With shape (the cube's rows, cols) the mask must be of that
    size; without, any 2-D mask of 0 and 1 passes, for the callers that
    check the options before any cube is read."""
    requested = check_n_segments(n_segments)
    check_band_axis(band_axis)
    if band_dim is not None and not isinstance(band_dim, str):
        raise ArgumentTypeError(message("band_dim"))
    return Settings(requested_n_segments=requested, distance_kind=check_distance(distance),
                    spatial_weight=check_spatial_weight(spatial_weight),
                    connectivity=check_switch(connectivity, "connectivity"),
                    normalize=check_switch(normalize, "normalize"), nonpositive=check_nonpositive(nonpositive),
                    threads=check_threads(threads),
                    mask=None if mask is None else mask_array(mask, *(shape if shape is not None else (None, None))),
                    nodata=check_nodata(nodata), progress=check_progress(progress), grid=check_grid(grid))


def check_grid(grid):
    """The seed grid: 'count' (the default, columns x rows of seeds nearest
    the count) or 'step' (a grid of whole step round(sqrt(pixels / count)),
    the grid of 1.1.0 and of the bare module)."""
    if not isinstance(grid, str):
        raise ArgumentTypeError(message("grid"))
    if grid.lower() not in ("count", "step"):
        raise InvalidArgumentError(message("grid"))
    return grid.lower()


# ---------------------------------------------------------------------------
# The other calls' options

def check_tolerance(tolerance):
    """boundary_recall's tolerance in pixels: math.inf reaches every pixel of
    any map, as 2147483647 does."""
    if not is_real_number(tolerance):
        raise ArgumentTypeError(message("tolerance"))
    if isinstance(tolerance, (numbers.Integral, np.integer)):
        value = int(tolerance)
    else:
        value = float(tolerance)
        if value == math.inf:
            return LARGEST
        if not (math.isfinite(value) and value == int(value)):
            raise InvalidArgumentError(message("tolerance"))
        value = int(value)
    if value < 0:
        raise InvalidArgumentError(message("tolerance"))
    return min(value, LARGEST)


def check_tile(tile, rows, cols):
    """superpixels_tiled's core size (rows, cols), at most the scene's."""
    if tile is None:
        return (min(DEFAULTS.tile, max(rows, 1)), min(DEFAULTS.tile, max(cols, 1)))
    if isinstance(tile, (str, bytes)):
        raise ArgumentTypeError(message("tile"))
    pair = (tile, tile) if is_real_number(tile) else tile
    try:
        pair = tuple(pair)
    except TypeError:
        raise ArgumentTypeError(message("tile")) from None
    if len(pair) != 2:
        raise InvalidArgumentError(message("tile"))
    sizes = []
    for size in pair:
        if not _is_whole_type(size):
            raise ArgumentTypeError(message("tile"))
        if size < 1:
            raise InvalidArgumentError(message("tile"))
        sizes.append(operator.index(size))
    return (min(sizes[0], max(rows, 1)), min(sizes[1], max(cols, 1)))


def check_drift_cap(drift_cap):
    """superpixels_tiled's drift cap as a Python int; None: the call's
    default."""
    if drift_cap is None:
        return None
    if not _is_whole_type(drift_cap):
        raise ArgumentTypeError(message("drift_cap"))
    if drift_cap < 1:
        raise InvalidArgumentError(message("drift_cap"))
    return operator.index(drift_cap)


def check_counts(counts):
    """The hierarchy's level counts as a list of Python ints, strictly
    decreasing, each 1 or more (one whole number is one level); the engine
    refuses a count above the base regions, which only the labels tell."""
    if isinstance(counts, (str, bytes)):
        raise ArgumentTypeError(message("counts"))
    values = [counts] if is_real_number(counts) else counts
    try:
        values = list(values)
    except TypeError:
        raise ArgumentTypeError(message("counts")) from None
    if not values:
        raise InvalidArgumentError(message("counts"))
    levels = []
    for value in values:
        if not is_real_number(value):
            raise ArgumentTypeError(message("counts"))
        if _is_whole_type(value):
            count = operator.index(value)
        elif isinstance(value, (float, np.floating)) and math.isfinite(value) and value == math.floor(value):
            count = math.floor(value)
        else:
            raise InvalidArgumentError(message("counts"))
        if count < 1:
            raise InvalidArgumentError(message("counts"))
        if levels and count >= levels[-1]:
            raise InvalidArgumentError(message("counts_order", later=count, earlier=levels[-1]))
        levels.append(count)
    return levels


def check_shape(shape):
    """The hierarchy's shape weight as a float."""
    if not is_real_number(shape):
        raise ArgumentTypeError(message("shape"))
    value = float(shape)
    if not (0.0 <= value < math.inf):
        raise InvalidArgumentError(message("shape"))
    return value


# The quick look's long side in pixels: the smallest and the largest taken.
QUICKLOOK_SIZES = (64, 8192)


def check_quicklook_size(size):
    """The command's quick look size as a Python int."""
    text = message("quicklook_size", smallest=QUICKLOOK_SIZES[0], largest=QUICKLOOK_SIZES[1])
    if not _is_whole_type(size):
        raise ArgumentTypeError(text)
    if not QUICKLOOK_SIZES[0] <= size <= QUICKLOOK_SIZES[1]:
        raise InvalidArgumentError(text)
    return operator.index(size)


# ---------------------------------------------------------------------------
# Reading switches: the package-wide settings of how scenes are read (by the
# tavlin command's reader and the tiled call's file windows) live here, each
# with its check, default and message as the options above.
#
# What the tavlin command (and the tiled call's file sources) may read: the
# GDAL drivers a raster is opened with, and whether VRT files and network
# names are taken. A VRT names other files (a raw band over any file the
# user can read puts that file's bytes in the outputs) and /vsicurl/ and its
# kin make network requests, so both are off unless asked for.

# The GDAL drivers a raster is opened with by default: formats of imaging
# spectrometers and their products that hold their values themselves (or,
# as ENVI and EHdr, in the data file beside their header).
DEFAULT_DRIVERS = ("GTiff", "ENVI", "EHdr", "HFA", "netCDF", "HDF5", "HDF5Image", "HDF4", "HDF4Image",
                   "JP2OpenJPEG", "PNG", "JPEG", "PCIDSK")

# GDAL's virtual file systems that reach the network.
NETWORK_PREFIXES = ("/vsicurl", "/vsis3", "/vsigs", "/vsiaz", "/vsiadls", "/vsioss", "/vsiswift", "/vsihdfs",
                    "/vsiwebhdfs")


_URL = re.compile(r"^[a-z][a-z0-9+.-]*://")


def is_url(text):
    """Whether a name is a URL (s3://, https://, gs://, ...)."""
    return _URL.match(str(text).lower()) is not None


@dataclasses.dataclass(frozen=True)
class ReadingRules:
    """allow_vrt: also open GDAL virtual rasters (--allow-vrt);
    allow_network: also take GDAL network names such as /vsicurl/
    (--allow-network); drivers: the GDAL drivers opened otherwise."""

    allow_vrt: bool = False
    allow_network: bool = False
    drivers: tuple = DEFAULT_DRIVERS

    def gdal_drivers(self):
        """The driver list to open a raster with."""
        return list(self.drivers) + (["VRT"] if self.allow_vrt else [])

    def network_name(self, text):
        """Whether a name (any part of it) is a GDAL network name, or a URL
        (s3://, https://, ...: a remote Zarr store)."""
        lower = str(text).lower()
        return is_url(lower) or any(prefix in lower for prefix in NETWORK_PREFIXES)
