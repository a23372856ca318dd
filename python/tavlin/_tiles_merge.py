"""The connectivity pass of a scene cut into tiles, the client's half.

Each tile's core gives a table of its pieces (``_tavlin._connectivity_pieces``:
the 4-connected sets of equal cluster labels inside the core, numbered in
raster order of their first pixels); ``_tavlin._merge_pieces`` joins the
pieces of a grid of cores across their edges and numbers the segments as
the pass over the whole scene does, giving the final label of every piece.
What is left here is numpy on the tables: the labels of a core from its
piece map, and the whole-image fallback of a scene whose seed grid places
no seed. Raster index of scene pixel (row, col): ``col * scene_rows + row``.
"""

import numpy as np

from . import _tavlin

# The largest integer a double holds exactly together with every integer
# below it: sums of pixel positions up to it are exact in any order.
_EXACT_SUM_LIMIT = 2**53

# What a table needs on its way to the merge (the piece map stays with its
# tile, for relabel()).
TABLE_KEYS = ("core_row0", "core_col0", "core_rows", "core_cols", "first", "size", "label", "neighbour_piece",
              "first_row", "last_row", "first_col", "last_col")


def tile_pieces(cluster, core_row0, core_col0, scene_rows, scene_cols, mask=None):
    """The table of one core's pieces (see ``_tavlin._connectivity_pieces``)."""
    return _tavlin._connectivity_pieces(cluster, core_row0, core_col0, scene_rows, scene_cols, mask)


def table_for_merge(table):
    """The part of a tile's table the merge reads: no piece map, no
    neighbours' raster indices (the merge finds them from the first pixels)."""
    return {key: table[key] for key in TABLE_KEYS}


def merge_pieces(tables, scene_rows, scene_cols, seed_count):
    """The final label of every piece of every table and the label count L.

    tables: one table a tile of a grid of cores, in any order; seed_count:
    the seeds the clustering ran with (after seeds outside the mask were
    dropped). Returns (labels, L, inside): labels[i] an int64 array of the
    final label (0-based) of each piece of tables[i]; inside the pixels
    inside the mask.
    """
    merged = _tavlin._merge_pieces(list(tables), int(scene_rows), int(scene_cols), int(seed_count))
    return merged["labels"], int(merged["label_count"]), int(merged["inside"])


def relabel(piece, final_labels):
    """A core's 0-based final labels from its piece map (-1 outside the
    mask) and its pieces' final labels: int64, -1 outside the mask."""
    final_labels = np.asarray(final_labels, dtype=np.int64)
    with_outside = np.append(final_labels, np.int64(-1))
    return with_outside[np.asarray(piece)]


def inside_sums(mask, core_row0, core_col0):
    """The pixels inside a core's mask (True inside) and the sums of their
    scene rows and of their scene cols, as Python integers."""
    mask = np.asarray(mask, dtype=bool)
    per_row = mask.sum(axis=1, dtype=np.int64)
    per_col = mask.sum(axis=0, dtype=np.int64)
    count = int(per_row.sum())
    row_sum = count * int(core_row0) + int(np.dot(per_row, np.arange(mask.shape[0], dtype=np.int64)))
    col_sum = count * int(core_col0) + int(np.dot(per_col, np.arange(mask.shape[1], dtype=np.int64)))
    return count, row_sum, col_sum


def whole_image_fallback(sums, scene_rows, scene_cols, masked):
    """The one superpixel of a scene whose seed grid placed no seed: every
    pixel inside the mask labelled 0 (the front end's label 1), its seed at
    their centre.

    sums: inside_sums() of every tile's core (not read without a mask);
    masked: whether the scene has a mask (or no-data value) at all. Returns
    (label_count, seed_row, seed_col): label_count 1, or 0 when no pixel is
    inside (seed None). The centre is the engine's raster-order sums of the
    rows and cols inside divided once by their count; the sums are exact in
    any order, and so the bits the engine's, while they stay below 2**53
    (fewer than about 2**53 / max(rows, cols) pixels inside); above, this
    raises OverflowError.
    """
    if not masked:
        if scene_rows * scene_cols == 0:
            return 0, None, None
        return 1, (float(scene_rows) - 1.0) / 2.0, (float(scene_cols) - 1.0) / 2.0
    count = sum(int(s[0]) for s in sums)
    row_sum = sum(int(s[1]) for s in sums)
    col_sum = sum(int(s[2]) for s in sums)
    if count == 0:
        return 0, None, None
    if row_sum >= _EXACT_SUM_LIMIT or col_sum >= _EXACT_SUM_LIMIT:
        raise OverflowError("The sums of the pixel positions inside the mask exceed 2**53: the engine's "
                            "raster-order double sums of them are not reproduced from tile sums.")
    return 1, float(row_sum) / float(count), float(col_sum) / float(count)
