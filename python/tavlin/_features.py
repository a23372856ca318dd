"""tavlin.features and the quality measures: the maps brought into a layout
the extension reads, then one compiled call, which checks every rule."""

import dataclasses
import math
import numbers

import numpy as np

from . import _tavlin
from ._superpixels import _check_cube, _is_real_number, _switch, _threads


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


def _map(value, name):
    """A label or truth map as an ndarray the extension reads in place
    whenever it can; the extension checks its dtype, shape and values."""
    try:
        array = np.asarray(value)
    except Exception as error:  # ragged lists and the like
        raise TypeError(f"{name} must be a rows x cols array of integers or booleans.") from error
    if array.dtype.kind not in "biu":
        return array  # refused by the extension, with its message
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    if not array.flags.aligned or any(s < 0 or s % array.itemsize for s in array.strides):
        array = np.array(array, order="C")
    return array


def _tolerance(tolerance):
    message = "The tolerance must be a whole number of pixels, 0 or more."
    if not _is_real_number(tolerance):
        raise TypeError(message)
    if isinstance(tolerance, (numbers.Integral, np.integer)):
        value = int(tolerance)
    else:
        value = float(tolerance)
        if value == math.inf:
            return 2**31 - 1  # reaches every pixel of any map, as any larger one would
        if not (math.isfinite(value) and value == int(value)):
            raise ValueError(message)
        value = int(value)
    if value < 0:
        raise ValueError(message)
    return min(value, 2**31 - 1)


def _adjacency(count, edges, lengths):
    try:
        from scipy import sparse
    except ImportError:
        return None
    rows = np.concatenate([edges[:, 0], edges[:, 1]])
    cols = np.concatenate([edges[:, 1], edges[:, 0]])
    return sparse.csr_matrix((np.concatenate([lengths, lengths]), (rows, cols)), shape=(count, count))


def features(cube, labels, *, std=False, threads=None):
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
    labels : array_like of int or bool, shape (rows, cols)
        Labels from 0 (unassigned) to rows*cols, as :func:`superpixels`
        returns them; ``count`` is the largest.
    std : bool, optional
        Also compute the per-band standard deviation (a second read of the
        cube). Default False.
    threads : int, optional
        Engine threads; None (default) takes TAVLIN_NUM_THREADS, else every
        core (fewer for small cubes). The result is the same for every
        count.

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
        are not integers or booleans (convert whole-number floats with
        ``astype(int)``), or an option of the wrong type.
    ValueError
        A cube or labels of the wrong shape (at most 2147483647 pixels and
        as many bands), labels of another size than the cube's first two
        extents, a label below 0 or above rows*cols.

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
    array = _check_cube(cube)
    label_map = _map(labels, "labels")
    deviation = _switch(std, "std")
    thread_count = _threads(threads)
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
    half its size. NaN when no pixel has non-zero truth. The same bits as
    ``tavlin_undersegmentation_error`` in MATLAB or GNU Octave.

    Parameters
    ----------
    labels : array_like of int or bool, shape (rows, cols)
        Labels from 0 (unassigned) to rows*cols.
    truth : array_like of int or bool, shape (rows, cols)
        Truth segments from 1 to 2147483647, 0 for background.

    Returns
    -------
    float

    Raises
    ------
    TypeError
        Maps that are not arrays of integers or booleans.
    ValueError
        Maps that are not 2-D or not of the same shape, or values out of
        range.
    """
    return _tavlin.undersegmentation_error(_map(labels, "labels"), _map(truth, "truth"))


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
    there is no truth boundary pixel. 1 is perfect; recall rises with the
    number of superpixels, so compare it at equal counts. The same bits as
    ``tavlin_boundary_recall`` in MATLAB or GNU Octave.

    Parameters
    ----------
    labels : array_like of int or bool, shape (rows, cols)
        Labels from 0 (unassigned) to rows*cols.
    truth : array_like of int or bool, shape (rows, cols)
        Truth segments from 1 to 2147483647, 0 for background.
    tolerance : int, optional
        r, a whole number of pixels, 0 or more (``math.inf`` reaches every
        pixel). Default 2.

    Returns
    -------
    float

    Raises
    ------
    TypeError
        Maps that are not arrays of integers or booleans, a tolerance that
        is not a number.
    ValueError
        Maps that are not 2-D or not of the same shape, values out of range,
        a negative or fractional tolerance.
    """
    reach = _tolerance(tolerance)
    return _tavlin.boundary_recall(_map(labels, "labels"), _map(truth, "truth"), reach)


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
    labels : array_like of int or bool, shape (rows, cols)
        Labels from 0 (unassigned) to rows*cols.

    Returns
    -------
    float

    Raises
    ------
    TypeError
        Labels that are not an array of integers or booleans.
    ValueError
        Labels that are not 2-D, or out of range.
    """
    return _tavlin.compactness(_map(labels, "labels"))
