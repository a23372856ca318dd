"""The command's quick look as a picture: the false-colour composite of a
scene at a size fit to look at, its superpixels' boundaries drawn two
pixels wide at that size.

A scene whose long side is at most the size asked for is enlarged by the
smallest whole factor that makes its long side at least that size, each
pixel a square block; a larger one is reduced to that size on its long
side, each picture pixel the mean colour of the scene pixels inside it
covers (those with data), so that no noise or fine pattern aliases into
it. Each picture pixel's label is the one of the scene pixel under its
centre (nearest neighbour), so that the labels stay labels and every
superpixel the picture still shows keeps its boundary. The boundaries are
found on the picture's own labels: a picture pixel lies on one when a
neighbour to its left, right, top or bottom has another label, so that each
boundary is a line of a pixel on either side of it."""

import numpy as np

from ._pictures import PALETTE, _stretched

# The percentiles of a band mapped to black and to full colour.
STRETCH = (2, 98)


def picture_size(rows, cols, size):
    """The picture's rows and cols for a scene of rows x cols and a long
    side of size: a whole multiple of the scene at least size on its long
    side, else the scene reduced to size on its long side (the short side
    rounded, halves up, at least 1)."""
    longest = max(rows, cols, 1)
    if longest <= size:
        factor = -(-size // longest)
        return rows * factor, cols * factor
    return (max(1, (2 * rows * size + longest) // (2 * longest)),
            max(1, (2 * cols * size + longest) // (2 * longest)))


def nearest(count, shown):
    """For each of shown picture pixels along a side of count scene pixels,
    the 0-based scene pixel under its centre: (2 i + 1) count // (2 shown),
    i // factor for a whole enlargement."""
    return (2 * np.arange(shown, dtype=np.int64) + 1) * count // (2 * shown)


def wide_boundaries(labels):
    """The pixels of a label map with a neighbour (left, right, top or
    bottom) of another label: each boundary two pixels wide."""
    edge = np.zeros(labels.shape, dtype=bool)
    across = labels[:, 1:] != labels[:, :-1]
    edge[:, 1:] |= across
    edge[:, :-1] |= across
    down = labels[1:, :] != labels[:-1, :]
    edge[1:, :] |= down
    edge[:-1, :] |= down
    return edge


def boundary_colour(values):
    """The palette colour farthest on average from the picture's values on
    the boundaries (n x 3 in [0, 1]); the first one when there are none."""
    if values.shape[0] == 0:
        return PALETTE[0]
    spreads = [float(np.mean(np.sqrt(np.sum((values - np.asarray(colour)) ** 2, axis=1)))) for colour in PALETTE]
    return PALETTE[int(np.argmax(spreads))]


def _axis(count, shown):
    """For one side of count scene pixels shown as shown picture pixels:
    where each block of scene pixels a colour is taken from starts, the
    scene pixel under each block's centre (its label), and for each picture
    pixel its block. Enlarged, a block is a pixel spread over whole
    picture pixels; reduced, a picture pixel covers a block of one or more
    scene pixels."""
    if shown >= count:
        return np.arange(count), np.arange(count), nearest(count, shown)
    return np.arange(shown, dtype=np.int64) * count // shown, nearest(count, shown), np.arange(shown)


def quicklook_picture(cube, labels, bands, size):
    """The quick look of a scene as rows x cols x 3 uint8: bands (three
    0-based band indices, red, green, blue) of cube (indexed as
    cube[:, :, [bands]], so that a reader of whole bands serves) at the
    picture's size, each block's colour the mean over its pixels inside
    (labels not 0), each band stretched over the blocks shown inside (those
    outside are black), and the boundaries of labels drawn over it in one
    colour of PALETTE, the one farthest from the colours under them. The
    outline of the data is drawn with them."""
    rows, cols = labels.shape
    shown_rows, shown_cols = picture_size(rows, cols, size)
    row_starts, row_picks, to_rows = _axis(rows, shown_rows)
    col_starts, col_picks, to_cols = _axis(cols, shown_cols)
    values = np.asarray(cube[:, :, list(bands)])
    inside = labels != 0
    if len(row_starts) == rows and len(col_starts) == cols:  # no block holds more than a pixel
        composite = values.astype(np.float64)
    else:
        kept = np.where(inside[:, :, None], values, 0)
        sums = np.add.reduceat(np.add.reduceat(kept, row_starts, axis=0, dtype=np.float64), col_starts, axis=1)
        counts = np.add.reduceat(np.add.reduceat(inside, row_starts, axis=0, dtype=np.int64), col_starts, axis=1)
        with np.errstate(invalid="ignore", divide="ignore"):
            composite = sums / counts[:, :, None]
    block_labels = labels[np.ix_(row_picks, col_picks)]
    composite[block_labels == 0] = np.nan
    stretched = np.stack([_stretched(composite[:, :, b], *STRETCH) for b in range(3)], axis=2)
    colours = np.clip(np.rint(stretched * 255.0), 0, 255).astype(np.uint8)
    spread = np.ix_(to_rows, to_cols)
    picture = colours[spread]
    edge = wide_boundaries(block_labels[spread])
    colour = boundary_colour(picture[edge].astype(np.float64) / 255.0)
    picture[edge] = np.rint(np.asarray(colour) * 255.0).astype(np.uint8)
    return picture
