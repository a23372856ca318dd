"""The package's exceptions: one class for each kind of failure, so that a
caller tells them apart by type, never by their text.

Each is also the built-in exception the failure raised before it had a
class of its own (ValueError, TypeError, MemoryError, RuntimeError,
OSError), so that ``except ValueError`` and the like keep catching it.
The extension (tavlin._tavlin) raises them from the engine's status codes;
the texts of the engine's failures are written here, once, and the
options' texts in tavlin._options.
"""


class TavlinError(Exception):
    """The base of every exception tavlin raises for a failure of its own."""


class InvalidArgumentError(TavlinError, ValueError):
    """An argument or option out of range: the front end's checks, or one
    the engine refused (its invalid-argument status)."""


class ArgumentTypeError(TavlinError, TypeError):
    """An argument or option of a type the call does not take."""


class NotFiniteError(InvalidArgumentError):
    """The cube holds NaN or Inf at a pixel inside the mask (the engine's
    not-finite status)."""

    TEXT = ("The cube must hold finite values only (it has NaN or Inf). Keep fill pixels out with nodata=np.nan "
            "(or the fill value) or mask=.")

    def __init__(self, message=TEXT):
        super().__init__(message)


class ValuesTooLargeError(InvalidArgumentError):
    """With normalize=False, the cube's values are too large for the
    distance sums (the engine's range status).

    Attributes
    ----------
    largest : float
        The largest magnitude of the values inside the mask.
    bands : int
        The cube's band count.
    """

    def __init__(self, largest, bands):
        super().__init__(f"With normalize=False the cube's values are too large for the distance sums (largest "
                         f"magnitude {largest:.6g} over {bands} bands): use normalize=True, or scale the cube down.")
        self.largest = float(largest)
        self.bands = int(bands)

    def __reduce__(self):  # pickled with its values (Dask sends a task's errors to the client)
        return type(self), (self.largest, self.bands)


class ValuesTooSmallError(InvalidArgumentError):
    """With normalize=False, the cube's values are too small for the
    spectral angle ('sam', 'sidtan'): every product of two values rounds
    to 0 (the engine's underflow status). The message is the engine's."""


class OutOfMemoryError(TavlinError, MemoryError):
    """The engine's scratch memory could not be allocated.

    Attributes
    ----------
    bytes : int or None
        The size of the block asked for, None when not known (a size
        beyond any memory, or an allocation of the C++ library's own).
    """

    def __init__(self, message, bytes=None):
        super().__init__(message)
        self.bytes = None if bytes is None else int(bytes)

    def __reduce__(self):
        return type(self), (self.args[0], self.bytes)


class EngineError(TavlinError, RuntimeError):
    """A check of the engine's own results failed: a fault in tavlin, not in
    the call's arguments."""


class TileReadError(TavlinError, OSError):
    """A window of the scene (or of its mask) that could not be read; the
    message names the file and the window."""


class BandAxisWarning(UserWarning):
    """A numpy cube whose first axis looks like its bands (bands x rows x
    cols, as rasterio reads) while the bands were taken from its last axis;
    passing band_axis= says which axis holds them and silences it."""
