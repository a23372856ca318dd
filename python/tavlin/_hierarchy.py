"""tavlin.hierarchy: nested levels of a segmentation, its adjacent regions
merged by spectral similarity in one compiled call."""

import dataclasses

from . import _options, _tavlin, _xarray
from ._features import _map


@dataclasses.dataclass(frozen=True, eq=False)
class Hierarchy:
    """The levels of a superpixel hierarchy, from :func:`hierarchy`.

    Level ``l`` (0-based, in the order of ``counts``) has ``counts[l]``
    regions labelled 1 to ``counts[l]`` in the raster order (row by row) of
    their first pixels; 0 stays 0.

    Attributes
    ----------
    labels : numpy.ndarray, shape (levels, rows, cols), int32
        ``labels[l]`` is level ``l``'s label map.
    counts : numpy.ndarray, shape (levels,), int64
        Each level's regions: the count asked for, or more where no
        adjacent pair was left to merge (parts of the scene that do not
        touch, as a mask's islands, never merge).
    parents : list of numpy.ndarray, int32
        ``parents[l][i - 1]`` is the label at level ``l`` of region ``i`` of
        the level below: the base labels 1 .. ``base_count`` for ``l = 0``
        (0 for a base label no pixel has), level ``l - 1``'s after.
    pixel_count : list of numpy.ndarray, int64
        ``pixel_count[l][j - 1]``: region ``j``'s pixels at level ``l``.
    mean : list of numpy.ndarray, shape (counts[l], bands), float64
        Each region's mean spectrum in the cube's own units: its exact
        band sums (see :func:`hierarchy`) over its pixel count.
    merges : numpy.ndarray, shape (M, 2), int64
        The merges in order: the regions ``[a, b]``, ``a < b``, each named
        by the smallest base label it holds (the merged region keeps
        ``a``).
    merge_cost : numpy.ndarray, shape (M,), float64
        The cost each merge was chosen at.
    base_count : int
        The largest base label.
    base_regions : int
        The base labels some pixel has.
    """

    labels: object
    counts: object
    parents: list
    pixel_count: list
    mean: list
    merges: object
    merge_cost: object
    base_count: int
    base_regions: int


def hierarchy(cube, labels, counts, *, distance=_options.DEFAULTS.distance, shape=0.0,
              nonpositive=_options.DEFAULTS.nonpositive, threads=None, band_dim=None):
    """Nested levels of a segmentation: adjacent regions merged by spectral
    similarity, the cheapest merge first, down to each count.

    From the regions of ``labels`` (a segmentation of ``cube``, as
    :func:`superpixels` gives it) and their region graph, the adjacent pair
    of regions whose merge costs least is merged, again and again, and a
    level is taken when the regions are down to each of ``counts``. Each
    level's regions are unions of the level below (the levels nest by
    construction); regions that do not touch never merge. The cost of
    merging regions a and b of n_a and n_b pixels and mean spectra m_a, m_b
    is Ward-like, so that small regions merge first::

        w = n_a * n_b / (n_a + n_b)
        cost = w * d(m_a, m_b)**2     (distance="euclidean": Ward's criterion)
        cost = w * d(m_a, m_b)        (the angle and the divergences)

    times ``1 + shape * P / (4 * sqrt(n_a + n_b))`` with ``shape > 0``, P the
    merged region's perimeter in pixel sides (P / (4 sqrt(n)) is 1 for a
    square, more for a ragged region).

    Every bit is fixed, the same in MATLAB or GNU Octave's
    ``tavlin_hierarchy``, the C interface and the ``tavlin segment
    --levels`` command: a base region's band sums run over its pixels row
    by row, a merged region's are the two regions' sums added (the smaller
    label's first), means are sums / n, d is the engine's own measure
    (log, acos and tan its own), ties go to the smaller label pair, the
    merged region keeps the smaller label, and a NaN cost (the angle of a
    zero spectrum) ranks last.

    Parameters
    ----------
    cube : array_like, shape (rows, cols, bands) or (rows, cols)
        Any real numeric or boolean dtype and layout, read as it is (not
        scaled: the costs do not depend on a common scale but through
        rounding).
    labels : array_like of whole numbers, shape (rows, cols)
        The base labels, 0 (outside, unassigned) to rows*cols.
    counts : int or sequence of int
        The levels' region counts, strictly decreasing, 1 or more, the first
        at most the base regions (the labels some pixel has).
    distance : str or int, optional
        The spectral distance between mean spectra, as for
        :func:`superpixels`: 'euclidean', 'sam' (default), 'sid', 'sidtan',
        or 1 to 4.
    shape : float, optional
        The weight of the merged region's shape, 0 (default: spectra only)
        or more.
    nonpositive : {'floor', 'keep'}, optional
        For 'sid' and 'sidtan' with 'floor' (default): the mean spectra the
        divergence is given are raised to 1e-6 times the largest magnitude
        of a base region's band mean where they lie below it, so that
        regions with a band mean of 0 or below still compare ('keep': their
        cost is NaN and ranks last).
    threads : int, optional
        Engine threads of the base sums, the first costs and the levels'
        labels (the merges themselves run on one); None (default) takes
        TAVLIN_NUM_THREADS, else every core. The result is the same for
        every count.
    band_dim : str, optional
        For an ``xarray.DataArray`` cube: its band dimension, as for
        :func:`superpixels` (found by name when None). Labels may be a
        DataArray too (over the cube's spatial dimensions, in any order).
        With either a DataArray, ``labels`` of the result is a DataArray
        (level, row, col) with the spatial coordinates and CRS, each
        level's count as the coordinate ``count`` and attributes saying
        what made it; the bits are the numpy call's.

    Returns
    -------
    Hierarchy
        ``labels`` (levels x rows x cols), ``counts``, ``parents``,
        ``pixel_count``, ``mean``, ``merges``, ``merge_cost``,
        ``base_count``, ``base_regions``; see :class:`Hierarchy`.

    Raises
    ------
    TypeError
        A cube or labels that are not arrays of numbers, an option of the
        wrong type.
    ValueError
        Shapes that do not fit, labels out of range, counts not strictly
        decreasing, below 1 or above the base regions, an unknown distance,
        a negative shape.

    Examples
    --------
    >>> import numpy as np, tavlin
    >>> cube = np.array([[[1.0], [1.1], [5.0]], [[1.0], [1.2], [5.2]]])
    >>> h = tavlin.hierarchy(cube, [[1, 2, 3], [4, 5, 6]], [3, 1], distance="euclidean")
    >>> h.labels[0].tolist(), h.counts.tolist(), h.parents[1].tolist()
    ([[1, 2, 3], [1, 2, 3]], [3, 1], [1, 1, 1])
    """
    if _xarray.is_data_array(cube) or _xarray.is_data_array(labels):
        return _xarray.hierarchy(hierarchy, cube, labels, counts, band_dim=band_dim, distance=distance, shape=shape,
                                 nonpositive=nonpositive, threads=threads)
    array = _options.check_cube(cube)
    label_map = _map(labels, "labels")
    levels = _options.check_counts(counts)
    kind = _options.check_distance(distance)
    weight = _options.check_shape(shape)
    floor = _options.check_nonpositive(nonpositive) == "floor"
    thread_count = _options.check_threads(threads)
    (level_labels, region_count, parents, pixel_count, mean, merges, merge_cost, base_count,
     base_regions) = _tavlin.hierarchy(array, label_map, levels, kind, weight, floor, thread_count)
    return Hierarchy(labels=level_labels, counts=region_count, parents=list(parents), pixel_count=list(pixel_count),
                     mean=list(mean), merges=merges, merge_cost=merge_cost, base_count=int(base_count),
                     base_regions=int(base_regions))
