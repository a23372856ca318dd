"""tavlin.boundary_image: superpixel boundaries over a false-colour
composite, with the bits of tavlin_boundary_image in GNU Octave."""

import math
import numbers

import numpy as np

from . import _options, _xarray
from ._errors import ArgumentTypeError, InvalidArgumentError

# The automatic boundary colours, in the order a tie is settled.
PALETTE = ((1.0, 1.0, 0.0), (0.0, 1.0, 1.0), (1.0, 0.0, 1.0), (1.0, 1.0, 1.0), (0.0, 0.0, 0.0))


def _round_half_away(x):
    """Octave's round of a value 0 or more: halves away from zero (Python's
    round takes them to the even neighbour)."""
    whole = math.floor(x)
    return whole + 1 if x - whole >= 0.5 else whole


def _percentile_index(count, percent):
    """The 0-based position of a percentile in count sorted values."""
    return min(count, max(1, _round_half_away(1 + (count - 1) * percent / 100))) - 1


def _default_bands(bands):
    return [max(1, _round_half_away(bands * share)) - 1 for share in (0.6, 0.35, 0.1)]


def _whole(value):
    if isinstance(value, (numbers.Integral, np.integer)) and not isinstance(value, (bool, np.bool_)):
        return int(value)
    if _options.is_real_number(value) and math.isfinite(value) and value == int(value):
        return int(value)
    return None


def _triple(value, count, message):
    """value as a tuple of count real numbers, or ArgumentTypeError(message)."""
    try:
        items = np.asarray(value)
    except Exception as error:  # ragged lists and the like
        raise ArgumentTypeError(message) from error
    if items.dtype.kind not in "iuf" or items.size != count:
        raise ArgumentTypeError(message)
    return items.reshape(-1).tolist()


def _check_bands(value, bands):
    message = f"bands must be three band indices from 0 to {bands - 1} (0-based)."
    items = _triple(value, 3, message)
    indices = [_whole(v) for v in items]
    if any(i is None or not 0 <= i < bands for i in indices):
        raise InvalidArgumentError(message)
    return indices


def _check_stretch(value):
    message = "stretch must be two percentiles (low, high) with 0 <= low < high <= 100."
    low, high = (float(v) for v in _triple(value, 2, message))
    if not (0 <= low < high <= 100):
        raise InvalidArgumentError(message)
    return low, high


def _check_color(value):
    message = "color must be None or an RGB triple in [0, 1]."
    channels = [float(v) for v in _triple(value, 3, message)]
    if not all(0 <= v <= 1 for v in channels):
        raise InvalidArgumentError(message)
    return tuple(channels)


def _stretched(plane, low_percent, high_percent):
    """One band as a channel in [0, 1]: the low percentile of its finite
    values to 0, the high one to 1, non-finite values 0; 0.5 everywhere
    when the two percentiles are equal. Step for step as Octave does it,
    signed zeros included: the percentiles are those of the values sorted
    stably in column order, and the clamps keep a value that equals their
    bound. The two places are found by partition, not a sort: they hold the
    same values, but for which zero, -0.0 or 0.0, a place among zeros holds,
    which is taken from the zeros in column order."""
    values = plane[np.isfinite(plane)]
    if values.size == 0:
        return np.zeros(plane.shape)
    places = (_percentile_index(values.size, low_percent), _percentile_index(values.size, high_percent))
    picked = np.partition(values, places)
    low, high = (picked[place] for place in places)
    if low == 0 or high == 0:
        # In the stable sort the zeros lie together after the negative values,
        # in column order.
        column_order = plane.T[np.isfinite(plane.T)]
        zeros = column_order[column_order == 0]
        negatives = np.count_nonzero(column_order < 0)
        low = zeros[places[0] - negatives] if low == 0 else low
        high = zeros[places[1] - negatives] if high == 0 else high
    if high > low:
        channel = (plane - low) / (high - low)
    else:
        channel = np.full(plane.shape, 0.5)
    channel[~np.isfinite(channel)] = 0.0
    channel = np.where(channel >= 0.0, channel, 0.0)
    return np.where(channel <= 1.0, channel, 1.0)


def _farthest_color(rgb, boundary):
    """The palette colour whose mean Euclidean distance to the composite's
    values at the boundary pixels is largest (the earlier one on a tie,
    yellow without a boundary pixel). The pixels are taken in column order
    and their distances summed one after another, as Octave's sum does."""
    values = rgb.transpose(1, 0, 2)[boundary.T]
    if values.shape[0] == 0:
        return PALETTE[0]
    best, chosen = -math.inf, PALETTE[0]
    for colour in PALETTE:
        dr = values[:, 0] - colour[0]
        dg = values[:, 1] - colour[1]
        db = values[:, 2] - colour[2]
        spread = np.cumsum(np.sqrt(dr * dr + dg * dg + db * db))[-1] / values.shape[0]
        if spread > best:
            best, chosen = spread, colour
    return chosen


def boundary_image(cube, labels, *, bands=None, stretch=(2, 98), color=None, band_dim=None):
    """Superpixel boundaries drawn over a false-colour composite.

    Three bands of the cube become red, green and blue, each stretched
    robustly (by default its 2nd percentile to black, its 98th to full), and
    every pixel on a superpixel boundary is painted in one colour. A pixel
    is on a boundary when its right or lower neighbour has another label.
    The same values, to the bit, as ``tavlin_boundary_image`` in GNU Octave
    on the same cube and labels (with band indices one lower here).

    Parameters
    ----------
    cube : array_like, shape (rows, cols, bands) or (rows, cols)
        Any real numeric or boolean dtype; not empty.
    labels : array_like, shape (rows, cols)
        A label map, as :func:`superpixels` returns it (only which
        neighbours differ matters).
    bands : sequence of 3 int, optional
        The 0-based indices of the bands shown as red, green and blue.
        Default: the bands at 60 %, 35 % and 10 % of the band range (for a
        400-2500 nm sensor about 1650, 1130 and 610 nm), ``max(1,
        round(bands * share)) - 1`` with halves rounded up.
    stretch : (low, high), optional
        The percentiles mapped to 0 and 1, ``0 <= low < high <= 100``:
        of the n finite values of a band, sorted, the one at 1-based
        position ``round(1 + (n - 1) * p / 100)``. Values outside go to 0
        or 1, NaN and Inf to 0; a band whose two percentiles are equal
        shows as 0.5. Default (2, 98).
    color : RGB triple in [0, 1], optional
        The boundary colour. Default None: of yellow (1, 1, 0), cyan
        (0, 1, 1), magenta (1, 0, 1), white (1, 1, 1) and black (0, 0, 0),
        the one whose mean Euclidean RGB distance to the composite's values
        at the boundary pixels (before they are painted) is largest, so that
        it stands out where it is drawn; on a tie the earlier one, yellow
        when there is no boundary.

    band_dim : str, optional
        For an ``xarray.DataArray`` cube: its band dimension, as for
        :func:`superpixels`; the image is then a DataArray (rows, cols,
        ``rgb``) with the cube's spatial coordinates.

    Returns
    -------
    numpy.ndarray, shape (rows, cols, 3), float64
        Values in [0, 1], ready for ``matplotlib.pyplot.imshow`` (or, times
        255 as uint8, for any image writer).

    Raises
    ------
    TypeError
        A cube that is not real numeric or boolean, labels that are not
        numbers, options of the wrong type.
    ValueError
        An empty cube or one of the wrong shape, labels of another size than
        the cube's first two extents, band indices, percentiles or a colour
        out of range.

    Examples
    --------
    >>> import numpy as np, tavlin
    >>> cube = np.zeros((4, 6, 3))
    >>> cube[:, 3:] = 1.0
    >>> labels = np.where(np.arange(6) < 3, 1, 2) * np.ones((4, 1), int)
    >>> rgb = tavlin.boundary_image(cube, labels)  # the boundary, column 2, lies on black
    >>> rgb.shape, rgb[0, 0].tolist(), rgb[0, 2].tolist(), rgb[0, 5].tolist()
    ((4, 6, 3), [0.0, 0.0, 0.0], [1.0, 1.0, 1.0], [1.0, 1.0, 1.0])
    >>> tavlin.boundary_image(cube, labels, color=(1, 0, 0))[0, 2].tolist()
    [1.0, 0.0, 0.0]
    """
    if _xarray.is_data_array(cube) or _xarray.is_data_array(labels):
        return _xarray.boundary_image(boundary_image, cube, labels, band_dim=band_dim, bands=bands, stretch=stretch,
                                      color=color)
    array = _options.real_array(cube)
    if array.ndim not in (2, 3) or array.size == 0:
        raise InvalidArgumentError("The cube must be a non-empty real numeric rows x cols x bands array.")
    rows, cols = array.shape[:2]
    band_count = array.shape[2] if array.ndim == 3 else 1
    label_message = f"labels must be a {rows} x {cols} array, the size of the cube's first two extents."
    try:
        label_map = np.asarray(labels)
    except Exception as error:
        raise ArgumentTypeError(label_message) from error
    if label_map.dtype.kind not in "biuf":
        raise ArgumentTypeError(label_message)
    if label_map.shape != (rows, cols):
        raise InvalidArgumentError(label_message)
    chosen = _default_bands(band_count) if bands is None else _check_bands(bands, band_count)
    low, high = _check_stretch(stretch)
    paint = None if color is None else _check_color(color)

    rgb = np.empty((rows, cols, 3))
    for channel, band in enumerate(chosen):
        plane = array[:, :, band] if array.ndim == 3 else array
        rgb[:, :, channel] = _stretched(plane.astype(np.float64), low, high)

    boundary = np.zeros((rows, cols), dtype=bool)
    boundary[:, :-1] = label_map[:, :-1] != label_map[:, 1:]
    boundary[:-1, :] |= label_map[:-1, :] != label_map[1:, :]
    if paint is None:
        paint = _farthest_color(rgb, boundary)
    rgb[boundary] = paint
    return rgb
