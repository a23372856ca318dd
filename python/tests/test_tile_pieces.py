"""The connectivity pass of a tiled scene through the extension: every tile's
table of pieces, the merge, each core relabelled, against the pass over the
whole map (and against tavlin.superpixels itself), bit for bit."""

import math

import numpy as np
import pytest

import tavlin
from tavlin import _tavlin
from tavlin import _tiles_merge


def random_clusters(rng, rows, cols):
    """Cluster labels -1 .. values - 2 in blobs of many sizes: each pixel
    copies the one above or to the left often, else takes a random value."""
    values = int(rng.integers(1, 7))
    keep = rng.uniform(0.0, 0.9)
    cluster = np.empty((rows, cols), dtype=np.int64)
    draws = rng.uniform(size=(rows, cols))
    fresh = rng.integers(-1, values - 1, size=(rows, cols))
    for c in range(cols):
        for r in range(rows):
            if draws[r, c] < keep / 2 and r > 0:
                cluster[r, c] = cluster[r - 1, c]
            elif draws[r, c] < keep and c > 0:
                cluster[r, c] = cluster[r, c - 1]
            else:
                cluster[r, c] = fresh[r, c]
    return cluster


def rotated_swath(rows, cols, angle, half_width, centre):
    r, c = np.mgrid[0:rows, 0:cols]
    across = math.cos(angle) * (r - centre[0]) - math.sin(angle) * (c - centre[1])
    return np.abs(across) <= half_width


def random_mask(rng, rows, cols):
    style = int(rng.integers(0, 6))
    if style <= 1:
        return None
    if style == 2:
        return rng.uniform(size=(rows, cols)) >= rng.uniform(0.0, 0.4)
    if style == 3:
        return rotated_swath(rows, cols, rng.uniform(0.0, math.pi), 0.5 + rng.uniform() * max(rows, cols) / 3,
                             (rng.uniform() * rows, rng.uniform() * cols))
    if style == 4:
        return np.ones((rows, cols), dtype=bool)
    return np.zeros((rows, cols), dtype=bool)


def random_cuts(rng, length):
    """Cuts of an axis: one band, one band a pixel, or random cuts."""
    style = int(rng.integers(0, 5))
    if style == 0:
        inner = []
    elif style == 1:
        inner = list(range(1, length))
    else:
        chance = 0.5 if style == 2 else 1.0 / int(rng.integers(2, 9))
        inner = [i for i in range(1, length) if rng.uniform() < chance]
    return [0] + inner + [length]


def tiled_pass(cluster, mask, seed_count, row_cuts, col_cuts, rng=None):
    """The tiled pass: a table a core, the merge (tables in shuffled order
    when rng is given), each core relabelled into the scene's map."""
    rows, cols = cluster.shape
    tiles = []
    for i in range(len(row_cuts) - 1):
        for j in range(len(col_cuts) - 1):
            r0, r1, c0, c1 = row_cuts[i], row_cuts[i + 1], col_cuts[j], col_cuts[j + 1]
            core_mask = None if mask is None else mask[r0:r1, c0:c1]
            table = _tiles_merge.tile_pieces(cluster[r0:r1, c0:c1], r0, c0, rows, cols, core_mask)
            tiles.append(table)
    if rng is not None:
        tiles = [tiles[k] for k in rng.permutation(len(tiles))]
    finals, label_count, inside = _tiles_merge.merge_pieces([_tiles_merge.table_for_merge(t) for t in tiles],
                                                            rows, cols, seed_count)
    labels = np.full((rows, cols), -7, dtype=np.int64)
    for table, final in zip(tiles, finals):
        r0, c0 = table["core_row0"], table["core_col0"]
        labels[r0:r0 + table["core_rows"], c0:c0 + table["core_cols"]] = _tiles_merge.relabel(table["piece"], final)
    expected_inside = rows * cols if mask is None else int(np.count_nonzero(mask))
    assert inside == expected_inside
    return labels, label_count


def random_seed_count(rng, inside):
    choice = int(rng.integers(0, 4))
    if choice == 0:
        return int(rng.integers(1, 4))
    if choice == 1:
        return max(1, inside // int(rng.integers(4, 13)))
    if choice == 2:
        return max(1, inside // int(rng.integers(12, 61)))
    return int(rng.integers(1, max(1, inside) + 1))


def test_random_tilings_give_the_whole_pass():
    rng = np.random.default_rng(28)
    tilings = 0
    for _ in range(60):
        shape = int(rng.integers(0, 8))
        rows = 1 if shape == 0 else int(rng.integers(1, 26))
        cols = 1 if shape == 1 else int(rng.integers(1, 26))
        cluster = random_clusters(rng, rows, cols)
        mask = random_mask(rng, rows, cols)
        if mask is not None:
            # The clustering leaves -1 outside the mask; the pass reads nothing there.
            cluster[~mask] = rng.integers(-1, 3, size=int(np.count_nonzero(~mask)))
        inside = rows * cols if mask is None else int(np.count_nonzero(mask))
        seed_count = random_seed_count(rng, inside)
        whole, whole_count = _tavlin._whole_map_connectivity(cluster, seed_count, mask)
        for _ in range(2):
            row_cuts = random_cuts(rng, rows)
            col_cuts = random_cuts(rng, cols)
            labels, label_count = tiled_pass(cluster, mask, seed_count, row_cuts, col_cuts, rng)
            where = f"{rows} x {cols}, n {seed_count}, cuts {row_cuts} {col_cuts}"
            np.testing.assert_array_equal(labels, whole, err_msg=where)
            assert label_count == whole_count, where
            tilings += 1
    assert tilings == 120


@pytest.mark.parametrize("distance", ["sam", "euclidean", "sid", "sidtan"])
@pytest.mark.parametrize("masking", ["none", "swath", "nodata"])
def test_tiled_pass_gives_superpixels_labels(distance, masking):
    """tavlin.superpixels' clustering (the connectivity pass off) passed in
    tiles gives its labels and count with the pass on."""
    rng = np.random.default_rng(len(distance) * 7 + len(masking))
    rows, cols, bands = 37, 52, 6
    cube = rng.uniform(0.1, 1.0, size=(rows, cols, bands)).round(1)  # coarse values: exact ties, fragments
    options = {"distance": distance, "return_info": True}
    mask = None
    if masking == "swath":
        mask = rotated_swath(rows, cols, 0.6, 11.0, (rows / 2, cols / 2))
        options["mask"] = mask
    elif masking == "nodata":
        mask = rng.uniform(size=(rows, cols)) > 0.15
        cube[~mask] = -9999.0
        options["nodata"] = -9999.0
    clustered, off = tavlin.superpixels(cube, 60, connectivity=False, **options)
    connected, on = tavlin.superpixels(cube, 60, connectivity=True, **options)
    cluster = clustered - 1  # 0-based; -1 never claimed or outside the mask
    for _ in range(3):
        labels, label_count = tiled_pass(cluster, mask, off.count, random_cuts(rng, rows), random_cuts(rng, cols),
                                         rng)
        np.testing.assert_array_equal(labels + 1, connected)
        assert label_count == on.count


def test_whole_image_fallback_gives_superpixels_seed():
    """A count the step grid places no seed for: one superpixel of the
    pixels inside, its seed at their centre, from the tiles' sums."""
    rng = np.random.default_rng(5)
    rows, cols = 5, 61
    cube = rng.uniform(0.1, 1.0, size=(rows, cols, 3))
    for mask in (None, rotated_swath(rows, cols, 1.2, 3.0, (2.0, 30.0))):
        labels, info = tavlin.superpixels(cube, 1, return_info=True, mask=mask, grid="step")
        sums = []
        if mask is not None:
            for c0, c1 in ((0, 20), (20, 21), (21, 61)):
                for r0, r1 in ((0, 3), (3, 5)):
                    sums.append(_tiles_merge.inside_sums(mask[r0:r1, c0:c1], r0, c0))
        count, seed_row, seed_col = _tiles_merge.whole_image_fallback(sums, rows, cols, mask is not None)
        assert count == info.count == 1
        assert np.array_equal(labels, np.ones((rows, cols)) if mask is None else mask.astype(np.int64))
        assert seed_row == info.seeds[0, 0] and seed_col == info.seeds[0, 1]


def test_table_of_a_core():
    """One core's table: pieces in raster order of first pixels (cols outer),
    64-bit raster indices of a scene beyond 2**31 pixels, neighbours in the
    order row - 1, col - 1, row + 1, col + 1."""
    scene_rows, scene_cols = 2**33, 2**20
    cluster = np.array([[5, 6, 5], [7, 5, 5]])
    r0, c0 = scene_rows - 2, 12345
    table = _tavlin._connectivity_pieces(cluster, r0, c0, scene_rows, scene_cols)
    np.testing.assert_array_equal(table["piece"], [[0, 2, 3], [1, 3, 3]])
    base = c0 * scene_rows
    np.testing.assert_array_equal(table["first"], [base + r0, base + r0 + 1, base + scene_rows + r0,
                                                   base + scene_rows + r0 + 1])
    np.testing.assert_array_equal(table["size"], [1, 1, 1, 3])
    np.testing.assert_array_equal(table["label"], [5, 7, 6, 5])
    p = int(table["first"][1])
    np.testing.assert_array_equal(table["neighbours"][1], [p - 1, p - scene_rows, -1, p + scene_rows])
    np.testing.assert_array_equal(table["neighbour_piece"][1], [0, -2, -1, 3])
    np.testing.assert_array_equal(table["first_row"], [0, 2, 3])
    np.testing.assert_array_equal(table["last_col"], [3, 3])
    assert table["piece"].dtype == np.int32 and table["first"].dtype == np.int64


@pytest.mark.parametrize("call, error, text", [
    (lambda: _tavlin._connectivity_pieces(np.zeros((2, 2)), 0, 0, 2, 2), TypeError, "integer"),
    (lambda: _tavlin._connectivity_pieces(np.zeros(4, dtype=np.int64), 0, 0, 2, 2), ValueError, "rows, cols"),
    (lambda: _tavlin._connectivity_pieces(np.zeros((2, 2), dtype=np.int64), 1, 0, 2, 2), ValueError, "inside"),
    (lambda: _tavlin._connectivity_pieces(np.zeros((2, 2), dtype=np.int64), 0, 0, 2, 2, np.ones((2, 3), bool)),
     ValueError, "mask"),
    (lambda: _tavlin._whole_map_connectivity(np.full((2, 2), 2**40), 1), ValueError, "32-bit"),
    (lambda: _tavlin._whole_map_connectivity(np.zeros((2, 2), dtype=np.int64), 0), ValueError, "seed count"),
])
def test_bad_maps_are_refused(call, error, text):
    with pytest.raises(error, match=text):
        call()


def merge_tables(cluster, row_cuts, col_cuts):
    rows, cols = cluster.shape
    return [_tiles_merge.table_for_merge(_tavlin._connectivity_pieces(
        cluster[r0:r1, c0:c1], r0, c0, rows, cols))
        for r0, r1 in zip(row_cuts, row_cuts[1:]) for c0, c1 in zip(col_cuts, col_cuts[1:])]


def test_bad_tables_are_refused():
    cluster = random_clusters(np.random.default_rng(3), 6, 8)
    tables = merge_tables(cluster, [0, 2, 6], [0, 3, 8])
    assert _tavlin._merge_pieces(tables, 6, 8, 3)["label_count"] >= 1
    with pytest.raises(ValueError, match="each cell one tile"):
        _tavlin._merge_pieces(tables[:-1], 6, 8, 3)
    with pytest.raises(ValueError, match="inside its scene"):
        _tavlin._merge_pieces(tables, 6, 7, 3)
    spoilt = [dict(t) for t in tables]
    spoilt[1]["first_row"] = spoilt[1]["first_row"][:-1]
    with pytest.raises(ValueError, match="edges"):
        _tavlin._merge_pieces(spoilt, 6, 8, 3)
    spoilt = [dict(t) for t in tables]
    del spoilt[2]["label"]
    with pytest.raises(ValueError, match="lacks 'label'"):
        _tavlin._merge_pieces(spoilt, 6, 8, 3)
    spoilt = [dict(t) for t in tables]
    spoilt[0]["size"] = spoilt[0]["size"].astype(float)
    with pytest.raises(TypeError, match="'size'"):
        _tavlin._merge_pieces(spoilt, 6, 8, 3)
    # Cores of a T-junction: no grid.
    rows, cols = cluster.shape
    t_junction = merge_tables(cluster[:, :4], [0, 6], [0, 4])
    for r0, r1 in ((0, 3), (3, 6)):
        t_junction += [_tiles_merge.table_for_merge(_tavlin._connectivity_pieces(
            cluster[r0:r1, 4:], r0, 4, rows, cols))]
    with pytest.raises(ValueError, match="grid"):
        _tavlin._merge_pieces(t_junction, 6, 8, 3)
