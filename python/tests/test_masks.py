"""tavlin.superpixels with mask= and nodata=: a rotated scene in its fill
border segmented only where it has data, values outside never read, an
all-true mask the same bits as none, the rules' errors, and the same bits as
the M front end."""

import numpy as np
import pytest

import tavlin
from conftest import engine_order, same_result, shaded_cube


def rotated_scene(fill, rows=96, cols=110, bands=24, dtype=np.float64):
    """A rotated rectangle of data in a rows x cols grid, fill around it;
    returns the cube and the mask of the data."""
    cube = shaded_cube(rows, cols, bands, seed=3).astype(dtype)
    r, c = np.meshgrid(np.arange(rows) + 1.0, np.arange(cols) + 1.0, indexing="ij")
    u = (r - rows / 2) * np.cos(np.pi / 6) + (c - cols / 2) * np.sin(np.pi / 6)
    v = -(r - rows / 2) * np.sin(np.pi / 6) + (c - cols / 2) * np.cos(np.pi / 6)
    inside = (np.abs(u) < 34) & (np.abs(v) < 40)
    cube[~inside] = fill
    return cube, inside


def run(cube, K, **options):
    return tavlin.superpixels(cube, K, return_info=True, **options)


@pytest.mark.parametrize("distance", ["sam", "sid", "euclidean", "sidtan"])
def test_fill_border_gets_no_label_and_the_count_is_for_the_inside(distance):
    cube, inside = rotated_scene(0.0)
    assert (~inside).mean() > 0.4
    labels, info = run(cube, 60, distance=distance, mask=inside)
    assert np.all(labels[~inside] == 0)
    assert np.array_equal(np.unique(labels[inside]), np.arange(1, info.count + 1))
    assert 45 <= info.count <= 75
    same_result(run(cube, 60, distance=distance, nodata=0), (labels, info))
    same_result(run(cube, 60, distance=distance, mask=inside.astype(np.uint8)), (labels, info))
    same_result(run(cube, 60, distance=distance, mask=inside.tolist()), (labels, info))
    loose = tavlin.superpixels(cube, 60, distance=distance, mask=inside, connectivity=False)
    assert np.all(loose[~inside] == 0)


def test_values_outside_are_never_read():
    zero_cube, inside = rotated_scene(0.0)
    expected = run(zero_cube, 50, distance="sid", mask=inside)
    nan_cube, _ = rotated_scene(np.nan)
    same_result(run(nan_cube, 50, distance="sid", nodata=np.nan), expected)
    same_result(run(nan_cube, 50, distance="sid", mask=inside), expected)
    assert expected[1].scale == np.abs(zero_cube).max()
    # Nothing to scale: converted from C order, and read in place from the
    # engine's layout, NaN and all.
    expected_raw = run(zero_cube, 50, normalize=False, mask=inside)
    same_result(run(nan_cube, 50, normalize=False, mask=inside), expected_raw)
    same_result(run(engine_order(nan_cube), 50, normalize=False, mask=inside), expected_raw)
    # A float32 fill given as the decimal it was written with.
    huge, _ = rotated_scene(-1e30, dtype=np.float32)
    same_result(run(huge, 50, nodata=-1e30), run(zero_cube.astype(np.float32), 50, mask=inside))
    # Mask and nodata combine.
    strip = np.ones_like(inside)
    strip[40:45] = False
    same_result(run(zero_cube, 50, mask=strip, nodata=0), run(zero_cube, 50, mask=strip & inside))
    # A NaN inside is still an error.
    nan_cube[-1, -1, 3] = 0.0
    assert not inside[-1, -1]
    with pytest.raises(ValueError, match="finite values only"):
        tavlin.superpixels(nan_cube, 50, nodata=np.nan)


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.uint16])
def test_an_all_true_mask_gives_the_bits_of_none(dtype):
    base = shaded_cube(37, 41, 9, seed=4)
    base[2:6, 3:9] = 0.0
    cube = (base * 4000).astype(dtype) if dtype == np.uint16 else base.astype(dtype)
    for distance in tavlin.DISTANCES:
        for connectivity in (True, False):
            for threads in (1, 3):
                options = dict(distance=distance, connectivity=connectivity, threads=threads)
                bare = run(cube, 30, **options)
                same_result(run(cube, 30, mask=np.ones((37, 41), bool), **options), bare)
                same_result(run(cube, 30, nodata=-7.0, **options), bare)


def test_little_or_nothing_inside():
    cube = shaded_cube(30, 30, 5, seed=5)
    labels, info = run(cube, 10, mask=np.zeros((30, 30), bool))
    assert info.count == 0 and labels.shape == (30, 30) and np.all(labels == 0)
    mask = np.zeros((30, 30), bool)
    mask[4:8, 19:29] = True
    labels, info = run(cube, 900, mask=mask, connectivity=False)
    assert info.count == 40
    assert np.all(labels[~mask] == 0) and np.all((labels[mask] >= 1) & (labels[mask] <= 40))
    # No seed of the step grid fits a strip at n_segments = 1: one
    # superpixel of the pixels inside, its seed at their centre, as without
    # a mask. The count grid places one seed there, which takes the strip.
    strip = np.zeros((10, 200), bool)
    strip[:, 20:150] = True
    for grid in ("step", "count"):
        labels, info = tavlin.superpixels(shaded_cube(10, 200, 5), 1, mask=strip, return_info=True, grid=grid)
        assert info.count == 1
        assert np.array_equal(labels, strip.astype(labels.dtype))
    labels, info = tavlin.superpixels(shaded_cube(10, 200, 5), 1, mask=strip, return_info=True, grid="step")
    assert info.seeds.tolist() == [[4.5, 84.5]]


@pytest.mark.parametrize("options, error, text", [
    (dict(mask=np.ones((7, 6), bool)), ValueError, "6 x 7 boolean"),
    (dict(mask=np.ones((6, 7, 1), bool)), ValueError, "6 x 7 boolean"),
    (dict(mask=np.full((6, 7), 2.0)), ValueError, "0 and 1"),
    (dict(mask=np.full((6, 7), np.nan)), ValueError, "0 and 1"),
    (dict(mask=np.full((6, 7), "a")), TypeError, "boolean"),
    (dict(mask=np.ones((6, 7), complex)), TypeError, "boolean"),
    (dict(mask=[[1, 0], [1]]), TypeError, "boolean"),
    (dict(nodata="0"), TypeError, "nodata must be a real number"),
    (dict(nodata=True), TypeError, "nodata must be a real number"),
    (dict(nodata=1j), TypeError, "nodata must be a real number"),
    (dict(nodata=[0.0]), TypeError, "nodata must be a real number"),
])
def test_bad_masks_and_fill_values(options, error, text):
    with pytest.raises(error, match=text):
        tavlin.superpixels(np.ones((6, 7, 2)), 4, **options)


def test_masks_match_octave(octave_runner):
    zero_cube, inside = rotated_scene(0.0, rows=64, cols=71, bands=10)
    nan_cube, _ = rotated_scene(np.nan, rows=64, cols=71, bands=10)
    single, _ = rotated_scene(-1e30, rows=64, cols=71, bands=10, dtype=np.float32)
    integers = np.round(np.nan_to_num(zero_cube) * 3000).astype(np.uint16)
    # The Octave side finds the mask by its fill value; the Python side is
    # also given it as mask=, which must give the same bits in its own
    # orientation.
    calls = [
        ("zero_sam", zero_cube, 40, ["NoData", 0.0], dict(mask=inside)),
        ("zero_sid", zero_cube, 40, ["NoData", 0.0, "Distance", "sid"], dict(nodata=0.0, distance="sid")),
        ("nan_euclidean", nan_cube, 40, ["NoData", float("nan"), "Distance", "euclidean"],
         dict(nodata=np.nan, distance="euclidean")),
        ("nan_loose", nan_cube, 55, ["NoData", float("nan"), "Connectivity", False],
         dict(mask=inside, connectivity=False)),
        ("single_fill", single, 30, ["NoData", -1e30, "Distance", "sidtan"], dict(nodata=-1e30, distance="sidtan")),
        ("uint16_zero", integers, 30, ["NoData", 0.0, "Distance", "sid"], dict(mask=inside, distance="sid")),
    ]
    results = octave_runner([(name, cube, K, octave, None) for name, cube, K, octave, _ in calls])
    for name, cube, K, _, options in calls:
        labels, info = run(cube, K, **options)
        octave = results[name]
        assert info.count == octave["count"], name
        assert np.array_equal(labels, octave["labels"]), name
        assert np.all(labels[~inside] == 0), name
        assert np.array_equal(info.seeds + 1.0, octave["seeds"], equal_nan=True), name
        assert info.scale == octave["scale"] and info.floored_values == octave["floored"], name
