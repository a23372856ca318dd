"""tavlin.superpixels: the options checked by the M front end's rules
(tavlin._options), then one compiled call."""

import dataclasses

import numpy as np

from . import _options, _provenance, _tavlin, _xarray
from ._errors import ArgumentTypeError
from ._options import DEFAULTS


@dataclasses.dataclass(frozen=True, repr=False)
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
    grid : str
        The seed grid: ``'count'`` or ``'step'``, as given.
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
    provenance : dict
        What made the labels, as JSON takes it: ``tavlin_version``,
        ``simd_level``, ``call``, ``options`` (as used, the defaults filled
        in; ``mask`` the SHA-256 of the pixels inside, or None), ``input``
        (``shape``, ``dtype`` and the SHA-256 of the cube's values) and
        ``outputs["labels"]["sha256"]``; ``hashed`` says what each hash is
        taken over (docs/command-line.md). The same cube and options give
        the same hashes on every machine.
    """

    count: int
    seeds: np.ndarray
    distance: str
    distance_kind: int
    spatial_weight: float
    connectivity: bool
    normalize: bool
    nonpositive: str
    grid: str
    scale: float
    floored_values: int
    requested_n_segments: int
    n_segments: int
    provenance: dict = None

    def __repr__(self):
        # One line: the seeds by their shape, the provenance by its hashes.
        fields = [f"{field.name}={getattr(self, field.name)!r}" for field in dataclasses.fields(self)
                  if field.name not in ("seeds", "provenance")]
        fields.insert(1, f"seeds=<{' x '.join(str(n) for n in self.seeds.shape)} {self.seeds.dtype}>")
        fields.insert(fields.index(f"requested_n_segments={self.requested_n_segments!r}"),
                      f"provenance={_provenance.short(self.provenance)}")
        return f"SuperpixelInfo({', '.join(fields)})"


def superpixels(cube, n_segments, *, distance=DEFAULTS.distance, spatial_weight=None,
                connectivity=DEFAULTS.connectivity, normalize=DEFAULTS.normalize, nonpositive=DEFAULTS.nonpositive,
                threads=None, return_info=False, mask=None, nodata=None, progress=None, band_axis=None,
                band_dim=None, grid=DEFAULTS.grid, interrupt=None):
    """Superpixels of a hyperspectral cube.

    Divides a ``rows x cols x bands`` cube into about ``n_segments``
    superpixels by local k-means on full spectra (SLIC style), and gives the
    same labels, to the bit, as ``tavlin_superpixels`` in MATLAB or GNU Octave
    on the same cube.

    Parameters
    ----------
    cube : array_like, shape (rows, cols, bands) or (rows, cols), or xarray.DataArray
        Any real numeric or boolean dtype, any strides, at most 2147483647
        values; the bands on the last axis unless ``band_axis`` says
        otherwise. An ``xarray.DataArray`` gives labels as a DataArray
        (see ``band_dim``). A ``numpy.ma.MaskedArray`` (what raster readers return for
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
        own seed; ``info.n_segments`` is the count used. With the default
        ``grid='count'`` the seed grid holds about ``n_segments`` seeds, so
        the count returned is near it (the connectivity pass may merge a
        few); see ``grid``.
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
        Default: fitted to the scene, ``w/(1+w)`` with ``w = f*q``, q the
        median of the distance between 4-neighbouring pixels inside the
        mask (pairs from every fourth row and column, to 8 bits, on the
        values as scaled), f 2 for 'euclidean', 1 for 'sam', 2 for 'sid'
        and 4 for 'sidtan'; never below the kind's constant, for the cube
        scaled as under ``normalize``: 'sam' 0.05, 'sid' 0.003, 'sidtan'
        0.0002, 'euclidean' ``w/(1+w)`` with ``w = 0.0177*sqrt(bands)``
        (see docs/front-end.md). ``info.spatial_weight`` is the weight
        used. A weight given is used as it is.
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
        Engine threads, used as given; None (default) takes the
        TAVLIN_NUM_THREADS environment variable, else a thread for each 50
        million of the cube's pixels x bands x iterations (one below 100
        million: a 95 x 95 x 156 cube runs on one), up to every core. The
        result is the same for every count.
    return_info : bool, optional
        Also return a :class:`SuperpixelInfo`.
    band_axis : int, optional
        The axis of a 3-D numpy cube that holds the bands (as scikit-image's
        ``channel_axis``): 0 for ``bands x rows x cols`` (rasterio's
        ``dataset.read()``), -1 for the last. None (default) takes the last
        axis and warns (:class:`tavlin.BandAxisWarning`) when the first axis
        is much shorter than the other two (at most a quarter of each) and
        so looks like the bands; ``band_axis=-1`` keeps the last axis
        without the warning. The axes are moved as a view: the labels are
        those of the cube with its bands last, to the bit.
    band_dim : str, optional
        For an ``xarray.DataArray``: the dimension of the bands; None
        (default) finds it by name (``band``, ``bands``, ``wavelength``,
        ``channel``, ...). The other two dimensions, in the DataArray's
        order, are the rows and the cols. The labels come back as a
        DataArray over those two, with their coordinates, the CRS
        (rioxarray's ``spatial_ref`` coordinate, and any other coordinate
        over them) and attributes that say what made them
        (``tavlin_version``, ``tavlin_options``, ...), to the bit the labels
        of the numpy call on ``cube.transpose(row, col, band).values``. A
        Dask-backed DataArray is computed first (the whole-scene call needs
        its values in memory); for a scene beyond memory give it to
        :func:`tavlin.superpixels_tiled`, which reads its Dask chunks on
        the cluster.
    grid : {'count', 'step'}, optional
        The seed grid. 'count' (default): ``c x r`` seeds whose product is
        the nearest to ``n_segments`` (scaled up by ``rows*cols / inside``
        with a mask), each at the middle pixel of its cell
        (``floor((2j + 1) * extent / (2 * seeds))`` along each axis), with
        S = ``round(sqrt(rows*cols / (c*r)))`` (at least half of a cell's
        longer side) as the window's half-side and the spatial divisor.
        'step': the grid of tavlin 1.1.0 and of the bare module, strips of
        whole step ``S = round(sqrt(inside / n_segments))``, whose seed
        count jumps between the counts a whole step allows.
    progress : callable, optional
        Called as ``progress(done, total)`` as the clustering iterations
        finish (``total`` of them; the last call, ``done == total``, once the
        labels are complete), on the calling thread with the GIL held. An
        exception it raises stops the call, which raises it. The labels do
        not depend on it.
    interrupt : callable, optional
        Called with no arguments while the cube is prepared for the engine
        (every few milliseconds of its work, and before the first
        iteration) and between the iterations, on the calling thread with
        the GIL held: the way to cancel a call that runs off Python's main
        thread, where Ctrl-C does not reach it. An exception it raises
        stops the call, which raises it; a true answer stops it with
        KeyboardInterrupt. The labels do not depend on it.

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
        Ctrl-C stops the call while the cube is prepared or between two
        iterations (as does any exception ``progress`` or ``interrupt``
        raises, which the call then raises).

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
    if _xarray.is_data_array(cube):
        return _xarray.superpixels(superpixels, cube, n_segments, band_dim=band_dim, band_axis=band_axis,
                                   return_info=return_info, mask=mask, distance=distance,
                                   spatial_weight=spatial_weight, connectivity=connectivity, normalize=normalize,
                                   nonpositive=nonpositive, threads=threads, nodata=nodata, progress=progress,
                                   grid=grid, interrupt=interrupt)
    band_axis = _options.check_band_axis(band_axis)
    if not isinstance(cube, np.ma.MaskedArray):
        cube = _options.cube_array(cube)
    cube = _options.bands_last(cube, band_axis, stacklevel=2)
    array = _options.check_cube(np.ma.getdata(cube) if isinstance(cube, np.ma.MaskedArray) else cube,
                                values_limited=True)
    rows, cols = array.shape[0], array.shape[1]
    bands = array.shape[2] if array.ndim == 3 else 1
    settings = _options.check_options(n_segments, distance=distance, spatial_weight=spatial_weight,
                                      connectivity=connectivity, normalize=normalize, nonpositive=nonpositive,
                                      threads=threads, mask=mask, nodata=nodata, progress=progress,
                                      grid=grid, shape=(rows, cols))
    if interrupt is not None and not callable(interrupt):
        raise ArgumentTypeError("interrupt must be None or a callable taking no arguments.")
    count = settings.n_segments(rows * cols)
    kept = _options.masked_inside(cube)
    if settings.mask is not None:
        kept = settings.mask != 0 if kept is None else kept & (settings.mask != 0)
    # The engine's mask: cols x rows in C order (its pixel order, row index fastest).
    engine_mask = None if kept is None else np.array(kept.T, dtype=np.uint8, order="C")
    settings.warn_one_band(bands, stacklevel=2)

    fitted = settings.spatial_weight is None
    labels, seeds, scale, floored, inside, weight = _tavlin.segment(
        array, count, settings.distance_kind, 0.0 if fitted else settings.spatial_weight, settings.connectivity,
        settings.normalize, settings.floor_nonpositive, settings.threads or _options.default_threads(rows, cols, bands),
        engine_mask, settings.nodata, settings.progress, settings.count_grid, fitted, interrupt)
    if not return_info:
        return labels
    used = settings.used(bands)
    used["spatial_weight"] = float(weight)
    n_used = min(count, inside) if inside > 0 else count
    record = _provenance.call_record(
        "tavlin.superpixels", dict(used, n_segments=n_used, threads=settings.threads or None, nodata=settings.nodata),
        array.shape, array.dtype, _provenance.digest(array), _provenance.labels_digest(labels),
        None if kept is None else _provenance.digest(kept, np.uint8))
    return labels, SuperpixelInfo(count=seeds.shape[0], seeds=seeds, scale=float(scale), floored_values=int(floored),
                                  n_segments=n_used, provenance=record, **used)
