"""tavlin.features and the quality measures: the maps brought into a layout
the extension reads, then one compiled call, which checks every rule."""

import dataclasses
import math
import warnings

import numpy as np

from . import _options, _tavlin, _xarray
from ._errors import ArgumentTypeError, InvalidArgumentError


@dataclasses.dataclass(frozen=True, eq=False)
class Features:
    """The features of a label map over a cube, from :func:`features`.

    Row ``i`` of every per-superpixel array belongs to the superpixel
    labelled ``i + 1``; ``edges`` and ``adjacency`` use the same 0-based
    indices. A label from 1 to ``count`` that no pixel has is an empty
    superpixel: pixel count 0, NaN spectra and centroid, a box of -1s.
    Pixels labelled 0 (unassigned) belong to no superpixel and are left out
    of everything but ``unassigned``.

    Attributes
    ----------
    count : int
        The number of superpixels, the largest label.
    pixel_count : numpy.ndarray, shape (count,), int64
        The pixels of each superpixel.
    mean : numpy.ndarray, shape (count, bands), float64
        The mean spectrum of each superpixel, in the cube's own units.
    std : numpy.ndarray, shape (count, bands), float64, or None
        With ``std=True``: the sample standard deviation of each band
        (normalised by n - 1, as ``numpy.std(..., ddof=1)``; 0 for a single
        pixel). None otherwise.
    centroid : numpy.ndarray, shape (count, 2), float64
        The mean position ``[row, col]``, 0-based and fractional: the
        superpixel's centre (use it, not ``SuperpixelInfo.seeds``, which
        need not lie in superpixel ``i + 1`` after the connectivity pass).
    bbox : numpy.ndarray, shape (count, 4), int64
        ``[top, left, bottom, right]``, 0-based and inclusive: the first and
        last row and column the superpixel reaches, so
        ``labels[top:bottom + 1, left:right + 1]`` holds it.
    perimeter : numpy.ndarray, shape (count,), int64
        The pixel sides of the superpixel that face another label (0
        included) or the image border.
    edges : numpy.ndarray, shape (E, 2), int64
        The neighbouring pairs ``[a, b]``, ``a < b``, of superpixels with at
        least one pair of 4-neighbouring pixels, one in each; sorted by
        ``a``, then ``b``.
    edge_length : numpy.ndarray, shape (E,), int64
        The length of each pair's shared boundary: the number of those
        pixel pairs.
    adjacency : scipy.sparse.csr_matrix or None
        The region adjacency graph as a symmetric ``count x count`` matrix
        (int64) holding ``edge_length`` at ``[a, b]`` and ``[b, a]``; None
        when SciPy cannot be imported.
    unassigned : int
        The number of pixels labelled 0.
    """

    count: int
    pixel_count: np.ndarray
    mean: np.ndarray
    std: object
    centroid: np.ndarray
    bbox: np.ndarray
    perimeter: np.ndarray
    edges: np.ndarray
    edge_length: np.ndarray
    adjacency: object
    unassigned: int


def _map_message(name):
    return f"{name} must be a rows x cols array of whole numbers (integers, booleans or whole-valued floats)."


def _whole_floats(array, name):
    """A float map as int64, after the check that every value is a whole
    number 0 or more (values beyond int64 stay beyond every map's range)."""
    good = (array >= 0) & (array < np.inf) & (np.floor(array) == array)
    if not good.all():
        if np.isnan(array).any():
            found = "NaN"
        elif np.isinf(array).any():
            found = "an infinite value"
        elif (array < 0).any():
            found = "a negative value"
        else:
            found = "a value that is not a whole number"
        raise InvalidArgumentError(f"{name} must hold whole numbers 0 or more, but it has {found}.")
    return np.minimum(array, 2.0**53).astype(np.int64)


def _map(value, name):
    """A label or truth map as an ndarray of integers or booleans that the
    extension reads in place whenever it can (whole-valued floats become
    int64); the extension checks the value range."""
    try:
        array = np.asarray(value)
    except Exception as error:  # ragged lists and the like
        raise ArgumentTypeError(_map_message(name)) from error
    if array.dtype.kind not in "biuf":
        raise ArgumentTypeError(_map_message(name))
    if array.ndim != 2:
        raise InvalidArgumentError(_map_message(name))
    if array.dtype.kind == "f":
        return _whole_floats(array, name)
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    if not array.flags.aligned or any(s < 0 or s % array.itemsize for s in array.strides):
        array = np.array(array, order="C")
    return array


def _no_labelled_truth(function):
    return InvalidArgumentError(f"{function}: truth has no labelled pixel: every value is 0, so there is nothing to "
                                "measure.")


def _adjacency(count, edges, lengths):
    try:
        from scipy import sparse
    except ImportError:
        return None
    rows = np.concatenate([edges[:, 0], edges[:, 1]])
    cols = np.concatenate([edges[:, 1], edges[:, 0]])
    return sparse.csr_matrix((np.concatenate([lengths, lengths]), (rows, cols)), shape=(count, count))


def features(cube, labels, *, std=False, threads=None, band_dim=None):
    """Per-superpixel features and the region adjacency graph of a label map.

    Computes in one compiled pass, on the engine's threads, the features of
    every superpixel of ``labels`` over ``cube``, with the same bits as
    ``tavlin_superpixel_features`` in MATLAB or GNU Octave on the same cube
    and labels (whose positions are 1-based where these are 0-based).

    Parameters
    ----------
    cube : array_like, shape (rows, cols, bands) or (rows, cols)
        Any real numeric or boolean dtype and any strides, read as it is
        (not scaled, not checked for NaN, which passes into the means of the
        superpixels it lies in). A cube with one plane per band (Fortran
        order, or ``a.transpose(1, 2, 0)`` of a C-order ``(bands, rows,
        cols)`` array) is read in place; one with a pixel's bands side by
        side (C order) is first copied, in its own dtype, to band planes on
        the engine's threads, which takes memory the size of the cube and
        halves the time.
    labels : array_like of whole numbers, shape (rows, cols)
        Labels from 0 (unassigned) to rows*cols, as :func:`superpixels`
        returns them; ``count`` is the largest. Integers, booleans or
        whole-valued floats (as maps loaded from .mat files often are).
    std : bool, optional
        Also compute the per-band standard deviation (a second read of the
        cube). Default False.
    threads : int, optional
        Engine threads; None (default) takes TAVLIN_NUM_THREADS, else every
        core (fewer for small cubes). The result is the same for every
        count.
    band_dim : str, optional
        For an ``xarray.DataArray`` cube: its band dimension, as for
        :func:`superpixels` (found by name when None). Labels may be a
        DataArray too (over the cube's spatial dimensions, in any order).

    Returns
    -------
    Features
        ``count``, ``pixel_count``, ``mean``, ``std``, ``centroid``,
        ``bbox``, ``perimeter``, ``edges``, ``edge_length``, ``adjacency``
        and ``unassigned``; see :class:`Features`.

    Raises
    ------
    TypeError
        A cube of a dtype that is not real numeric or boolean, labels that
        are not numbers, or an option of the wrong type.
    ValueError
        A cube or labels of the wrong shape (at most 2147483647 pixels and
        as many bands), labels of another size than the cube's first two
        extents, a label below 0 or above rows*cols, or one that is NaN,
        infinite or not a whole number.

    Every sum runs over a superpixel's pixels row by row (along each row,
    then down) and is divided once by the pixel count; threads share out
    bands, never pixels. The GIL is released while the extension checks the
    labels and computes.

    Examples
    --------
    >>> import numpy as np, tavlin
    >>> cube = np.arange(24.0).reshape(2, 4, 3)
    >>> f = tavlin.features(cube, [[1, 1, 2, 2], [1, 1, 2, 0]])
    >>> f.count, f.pixel_count.tolist(), f.mean[1].tolist()
    (2, [4, 3], [11.0, 12.0, 13.0])
    >>> f.centroid[0].tolist(), f.bbox[1].tolist(), f.edges.tolist(), f.edge_length.tolist()
    ([0.5, 0.5], [0, 2, 1, 3], [[0, 1]], [2])
    """
    if _xarray.is_data_array(cube) or _xarray.is_data_array(labels):
        return _xarray.features(features, cube, labels, band_dim=band_dim, std=std, threads=threads)
    array = _options.check_cube(cube)
    label_map = _map(labels, "labels")
    deviation = _options.check_switch(std, "std")
    thread_count = _options.check_threads(threads)
    count, pixel_count, mean, spread, centroid, bbox, perimeter, edges, lengths, unassigned = _tavlin.features(
        array, label_map, deviation, thread_count)
    return Features(count=int(count), pixel_count=pixel_count, mean=mean, std=spread, centroid=centroid, bbox=bbox,
                    perimeter=perimeter, edges=edges, edge_length=lengths,
                    adjacency=_adjacency(int(count), edges, lengths), unassigned=int(unassigned))


def undersegmentation_error(labels, truth):
    """Undersegmentation error of a label map against a truth map.

    The corrected form: how much superpixels leak across truth segments,
    counting for each superpixel S and each truth segment G it overlaps the
    smaller of the overlap and the remainder::

        ue = (sum over S, sum over G with |S & G| > 0,
              of min(|S & G|, |S| - |S & G|)) / N

    Pixels of truth 0 (background) are left out: ``|S|`` counts only S's
    pixels of non-zero truth, and N is the number of pixels of non-zero
    truth. Each truth value is one segment, its parts connected or not.
    Pixels labelled 0 (claimed by no superpixel) add nothing to the sum, as
    a superpixel of one pixel would, but count in N. The sum is an exact
    count, divided once by N. 0 is perfect; each superpixel adds at most
    half its size. The same bits as ``tavlin_undersegmentation_error`` in
    MATLAB or GNU Octave.

    Parameters
    ----------
    labels : array_like of whole numbers, shape (rows, cols)
        Labels from 0 (unassigned) to rows*cols.
    truth : array_like of whole numbers, shape (rows, cols)
        Truth segments from 1 to 2147483647, 0 for background; at least one
        pixel above 0.

    Returns
    -------
    float

    Both maps may hold integers, booleans or whole-valued floats.

    Raises
    ------
    TypeError
        Maps that are not arrays of numbers.
    ValueError
        Maps that are not 2-D or not of the same shape, values out of range
        or not whole numbers, or a truth map of background only (every
        value 0).
    """
    truth_map = _map(truth, "truth")
    error = _tavlin.undersegmentation_error(_map(labels, "labels"), truth_map)
    if math.isnan(error):  # only when no pixel has non-zero truth
        raise _no_labelled_truth("undersegmentation_error")
    return error


def boundary_recall(labels, truth, tolerance=2):
    """The share of truth boundary pixels that superpixel boundaries find.

    ::

        recall = (truth boundary pixels with a superpixel boundary pixel
                  within tolerance) / (truth boundary pixels)

    where within tolerance r means in the (2r+1) x (2r+1) square centred on
    the pixel (at most r rows and r columns away). A pixel is a superpixel
    boundary pixel when its right or lower neighbour has another label
    (label 0 counts as a label of its own). It is a truth boundary pixel
    when its right or lower neighbour has another truth and at least one of
    the two is non-zero: truth 0 is background, which has no boundaries
    inside it, but a segment's edge against background is a boundary (the
    segment ends there). One division of the two exact counts; NaN when
    there is no truth boundary pixel (a truth map of one segment). 1 is
    perfect; recall rises with the
    number of superpixels, so compare it at equal counts. The same bits as
    ``tavlin_boundary_recall`` in MATLAB or GNU Octave.

    Parameters
    ----------
    labels : array_like of whole numbers, shape (rows, cols)
        Labels from 0 (unassigned) to rows*cols.
    truth : array_like of whole numbers, shape (rows, cols)
        Truth segments from 1 to 2147483647, 0 for background; at least one
        pixel above 0.
    tolerance : int, optional
        r, a whole number of pixels, 0 or more (``math.inf`` reaches every
        pixel). Default 2.

    Returns
    -------
    float

    Raises
    ------
    Both maps may hold integers, booleans or whole-valued floats.

    Raises
    ------
    TypeError
        Maps that are not arrays of numbers, a tolerance that is not a
        number.
    ValueError
        Maps that are not 2-D or not of the same shape, values out of range
        or not whole numbers, a truth map of background only (every value
        0), a negative or fractional tolerance.
    """
    reach = _options.check_tolerance(tolerance)
    truth_map = _map(truth, "truth")
    recall = _tavlin.boundary_recall(_map(labels, "labels"), truth_map, reach)
    if math.isnan(recall) and not truth_map.any():
        raise _no_labelled_truth("boundary_recall")
    return recall


def compactness(labels):
    """Compactness of a label map: the isoperimetric quotient weighted by size.

    ::

        co = sum over superpixels i of (n_i / N) * q_i,   q_i = 4*pi*n_i / P_i**2

    where n_i is the pixel count of superpixel i, P_i its perimeter (its
    pixel sides facing another label or the image border, as in
    :func:`features`) and N the number of pixels with a non-zero label;
    computed as ``(sum over i, in order, of n_i * ((4*pi*n_i) /
    (P_i*P_i))) / N``. Pixels labelled 0 are left out; labels no pixel has
    add nothing. NaN when no pixel has a label. Larger is more compact: a
    square superpixel gives pi/4 (about 0.785), the most a shape of pixels
    can reach, a line of pixels much less. The same bits as
    ``tavlin_compactness`` in MATLAB or GNU Octave.

    Parameters
    ----------
    labels : array_like of whole numbers, shape (rows, cols)
        Labels from 0 (unassigned) to rows*cols: integers, booleans or
        whole-valued floats.

    Returns
    -------
    float

    Raises
    ------
    TypeError
        Labels that are not an array of numbers.
    ValueError
        Labels that are not 2-D, out of range or not whole numbers.
    """
    return _tavlin.compactness(_map(labels, "labels"))


def achievable_accuracy(labels, truth, *, background="auto"):
    """Achievable segmentation accuracy of a label map against a truth map.

    The share of pixels that fall in the majority truth class of their
    superpixel: the best accuracy any classifier that gives each superpixel
    one class could reach::

        asa = (sum over superpixels S of max over classes G of |S & G|) / N

    Pixels of the background value (unlabelled; 0 by default) are left
    out; N counts the others. Pixels labelled 0 (claimed by no superpixel)
    count as wrong. The sum is
    an exact count, divided once by N: the same bits as
    ``tavlin_achievable_accuracy`` in MATLAB or GNU Octave. 1 is perfect.

    Parameters
    ----------
    labels : array_like of whole numbers, shape (rows, cols)
        Labels 0 or more (0: unassigned): integers, booleans or
        whole-valued floats.
    truth : array_like of whole numbers, shape (rows, cols)
        Truth classes 0 or more, at least one pixel not of the background.
    background : 'auto', int or None, optional
        The truth value of unlabelled pixels. 'auto' (default): 0, as in
        MATLAB and Octave, with a ``UserWarning`` when the truth holds 0
        (a map of classes from 0, such as numpy's ``argmax`` gives, would
        silently lose its class 0); ``background=0`` says 0 is unlabelled
        (no warning), another whole number names another value, and None
        counts every pixel (0 is a class).

    Returns
    -------
    float

    Raises
    ------
    TypeError
        Maps that are not arrays of numbers.
    ValueError
        Maps that are not 2-D or not of the same shape, values below 0 or
        not whole numbers, or a truth map of background only (every value
        0).

    Examples
    --------
    >>> import tavlin
    >>> tavlin.achievable_accuracy([[1, 1, 2], [1, 2, 2]], [[1, 1, 1], [2, 2, 2]])
    0.6666666666666666
    """
    background = _options.check_background(background)
    label_map = _map(labels, "labels")
    truth_map = _map(truth, "truth")
    if label_map.shape != truth_map.shape:
        raise InvalidArgumentError("labels and truth must have the same size.")
    for name, array in (("labels", label_map), ("truth", truth_map)):
        if array.dtype.kind == "i" and (array < 0).any():
            raise InvalidArgumentError(f"{name} must hold whole numbers 0 or more, but it has a negative value.")
    if background is None:
        known = np.ones(truth_map.shape, dtype=bool)
    else:
        known = truth_map != (0 if background == "auto" else background)
        if background == "auto" and not known.all():
            warnings.warn(_options.BACKGROUND_WARNING.format(zeros=int(known.size - np.count_nonzero(known))),
                          UserWarning, stacklevel=2)
    pixels = int(np.count_nonzero(known))
    if pixels == 0:
        if background not in ("auto", 0):
            raise InvalidArgumentError(f"achievable_accuracy: truth has no labelled pixel: every value is the "
                                       f"background, {background}, so there is nothing to measure.")
        raise _no_labelled_truth("achievable_accuracy")
    # Each (superpixel, class) pair once, with its pixel count, sorted by
    # superpixel; the largest count of each superpixel but label 0 adds up.
    segment_values, segment = np.unique(label_map[known], return_inverse=True)
    class_values, truth_class = np.unique(truth_map[known], return_inverse=True)
    pairs, counts = np.unique(segment.astype(np.int64) * class_values.size + truth_class, return_counts=True)
    owner = pairs // class_values.size
    starts = np.flatnonzero(np.r_[True, owner[1:] != owner[:-1]])
    largest = np.maximum.reduceat(counts, starts)
    if segment_values[0] == 0:
        largest = largest[1:]
    return float(int(largest.sum())) / float(pixels)
