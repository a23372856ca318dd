"""tavlin.superpixels: the checks and defaults of the M front end, then one
compiled call."""

import dataclasses
import math
import numbers
import operator
import warnings

import numpy as np

from . import _tavlin

DISTANCES = tuple(_tavlin.distance_names)

_CUBE_MESSAGE = "The cube must be a real numeric or logical rows x cols x bands array."
_LARGEST = 2**31 - 1
@dataclasses.dataclass(frozen=True)
class SuperpixelInfo:
    """What a call of :func:`superpixels` found and used.

    Attributes
    ----------
    count : int
        The number of superpixels: labels run from 1 to ``count``.
    seeds : numpy.ndarray
        ``count x 2`` float64, the final seed positions as (row, col),
        0-based and fractional. With ``connectivity=False`` row ``i`` is the
        centre of superpixel ``i + 1``. With it on, superpixels are numbered
        in raster order after the connectivity pass, so row ``i`` is seed
        ``i``'s position but need not lie in superpixel ``i + 1``, and rows
        beyond the seed count are NaN.
    distance : str
        The distance used: ``'euclidean'``, ``'sam'``, ``'sid'`` or ``'sidtan'``.
    distance_kind : int
        Its number, 1 to 4.
    spatial_weight : float
        The spatial weight m used (the kind's default when none was given).
    connectivity : bool
        Whether the connectivity pass ran.
    normalize : bool
        Whether the cube was divided by its largest absolute value.
    nonpositive : str
        ``'floor'`` or ``'keep'``, as given.
    scale : float
        What the cube was divided by (1.0 when not normalised, or all zero).
    floored_values : int
        How many values were raised to the divergences' floor.
    requested_n_segments : int
        ``n_segments`` as given.
    n_segments : int
        The count the seed grid was built for: ``requested_n_segments``
        lowered to the number of pixels inside the mask (every pixel
        without one) when it was above it.
    """

    count: int
    seeds: np.ndarray
    distance: str
    distance_kind: int
    spatial_weight: float
    connectivity: bool
    normalize: bool
    nonpositive: str
    scale: float
    floored_values: int
    requested_n_segments: int
    n_segments: int


def _is_real_number(value):
    # Logical values are no numbers in the M front end, nor here.
    return isinstance(value, (numbers.Real, np.number)) and not isinstance(value, (bool, np.bool_))


def _check_cube(cube, values_limited=False):
    """The cube as an ndarray the extension reads: its own memory whenever it
    can, else one numpy conversion (dtypes and strides the engine's reader
    does not take). Its extents are checked first, so that no conversion of
    a cube too large starts and no count reaches the extension's 32-bit
    arguments: with values_limited, at most 2147483647 values in all (the
    segmentation's limit), else as many pixels and bands."""
    try:
        array = np.asarray(cube)
    except Exception as error:  # ragged lists and the like
        raise TypeError(_CUBE_MESSAGE) from error
    kind = array.dtype.kind
    if kind not in "biuf":
        raise TypeError(_CUBE_MESSAGE)
    if array.ndim not in (2, 3):
        raise ValueError(_CUBE_MESSAGE)
    rows, cols = array.shape[:2]
    bands = array.shape[2] if array.ndim == 3 else 1
    if values_limited and rows * cols * bands > _LARGEST:
        raise ValueError("The cube must hold at most 2147483647 values.")
    if rows > _LARGEST or cols > _LARGEST or rows * cols > _LARGEST or bands > _LARGEST:
        raise ValueError("The cube may have at most 2147483647 pixels and as many bands.")
    if kind == "f" and array.dtype.itemsize not in (4, 8):
        array = array.astype(np.float64)  # float16 and long double
    elif not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    if not array.flags.aligned or any(s < 0 or s % array.itemsize for s in array.strides):
        array = np.array(array, order="C")  # a copy: ascontiguousarray keeps an unaligned array as it is
    return array


def _check_count(n_segments, pixels):
    """The count as given (a Python int) and the count for the engine: at
    most the pixel count (one seed a pixel), so never beyond 32 bits. The
    lowering happens here, on Python's integers, before any conversion."""
    message = "n_segments must be a whole number of 1 or more."
    if not _is_real_number(n_segments):
        raise TypeError(message)
    if isinstance(n_segments, (numbers.Integral, np.integer)):
        count = operator.index(n_segments)
    else:
        if isinstance(n_segments, (float, np.floating)) and not math.isfinite(n_segments):
            raise ValueError(message)
        count = math.floor(n_segments)  # exact, for fractions beyond any float too
        if count != n_segments:
            raise ValueError(message)
    if count < 1:
        raise ValueError(message)
    return count, min(count, max(pixels, 1))


# Each name the front end accepts (a kind's own and its aliases), lowercase,
# and the kind it stands for, from the engine's kind table.
_KIND_NAMES = {name.lower(): number
               for number, names in enumerate(zip(DISTANCES, _tavlin.distance_aliases), start=1)
               for name in (names[0],) + tuple(names[1])}


def _distance_kind(distance):
    message = f"distance must be {_tavlin.distance_choices}."
    if isinstance(distance, str):
        if distance.lower() in _KIND_NAMES:
            return _KIND_NAMES[distance.lower()]
        raise ValueError(message)
    if _is_real_number(distance):
        if distance in range(1, len(DISTANCES) + 1):
            return int(distance)
        raise ValueError(message)
    raise TypeError(message)


def _spatial_weight(spatial_weight, kind, bands):
    if spatial_weight is None:
        return _tavlin.default_spatial_weight(kind, bands)
    message = "spatial_weight must be a real number from 0 to 1."
    if not _is_real_number(spatial_weight):
        raise TypeError(message)
    if not (0 <= spatial_weight <= 1):
        raise ValueError(message)
    return float(spatial_weight)


def _switch(value, name):
    message = f"{name} must be True or False."
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    if not _is_real_number(value):
        raise TypeError(message)
    if value == 0 or value == 1:
        return bool(value)
    raise ValueError(message)


def _nonpositive(nonpositive):
    message = "nonpositive must be 'floor' or 'keep'."
    if not isinstance(nonpositive, str):
        raise TypeError(message)
    if nonpositive.lower() not in ("floor", "keep"):
        raise ValueError(message)
    return nonpositive.lower()


def _threads(threads):
    message = "threads must be None or a whole number of 1 or more."
    if threads is None:
        return 0  # the module's choice: TAVLIN_NUM_THREADS, else every core
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, (numbers.Integral, np.integer)):
        raise TypeError(message)
    if threads < 1:
        raise ValueError(message)
    return min(operator.index(threads), _tavlin.maximum_threads)


def _mask_array(mask, message):
    """mask as an array of booleans or numbers, or TypeError with message."""
    try:
        array = np.asarray(mask)
    except Exception as error:  # ragged lists and the like
        raise TypeError(message) from error
    if array.dtype.kind not in "biuf":
        raise TypeError(message)
    return array


def _check_mask(mask, rows, cols):
    """The mask as the engine reads it: uint8, cols x rows in C order (the
    engine's pixel order, row index fastest); None for none."""
    if mask is None:
        return None
    message = (f"mask must be a {rows} x {cols} boolean array (or of 0 and 1), the size of the cube's "
               "first two dimensions.")
    array = _mask_array(mask, message)
    if array.shape != (rows, cols):
        raise ValueError(message)
    if array.dtype.kind != "b" and not np.all((array == 0) | (array == 1)):
        raise ValueError("A numeric mask must hold 0 and 1 only.")
    return np.array(array.T != 0, dtype=np.uint8, order="C")


def _masked_pixels(cube):
    """The pixels inside of a numpy.ma.MaskedArray cube as the engine reads a
    mask (see _check_mask): a pixel is outside when any of its bands is
    masked, as its spectrum then holds a fill value. None for a plain cube
    or one with nothing masked."""
    if not isinstance(cube, np.ma.MaskedArray):
        return None
    hidden = np.ma.getmask(cube)
    if hidden is np.ma.nomask:
        return None
    outside = np.asarray(hidden)
    if outside.ndim == 3:
        outside = outside.any(axis=2)
    if not outside.any():
        return None
    return np.array(~outside.T, dtype=np.uint8, order="C")


def _nodata(nodata):
    if nodata is None:
        return None
    message = "nodata must be a real number (NaN allowed)."
    if not _is_real_number(nodata):
        raise TypeError(message)
    try:
        return float(nodata)
    except OverflowError:
        raise ValueError("nodata must be a real number within the range of a double (NaN allowed).") from None


def check_options(n_segments, *, distance="sam", spatial_weight=None, connectivity=True, normalize=True,
                  nonpositive="floor", threads=None, return_info=False, mask=None, nodata=None):
    """Checks the options of :func:`superpixels` that do not depend on the
    cube, with its errors and messages (an unknown keyword is a TypeError);
    for the callers that must refuse them before any cube is read."""
    _check_count(n_segments, 0)
    kind = _distance_kind(distance)
    if spatial_weight is not None:
        _spatial_weight(spatial_weight, kind, 1)
    _switch(connectivity, "connectivity")
    _switch(normalize, "normalize")
    _nonpositive(nonpositive)
    _threads(threads)
    _nodata(nodata)
    if mask is not None:
        message = ("mask must be a rows x cols boolean array (or of 0 and 1), the size of the cube's first two "
                   "dimensions.")
        array = _mask_array(mask, message)
        if array.ndim != 2:
            raise ValueError(message)
        _check_mask(array, *array.shape)


def _progress(progress):
    if progress is not None and not callable(progress):
        raise TypeError("progress must be None or a callable taking (done, total).")
    return progress


def superpixels(cube, n_segments, *, distance="sam", spatial_weight=None, connectivity=True, normalize=True,
                nonpositive="floor", threads=None, return_info=False, mask=None, nodata=None, progress=None):
    """Superpixels of a hyperspectral cube.

    Divides a ``rows x cols x bands`` cube into about ``n_segments``
    superpixels by local k-means on full spectra (SLIC style), and gives the
    same labels, to the bit, as ``tavlin_superpixels`` in MATLAB or GNU Octave
    on the same cube.

    Parameters
    ----------
    cube : array_like, shape (rows, cols, bands) or (rows, cols)
        Any real numeric or boolean dtype, any strides, at most 2147483647
        values. A ``numpy.ma.MaskedArray`` (what raster readers return for
        masked reads) keeps its masked pixels out as ``mask`` does: a pixel
        is outside when any of its bands is masked, since its spectrum then
        holds a fill value (combined with ``mask``; ``numpy.ma.nomask``
        leaves every pixel inside). The cube is scaled
        and converted to the engine's layout (a pixel's bands side by side,
        pixels down each column) in one compiled pass on the engine's
        threads. A float64 cube already in that layout (``cube.transpose(1,
        0, 2)`` C-contiguous) is read in place when no value needs changing
        (``normalize=False``, or a largest magnitude of 1, with
        ``'euclidean'`` or ``'sam'``).
    n_segments : int
        The superpixel count asked for, a whole number of 1 or more (a
        whole-valued float too). A count above the number of pixels (inside
        the mask, with one) is lowered to it, which gives every pixel its
        own seed; ``info.n_segments`` is the count used. The grid step is
        ``round(sqrt(rows*cols/n_segments))``, so the count returned is near
        it, not equal to it.
    distance : {'sam', 'euclidean', 'sid', 'sidtan'} or 1 to 4, optional
        The spectral distance: 'euclidean' (1), 'sam' (2, spectral angle),
        'sid' (3, spectral information divergence) or 'sidtan' (4, SID times
        the tangent of the angle). Default 'sam': insensitive to brightness
        and the fastest of the spectral measures. On a one-band cube only
        'euclidean' sees the values (the angle between one-band spectra is
        always 0, the divergences are constant): the other kinds warn
        (``UserWarning``) and give superpixels shaped by position alone.
    spatial_weight : float, optional
        m in [0, 1]: the combined distance is ``r*m/S + (1-m)*d`` (r spatial
        distance, S grid step, d spectral distance); larger is more compact.
        Default by kind, for the cube scaled as under ``normalize``: 'sam'
        0.05, 'sid' 0.003, 'sidtan' 0.0002, 'euclidean' ``w/(1+w)`` with
        ``w = 0.0177*sqrt(bands)``.
    connectivity : bool, optional
        True (default) makes every superpixel 4-connected and merges small
        fragments into a neighbour; False returns the clustering as it is,
        where a pixel no seed claimed has label 0.
    normalize : bool, optional
        True (default) divides the cube by its largest absolute value, the
        scale the Euclidean default weight assumes.
    nonpositive : {'floor', 'keep'}, optional
        For 'sid' and 'sidtan': 'floor' (default) raises every value below
        1e-6 times the largest absolute value to that floor (a value at or
        below 0 would keep a pixel out of every superpixel); 'keep' passes
        the values unchanged. The other kinds never change values.
    mask : array_like of bool, shape (rows, cols), optional
        True where the cube holds data (0/1 numbers too); None (default) for
        every pixel. Pixels outside get label 0: no superpixel claims them,
        they add nothing to any seed and take no part in the connectivity
        pass. Seeds of the grid that fall outside are not placed, and the
        grid step follows from the pixels inside, ``round(sqrt(inside /
        n_segments))``, so a rotated scene in a fill border gets about
        ``n_segments`` superpixels inside. Values outside are never read for
        results: NaN, Inf and fill values there are allowed and set neither
        the scale nor the floored count. With ``connectivity=True`` the
        labels inside run from 1 to ``count`` with no gaps.
    nodata : float, optional
        A fill value v, NaN allowed: pixels whose every band equals v
        (compared as doubles, for a float32 cube with v rounded to float32;
        for NaN, every band NaN) are outside the mask, combined with
        ``mask``.
    threads : int, optional
        Engine threads; None (default) takes the TAVLIN_NUM_THREADS
        environment variable, else every core (fewer for small cubes). The
        result is the same for every count.
    return_info : bool, optional
        Also return a :class:`SuperpixelInfo`.
    progress : callable, optional
        Called as ``progress(done, total)`` as the clustering iterations
        finish (``total`` of them; the last call, ``done == total``, once the
        labels are complete), on the calling thread with the GIL held. An
        exception it raises stops the call, which raises it. The labels do
        not depend on it.

    Returns
    -------
    labels : numpy.ndarray, shape (rows, cols), int64
        Labels 1 to ``count``; 0 outside the mask, and for unclaimed pixels
        when ``connectivity=False``.
    info : SuperpixelInfo
        Only with ``return_info=True``: the count, the seeds and the settings
        used.

    Raises
    ------
    TypeError
        A cube of a dtype that is not real numeric or boolean, or an option
        of the wrong type.
    ValueError
        A cube of the wrong shape or with NaN or Inf inside the mask, an
        option out of range, or a mask of the wrong shape or values. (A mask
        with no pixel inside gives labels all 0 and a count of 0; a count
        too small for any seed of the grid to fit gives one superpixel of
        every pixel inside.)
    KeyboardInterrupt
        Ctrl-C stops the call between two iterations (as does any exception
        ``progress`` raises, which the call then raises).

    The call releases the GIL while it computes and keeps no state: it may
    run in several Python threads at once, and is pure for Dask.

    Examples
    --------
    A scene of four flat regions, each with its own spectrum, plus noise:

    >>> import numpy as np, tavlin
    >>> rows, cols = np.indices((60, 80))
    >>> truth = 1 + (cols >= 50) + 2 * (rows >= 25)
    >>> spectra = np.array([[.2, .4, .6, .8], [.8, .6, .4, .2], [.5, .5, .2, .2], [.3, .3, .7, .7]])
    >>> cube = spectra[truth - 1] + np.random.default_rng(0).normal(0, 0.02, (60, 80, 4))
    >>> labels, info = tavlin.superpixels(cube, 48, return_info=True)
    >>> labels.shape, info.count, int(labels.min()), int(labels.max())
    ((60, 80), 48, 1, 48)

    Every superpixel lies inside one region:

    >>> tavlin.achievable_accuracy(labels, truth), tavlin.boundary_recall(labels, truth)
    (1.0, 1.0)
    """
    array = _check_cube(np.ma.getdata(cube) if isinstance(cube, np.ma.MaskedArray) else cube, values_limited=True)
    rows, cols = array.shape[0], array.shape[1]
    bands = array.shape[2] if array.ndim == 3 else 1
    requested, count = _check_count(n_segments, rows * cols)
    kind = _distance_kind(distance)
    m = _spatial_weight(spatial_weight, kind, bands)
    connected = _switch(connectivity, "connectivity")
    normalized = _switch(normalize, "normalize")
    floor_mode = _nonpositive(nonpositive)
    thread_count = _threads(threads)
    floor_on = floor_mode == "floor"  # the engine floors only the kinds that take a floor
    engine_mask = _check_mask(mask, rows, cols)
    masked = _masked_pixels(cube)
    if masked is not None:
        engine_mask = masked if engine_mask is None else masked & engine_mask
    fill = _nodata(nodata)
    one_band_note = _tavlin.distance_one_band_notes[kind - 1]
    if bands == 1 and one_band_note is not None:
        warnings.warn(f"distance={DISTANCES[kind - 1]!r} on a one-band cube: {one_band_note}, so the "
                      "superpixels follow the seed grid, not the values; use distance=\"euclidean\".",
                      UserWarning, stacklevel=2)
    report = _progress(progress)

    labels, seeds, scale, floored, inside = _tavlin.segment(array, count, kind, m, connected, normalized,
                                                            floor_on, thread_count, engine_mask, fill, report)
    if not return_info:
        return labels
    info = SuperpixelInfo(count=seeds.shape[0], seeds=seeds, distance=DISTANCES[kind - 1], distance_kind=kind,
                          spatial_weight=m, connectivity=connected, normalize=normalized, nonpositive=floor_mode,
                          scale=float(scale), floored_values=int(floored), requested_n_segments=requested,
                          n_segments=min(count, inside) if inside > 0 else count)
    return labels, info
