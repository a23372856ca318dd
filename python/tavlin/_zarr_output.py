"""superpixels_tiled's labels written to a Zarr array (out= ending .zarr).

The client makes the array under a temporary name beside out, with one
chunk a tile: each task writes its core, which is whole chunks of its own
(the cores lie on the tile grid), so no two tasks ever write one chunk and
the writes need no lock. The store is renamed to out once every tile is in;
a failed call leaves none. The array says what made it (the attributes of
tavlin._xarray.provenance) and its dimensions as xarray reads them (y, x).
"""

import os
import shutil
import uuid

import numpy as np

from ._errors import InvalidArgumentError
from ._raster_read import ZARR_METADATA, require


def is_zarr_path(path):
    return str(path).lower().rstrip("/" + os.sep).endswith(".zarr")


def _is_store(path):
    return any(os.path.exists(os.path.join(path, name)) for name in ZARR_METADATA)


class ZarrTarget:
    """What a write task gets: the array's path (small, for the graph)."""

    __slots__ = ("path",)

    def __init__(self, path):
        self.path = path

    def __repr__(self):
        return f"<zarr {self.path}>"

    def write(self, labels, box):
        zarr = require("zarr")
        row0, row1, col0, col1 = box
        zarr.open_array(self.path, mode="r+")[row0:row1, col0:col1] = np.asarray(labels, dtype=np.int64)
        return (row1 - row0) * (col1 - col0)


class ZarrOutput:
    """The labels' Zarr array, made under a temporary name and renamed to
    path when complete (an existing store at path replaced only then)."""

    def __init__(self, path, rows, cols, tile):
        require("zarr")
        path = path.rstrip("/" + os.sep) or path
        if not is_zarr_path(path):
            raise InvalidArgumentError(f"out must be the path of a .npy file or of a Zarr store (ending .zarr): {path}")
        folder, name = os.path.split(os.path.abspath(path))
        if not os.path.isdir(folder):
            raise FileNotFoundError(f"out: the folder {folder} does not exist")
        if os.path.exists(path) and not (os.path.isdir(path) and _is_store(path)):
            raise InvalidArgumentError(f"out names {path}, which is no Zarr store: the labels would replace it; "
                                       "choose another path for out.")
        self.path = path
        self.partial = os.path.join(folder, f".{name}.{uuid.uuid4().hex}.partial")
        self.made = False
        self.rows, self.cols, self.tile = rows, cols, tile

    def create(self):
        zarr = require("zarr")
        chunks = (max(1, min(self.tile[0], self.rows)), max(1, min(self.tile[1], self.cols)))
        array = zarr.open_array(self.partial, mode="w-", shape=(self.rows, self.cols), chunks=chunks, dtype="<i8",
                                fill_value=0)
        array.attrs["_ARRAY_DIMENSIONS"] = ["y", "x"]
        self.made = True
        self.task_target = ZarrTarget(self.partial)

    def describe(self, attributes):
        """Attributes of the complete array (what made it)."""
        zarr = require("zarr")
        zarr.open_array(self.path, mode="r+").attrs.update(attributes)

    def discard(self):
        if self.made:
            shutil.rmtree(self.partial, ignore_errors=True)
            self.made = False

    def commit(self):
        old = None
        if os.path.exists(self.path):
            old = self.partial + ".old"
            os.replace(self.path, old)
        try:
            os.replace(self.partial, self.path)
        except BaseException:
            if old is not None:
                os.replace(old, self.path)
            raise
        self.made = False
        if old is not None:
            shutil.rmtree(old, ignore_errors=True)

    def opened(self):
        """The labels, read-only."""
        return require("zarr").open_array(self.path, mode="r")
