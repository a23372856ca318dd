"""TAVLIN: superpixels for hyperspectral cubes.

SLIC-style local k-means on full spectra with four spectral distances
(Euclidean, spectral angle, spectral information divergence, SID times the
tangent of the angle) and an optional 4-connectivity pass, in a compiled
engine shared with the MATLAB/GNU Octave toolbox: the same cube gives the same
bits in both.

Functions
---------
superpixels
    Labels of one cube (numpy arrays of any real dtype and layout, bands on
    the axis band_axis=; xarray DataArrays, labels then a DataArray with
    the cube's coordinates and CRS; also ``cube.tavlin.superpixels(n)``
    once xarray is imported).
map_scenes
    Many scenes on a Dask ``distributed.Client``.
segment_scene
    One scene given as an array or a ``.npy`` path (the task map_scenes runs).
superpixels_tiled
    One scene larger than a machine, tile by tile on a Dask cluster, with the
    bits of superpixels on the whole scene.
features
    Per-superpixel features (sizes, mean spectra, centroids, boxes) and the
    region adjacency graph of a label map over its cube.
hierarchy
    Nested levels of a segmentation: adjacent regions merged by spectral
    similarity down to each count.
achievable_accuracy, undersegmentation_error, boundary_recall, compactness
    Quality measures of a label map (the first three against a truth map).
boundary_image
    Superpixel boundaries drawn over a false-colour composite of the cube.
simd_level
    The vector level the engine runs in this process (the same bits at every
    level).

Exceptions
----------
TavlinError
    The base of the package's exceptions; each is also the built-in one the
    failure raised before (``except ValueError`` keeps catching it):
    InvalidArgumentError (ValueError), with NotFiniteError (NaN or Inf inside
    the mask), ValuesTooSmallError (values too small for the angle) and
    ValuesTooLargeError (values too large for the distance sums
    with ``normalize=False``); ArgumentTypeError (TypeError);
    OutOfMemoryError (MemoryError, with the ``bytes`` asked for); EngineError
    (RuntimeError, a failed check of the engine's own results);
    TileReadError (OSError).
BandAxisWarning
    A UserWarning: a numpy cube whose first axis looks like its bands while
    they were taken from the last (pass band_axis=).
"""

from ._errors import (ArgumentTypeError, BandAxisWarning, EngineError, InvalidArgumentError, NotFiniteError,
                      OutOfMemoryError, TavlinError, TileReadError, ValuesTooLargeError, ValuesTooSmallError)
from ._features import (Features, achievable_accuracy, boundary_recall, compactness, features,
                        undersegmentation_error)
from ._hierarchy import Hierarchy, hierarchy
from ._pictures import boundary_image
from ._options import DISTANCES
from ._superpixels import SuperpixelInfo, superpixels
from .scenes import map_scenes, segment_scene
from ._tiled import superpixels_tiled
from ._tavlin import simd_level

from ._version import __version__
from ._xarray import install_accessor as _install_accessor

_install_accessor()  # DataArray.tavlin, once xarray is imported (this imports neither xarray nor Dask)

__all__ = ["DISTANCES", "Features", "SuperpixelInfo", "achievable_accuracy", "boundary_image", "boundary_recall",
           "compactness", "features", "Hierarchy", "hierarchy", "map_scenes", "segment_scene", "simd_level", "superpixels",
           "superpixels_tiled", "undersegmentation_error",
           "ArgumentTypeError", "BandAxisWarning", "EngineError", "InvalidArgumentError", "NotFiniteError",
           "OutOfMemoryError", "TavlinError", "TileReadError", "ValuesTooLargeError", "ValuesTooSmallError"]
