"""The command's quick look as a picture: the false-colour composite of a
scene at a size fit to look at, its superpixels' boundaries drawn two
pixels wide at that size.

A scene whose long side is at most the size asked for is enlarged by the
smallest whole factor that makes its long side at least that size, each
pixel a square block; a larger one is reduced to that size on its long
side. Both take each picture pixel's colour and label from the scene pixel
under its centre (nearest neighbour), so that the labels stay labels and
every superpixel the picture still shows keeps its boundary. The
boundaries are found on the picture's own labels: a picture pixel lies on
one when a neighbour to its left, right, top or bottom has another label,
so that each boundary is a line of a pixel on either side of it."""

import numpy as np

from ._pictures import PALETTE, _stretched

# The percentiles of a band mapped to black and to full colour.
STRETCH = (2, 98)


def picture_size(rows, cols, size):
    """The picture's rows and cols for a scene of rows x cols and a long
    side of size: a whole multiple of the scene at least size on its long
    side, else the scene reduced to size on its long side (the short side
    rounded, halves up, at least 1)."""
    longest = max(rows, cols)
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


def quicklook_picture(cube, labels, bands, size):
    """The quick look of a scene as rows x cols x 3 uint8: bands (three
    0-based band indices, red, green, blue) of cube (indexed as
    cube[:, :, [bands]], so that a reader of whole bands serves) at the
    picture's size, each band stretched over the scene pixels the picture
    shows that lie inside (labels not 0; those outside are black), and the
    boundaries of labels drawn over it in one colour of PALETTE, the one
    farthest from the colours under them. The outline of the data is drawn
    with them."""
    rows, cols = labels.shape
    shown_rows, shown_cols = picture_size(rows, cols, size)
    from_rows, to_rows = np.unique(nearest(rows, shown_rows), return_inverse=True)
    from_cols, to_cols = np.unique(nearest(cols, shown_cols), return_inverse=True)
    picked = np.ix_(from_rows, from_cols)
    composite = np.asarray(cube[:, :, list(bands)])[picked].astype(np.float64)  # the pixels shown alone as doubles
    inside = labels[picked]
    composite[inside == 0] = np.nan
    stretched = np.stack([_stretched(composite[:, :, b], *STRETCH) for b in range(3)], axis=2)
    colours = np.clip(np.rint(stretched * 255.0), 0, 255).astype(np.uint8)
    spread = np.ix_(to_rows, to_cols)
    picture = colours[spread]
    edge = wide_boundaries(inside[spread])
    colour = boundary_colour(picture[edge].astype(np.float64) / 255.0)
    picture[edge] = np.rint(np.asarray(colour) * 255.0).astype(np.uint8)
    return picture
