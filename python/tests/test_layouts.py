"""Every dtype and memory layout numpy can hand over gives the result of the
same values as a C-contiguous float64 cube, and the caller's array is never
written."""

import numpy as np
import pytest

import tavlin
from conftest import engine_order, same_result, shaded_cube

BASE = shaded_cube(31, 23, 9, seed=3)
WHOLE = np.round(BASE * 1000.0)  # whole numbers every integer dtype holds exactly


def big_endian(a):
    return a.astype(a.dtype.newbyteorder(">"))


def band_first(a):
    return np.ascontiguousarray(np.moveaxis(a, 2, 0)).transpose(1, 2, 0)  # bands slowest


def padded(a):
    wide = np.zeros((a.shape[0] * 2, a.shape[1] + 3, a.shape[2] * 3), dtype=a.dtype)
    wide[::2, 1:-2, ::3] = a
    return wide[::2, 1:-2, ::3]


def reversed_rows(a):
    flipped = np.ascontiguousarray(a[::-1])
    return flipped[::-1]  # the same values, through a negative stride


def unaligned(a):
    raw = np.zeros(a.nbytes + 1, dtype=np.uint8)
    view = raw[1:].view(a.dtype).reshape(a.shape)
    view[...] = a
    return view


LAYOUTS = {
    "c_order": np.ascontiguousarray,
    "engine_order": engine_order,
    "fortran_order": np.asfortranarray,
    "band_first": band_first,
    "padded_strides": padded,
    "negative_stride": reversed_rows,
    "big_endian": big_endian,
    "unaligned": unaligned,
    "read_only": lambda a: np.lib.stride_tricks.as_strided(a, writeable=False),
}

DTYPES = [np.float64, np.float32, np.float16, np.longdouble, np.int8, np.uint8, np.int16, np.uint16, np.int32,
          np.uint32, np.int64, np.uint64]


def values_for(dtype):
    if dtype in (np.int8, np.uint8):
        return np.round(BASE * 100.0)
    return BASE if np.dtype(dtype).kind == "f" and dtype != np.float16 else WHOLE


@pytest.mark.parametrize("distance", ["sam", "sid"])
@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
def test_every_dtype_gives_the_result_of_its_values(dtype, distance):
    values = values_for(dtype)
    cube = values.astype(dtype)
    expected = tavlin.superpixels(cube.astype(np.float64), 24, distance=distance, return_info=True)
    same_result(tavlin.superpixels(cube, 24, distance=distance, return_info=True), expected)


@pytest.mark.parametrize("layout", LAYOUTS, ids=list(LAYOUTS))
@pytest.mark.parametrize("dtype", [np.float64, np.uint16, np.int16, np.float32])
@pytest.mark.parametrize("normalize", [True, False])
def test_every_layout_gives_the_result_of_the_c_order_cube(layout, dtype, normalize):
    values = WHOLE.astype(dtype)
    expected = tavlin.superpixels(np.ascontiguousarray(values), 30, normalize=normalize, return_info=True)
    cube = LAYOUTS[layout](values)
    before = cube.copy()
    same_result(tavlin.superpixels(cube, 30, normalize=normalize, return_info=True), expected)
    assert np.array_equal(cube, before)


def test_boolean_lists_and_memory_maps(tmp_path):
    expected = tavlin.superpixels((BASE > 0.5).astype(np.float64), 20, distance="euclidean", return_info=True)
    same_result(tavlin.superpixels(BASE > 0.5, 20, distance="euclidean", return_info=True), expected)
    same_result(tavlin.superpixels((BASE > 0.5).tolist(), 20, distance="euclidean", return_info=True), expected)
    np.save(tmp_path / "cube.npy", BASE)
    mapped = np.load(tmp_path / "cube.npy", mmap_mode="r")
    same_result(tavlin.superpixels(mapped, 20, return_info=True), tavlin.superpixels(BASE, 20, return_info=True))


def test_a_float64_cube_read_in_place_is_not_changed():
    # normalize=False with 'sam' hands memory in the engine's layout to the engine.
    cube = engine_order(BASE * 3.0)
    before = cube.copy()
    labels, info = tavlin.superpixels(cube, 25, normalize=False, return_info=True)
    assert info.scale == 1.0
    assert np.array_equal(cube, before)
    same_result((labels, info), tavlin.superpixels(np.asfortranarray(cube), 25, normalize=False, return_info=True))
    same_result((labels, info), tavlin.superpixels(np.ascontiguousarray(cube), 25, normalize=False, return_info=True))


@pytest.mark.parametrize("normalize", [True, False])
def test_broadcast_cubes_with_strides_of_zero(normalize):
    # A stride of 0 must not reach the engine, which reads it as "dense".
    for cube in (np.broadcast_to(BASE[:1], BASE.shape), np.broadcast_to(BASE[:, :1], BASE.shape),
                 np.broadcast_to(BASE[:1, :1, :], BASE.shape), np.broadcast_to(BASE[:, :, :1], BASE.shape)):
        assert 0 in cube.strides
        expected = tavlin.superpixels(np.ascontiguousarray(cube), 20, normalize=normalize, distance="euclidean",
                                      return_info=True)
        same_result(tavlin.superpixels(cube, 20, normalize=normalize, distance="euclidean", return_info=True),
                    expected)


def test_two_dimensional_cube_is_one_band():
    plane = BASE[:, :, 0].copy()
    same_result(tavlin.superpixels(plane, 20, distance="euclidean", return_info=True),
                tavlin.superpixels(plane[:, :, None], 20, distance="euclidean", return_info=True))


def test_labels_seeds_and_info():
    labels, info = tavlin.superpixels(BASE, 30, distance="sid", return_info=True)
    assert labels.shape == BASE.shape[:2] and labels.flags.c_contiguous
    assert labels.min() == 1 and labels.max() == info.count
    assert set(np.unique(labels)) == set(range(1, info.count + 1))
    assert info.seeds.shape == (info.count, 2)
    placed = info.seeds[~np.isnan(info.seeds[:, 0])]
    assert (placed[:, 0] >= 0).all() and (placed[:, 0] <= BASE.shape[0] - 1).all()
    assert (placed[:, 1] >= 0).all() and (placed[:, 1] <= BASE.shape[1] - 1).all()
    assert (info.distance, info.distance_kind) == ("sid", 3) and info.spatial_weight >= 0.003
    assert info.scale == np.abs(BASE).max()
    assert np.array_equal(tavlin.superpixels(BASE, 30, distance="sid"), labels)
    # Without the pass a seed is the centre of its superpixel (row, column).
    raw, raw_info = tavlin.superpixels(BASE, 30, connectivity=False, return_info=True)
    rows, cols = np.indices(raw.shape)
    for label in (1, raw_info.count // 2, raw_info.count):
        members = raw == label
        if members.any():
            assert abs(rows[members].mean() - raw_info.seeds[label - 1, 0]) < 1e-9
            assert abs(cols[members].mean() - raw_info.seeds[label - 1, 1]) < 1e-9


def test_default_weights_are_fitted_never_below_the_kind_table():
    """The default weight is fitted to the scene, at least the kind's
    constant (the constant itself on a flat cube), and is the weight used:
    given back, it gives the same labels."""
    w = 0.0177 * np.sqrt(BASE.shape[2])
    flat = np.full_like(BASE, 0.5)
    for distance, weight in (("sam", 0.05), ("sid", 0.003), ("sidtan", 0.0002), ("euclidean", w / (1 + w))):
        labels, info = tavlin.superpixels(BASE, 20, distance=distance, return_info=True)
        assert weight <= info.spatial_weight < 1
        assert np.array_equal(tavlin.superpixels(BASE, 20, distance=distance, spatial_weight=info.spatial_weight),
                              labels)
        assert tavlin.superpixels(flat, 20, distance=distance, return_info=True)[1].spatial_weight == weight
    noisy = BASE + np.random.default_rng(3).normal(0, 0.3 * np.abs(BASE).max(), BASE.shape)
    assert tavlin.superpixels(noisy, 20, distance="sid", return_info=True)[1].spatial_weight > 0.003


def test_empty_cubes():
    for shape in ((0, 5, 3), (4, 0, 3), (0, 0, 0), (3, 4, 0)):
        labels, info = tavlin.superpixels(np.zeros(shape), 1, return_info=True)
        assert labels.shape == shape[:2]
        if labels.size == 0:
            assert info.count == 0 and info.seeds.shape == (0, 2)


def test_the_docstring_examples_run():
    import doctest

    import tavlin._superpixels
    import tavlin.scenes
    assert doctest.testmod(tavlin.scenes).failed == 0
    result = doctest.testmod(tavlin._superpixels)
    assert result.failed == 0 and result.attempted >= 3


@pytest.mark.parametrize("distance", ["sam", "sidtan"])
def test_parallel_spectra_are_claimed(distance):
    # Identical spectra: the cosine rounds to (or past) 1; the clamp gives an
    # angle of 0, so every pixel has a seed and the cube splits like any other.
    labels = tavlin.superpixels(np.ones((40, 30, 3)), 12, distance=distance, connectivity=False)
    assert labels.min() >= 1
    assert len(np.unique(labels)) == len(np.unique(tavlin.superpixels(np.ones((40, 30, 3)), 12,
                                                                      distance="euclidean", connectivity=False)))
