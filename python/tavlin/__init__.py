"""TAVLIN: superpixels for hyperspectral cubes.

SLIC-style local k-means on full spectra with four spectral distances
(Euclidean, spectral angle, spectral information divergence, SID times the
tangent of the angle) and an optional 4-connectivity pass, in a compiled
engine shared with the MATLAB/GNU Octave toolbox: the same cube gives the same
bits in both.

Functions
---------
superpixels
    Labels of one cube (numpy arrays of any real dtype and layout).
map_scenes
    Many scenes on a Dask ``distributed.Client``.
segment_scene
    One scene given as an array or a ``.npy`` path (the task map_scenes runs).
"""

from ._superpixels import DISTANCES, SuperpixelInfo, superpixels
from .scenes import map_scenes, segment_scene

from ._version import __version__

__all__ = ["DISTANCES", "SuperpixelInfo", "map_scenes", "segment_scene", "superpixels"]
