"""The compiled window call of the tiled segmentation: a scene cut into
tiles, each clustered in its window of core and halo with the scene's plan,
gives the cluster labels and seeds of one tavlin.superpixels call on the
whole scene (connectivity off), on the count grid and the step grid, for cubes of every integer and float type
with a no-data fill, read in place through strided views."""

import numpy as np
import pytest

import tavlin
from tavlin import _tavlin
from conftest import shaded_cube


def tiled_clusters(cube, count, kind, cuts, mask=None, nodata=None, normalize=True, grid="count"):
    """Grid numbers of every pixel's seed (-1 unclaimed) and the final seed
    positions by grid number, tile by tile, each tile rerun with a doubled
    drift cap until its check passes; and the plan and the caps used."""
    rows, cols, bands = cube.shape
    row_cuts, col_cuts = cuts
    scans = [_tavlin._scan_tile(cube[r0:r1, c0:c1], None if mask is None else mask[r0:r1, c0:c1], nodata)
             for r0, r1 in zip(row_cuts[:-1], row_cuts[1:]) for c0, c1 in zip(col_cuts[:-1], col_cuts[1:])]
    assert all(scan["finite"] for scan in scans)
    largest = max(scan["largest"] for scan in scans)
    inside = sum(scan["inside"] for scan in scans)
    plan = _tavlin._scene_plan(rows, cols, bands, count, kind, None, normalize, True, largest, inside,
                               count_grid=grid == "count")
    # The fitted weight, from the cores' counts (each core's window one
    # pixel longer each way), added in an order of their own.
    parts = []
    for r0, r1 in zip(row_cuts[:-1], row_cuts[1:]):
        for c0, c1 in zip(col_cuts[:-1], col_cuts[1:]):
            w1, v1 = min(rows, r1 + 1), min(cols, c1 + 1)
            part = None if mask is None else mask[r0:w1, c0:v1]
            parts.append(_tavlin._window_weight_counts(cube[r0:w1, c0:v1], r0, c0, r0, r1, c0, c1, plan, part,
                                                       nodata=nodata))
    counts = np.sum(parts[::-1], axis=0)
    plan = _tavlin._scene_plan(rows, cols, bands, count, kind, _tavlin._fitted_weight(plan, counts), normalize, True,
                               largest, inside, count_grid=grid == "count")
    S = plan["grid_step"]
    clusters = np.full((rows, cols), -2, np.int64)
    seeds, caps = {}, []
    for r0, r1 in zip(row_cuts[:-1], row_cuts[1:]):
        for c0, c1 in zip(col_cuts[:-1], col_cuts[1:]):
            cap = max(1, S // 2)
            while True:
                halo = _tavlin._halo(S, cap)
                w0, w1 = max(0, r0 - halo), min(rows, r1 + halo)
                v0, v1 = max(0, c0 - halo), min(cols, c1 + halo)
                part = None if mask is None else mask[w0:w1, v0:v1]
                out = _tavlin._segment_window(cube[w0:w1, v0:v1], w0, v0, rows, cols, r0, r1, c0, c1, plan, part,
                                              cap, 2, nodata=nodata)
                if out["drift_ok"]:
                    break
                assert not out["window_short"] and out["failed_iteration"] >= 1
                cap *= 2
            caps.append(cap)
            clusters[r0:r1, c0:c1] = out["cluster"]
            seeds.update(zip(out["seeds"].tolist(), zip(out["seed_row"].tolist(), out["seed_col"].tolist())))
    return clusters, seeds, plan, caps


# (dtype, factor, fill, order, kind): the windows read in place in their own
# type (C order, bands next to each other), from one copy in their own type
# (Fortran order, band planes), or converted (the 64-bit integers).
WINDOW_TYPES = [
    (np.int16, 1000, -999, "F", 1),
    (np.int16, 1000, -999, "F", 3),
    (np.int16, 20000, -999, "C", 2),
    (np.uint8, 200, 255, "C", 4),
    (np.int8, 100, -128, "F", 2),
    (np.uint16, 50000, 65535, "C", 3),
    (np.int32, 10**6, -999, "C", 4),
    (np.uint32, 3 * 10**9, 0, "F", 1),
    (np.int64, 10**12, -999, "C", 2),
    (np.uint64, 10**12, 0, "C", 3),
    (np.float32, 1.5, -999, "C", 1),
    (np.float64, 1.5, -999, "C", 4),
    (np.float64, 1.5, -999, "F", 3),
]


@pytest.mark.parametrize("dtype, factor, fill, order, kind", WINDOW_TYPES)
def test_tiles_give_the_whole_scenes_clusters(dtype, factor, fill, order, kind):
    rows, cols, bands = 150, 130, 3
    scaled = shaded_cube(rows, cols, bands, seed=11, blocks=12) * factor
    values = scaled if np.dtype(dtype).kind == "f" else np.round(scaled)
    cube = np.array(values.astype(dtype), order=order)
    cube[:20, :30] = fill  # a no-data corner
    mask = np.ones((rows, cols), bool)
    mask[100:, 90:] = False
    for grid in ("count", "step"):
        labels, info = tavlin.superpixels(cube, 2400, distance=kind, connectivity=False, return_info=True, mask=mask,
                                          nodata=fill, grid=grid)
        clusters, seeds, plan, caps = tiled_clusters(cube, 2400, kind, ([0, 47, 102, rows], [0, 71, cols]),
                                                     mask=mask, nodata=fill, grid=grid)
        assert plan["scale"] == info.scale and plan["weight"] == info.spatial_weight
        inside = mask & ~np.all(cube == fill, axis=2)
        assert plan["inside"] == inside.sum() and plan["largest"] == np.abs(cube[inside].astype(np.float64)).max()
        kept = np.flatnonzero(inside[plan["seed_rows"], plan["seed_cols"]])
        assert len(kept) == info.count, grid
        expected = np.where(labels > 0, kept[np.maximum(labels.astype(np.int64) - 1, 0)], -1)
        assert np.array_equal(clusters, expected), grid
        assert sorted(seeds) == kept.tolist()
        assert np.array_equal(np.array([seeds[k] for k in kept.tolist()]), info.seeds)


def test_the_plan_and_window_call_refuse_what_they_cannot_use():
    plan = _tavlin._scene_plan(40, 30, 2, 50, 1, None, True, True, 1.0, 1200)
    assert plan["grid_shape"][0] * plan["grid_shape"][1] == len(plan["seed_rows"])
    assert not plan["fallback"]
    bare = _tavlin._scene_plan(40, 30, 2, 50, 1, None, True, True, 1.0, 1200, seeds=False)
    assert "seed_rows" not in bare and bare["grid_shape"] == plan["grid_shape"]
    assert _tavlin._scene_plan(40, 30, 2, 1, 1, None, True, True, 1.0, 1200)["fallback"]
    cube = np.ones((40, 30, 2))
    with pytest.raises(ValueError, match="inside the scene"):
        _tavlin._segment_window(cube, 5, 0, 40, 30, 5, 10, 0, 10, bare, None, 2, 1)
    with pytest.raises(ValueError, match="the plan's"):
        _tavlin._segment_window(cube, 0, 0, 41, 30, 0, 10, 0, 10, plan, None, 2, 1)
    with pytest.raises(ValueError, match="rows x cols"):
        _tavlin._segment_window(cube, 0, 0, 40, 30, 0, 10, 0, 10, plan, np.ones((30, 40), bool), 2, 1)
    with pytest.raises(ValueError, match="largest"):
        _tavlin._segment_window(cube * 2, 0, 0, 40, 30, 0, 10, 0, 10, plan, None, 2, 1)
    with pytest.raises(ValueError):
        _tavlin._halo(0, 1)
    holed = cube.copy()
    holed[3, 4, 1] = np.nan
    assert not _tavlin._scan_tile(holed)["finite"]
    outside = np.ones((40, 30), bool)
    outside[3, 4] = False
    assert _tavlin._scan_tile(holed, outside) == {"finite": True, "largest": 1.0, "inside": 1199}
