"""tavlin.features and the quality measures: small maps checked by hand, the
stated order of sums to the bit, dtypes and layouts, thread counts, the free
GIL, and the errors."""

import dataclasses
import math
import re

import numpy as np
import pytest

import tavlin
from tavlin import _tavlin
from conftest import longest_stall, shaded_cube

# A 3 x 4 map with one unassigned pixel, its cube and its truth:
#   1 1 2 2     band 0:  0  1  2  3    band 1: all 1    truth 1 1 2 2
#   1 3 3 2             10 11 12 13                           1 1 2 2
#   0 3 3 2             20 21 22 23                           0 0 2 2
LABELS = np.array([[1, 1, 2, 2], [1, 3, 3, 2], [0, 3, 3, 2]])
CUBE = np.dstack([np.array([[0, 1, 2, 3], [10, 11, 12, 13], [20, 21, 22, 23]], dtype=float), np.ones((3, 4))])
TRUTH = np.array([[1, 1, 2, 2], [1, 1, 2, 2], [0, 0, 2, 2]])


def same_features(a, b):
    """Two Features are identical to the bit."""
    assert a.count == b.count and a.unassigned == b.unassigned
    for name in ("pixel_count", "mean", "std", "centroid", "bbox", "perimeter", "edges", "edge_length"):
        x, y = getattr(a, name), getattr(b, name)
        if x is None or y is None:
            assert x is None and y is None, name
            continue
        assert x.dtype == y.dtype and x.shape == y.shape and x.tobytes() == y.tobytes(), name


def test_every_feature_of_a_small_map():
    f = tavlin.features(CUBE, LABELS, std=True)
    assert f.count == 3 and f.unassigned == 1
    assert f.pixel_count.tolist() == [3, 4, 4] and f.pixel_count.dtype == np.int64
    assert f.mean.shape == (3, 2) and f.mean.tolist() == [[11 / 3, 1], [41 / 4, 1], [16.5, 1]]
    expected_std = [np.std([0, 1, 10], ddof=1), np.std([2, 3, 13, 23], ddof=1), math.sqrt(101 / 3)]
    np.testing.assert_allclose(f.std[:, 0], expected_std, rtol=1e-15)
    assert f.std[:, 1].tolist() == [0, 0, 0]
    assert f.centroid.tolist() == [[1 / 3, 1 / 3], [3 / 4, 11 / 4], [1.5, 1.5]]
    assert f.bbox.tolist() == [[0, 0, 1, 1], [0, 2, 2, 3], [1, 1, 2, 2]]
    assert f.perimeter.tolist() == [8, 10, 8]
    assert f.edges.tolist() == [[0, 1], [0, 2], [1, 2]] and f.edge_length.tolist() == [1, 2, 3]
    assert f.adjacency.shape == (3, 3) and f.adjacency.toarray().tolist() == [[0, 1, 2], [1, 0, 3], [2, 3, 0]]
    for i, (top, left, bottom, right) in enumerate(f.bbox):
        inside = LABELS[top:bottom + 1, left:right + 1] == i + 1
        assert inside.sum() == f.pixel_count[i]  # the inclusive box holds the whole superpixel
    with pytest.raises(dataclasses.FrozenInstanceError):
        f.count = 4


def test_no_std_unused_labels_and_nothing_assigned():
    f = tavlin.features(CUBE, LABELS)
    assert f.std is None
    g = tavlin.features(CUBE.astype(np.float32), np.where(LABELS == 3, 5, LABELS))
    assert g.count == 5 and g.pixel_count.tolist() == [3, 4, 0, 0, 4]
    assert np.isnan(g.mean[2:4]).all() and np.isnan(g.centroid[2:4]).all() and (g.bbox[2:4] == -1).all()
    assert g.perimeter[2:4].tolist() == [0, 0]
    assert g.edges.tolist() == [[0, 1], [0, 4], [1, 4]] and g.adjacency.shape == (5, 5)
    none = tavlin.features(np.ones((2, 3, 4)), np.zeros((2, 3), dtype=np.uint8))
    assert none.count == 0 and none.unassigned == 6
    assert none.mean.shape == (0, 4) and none.centroid.shape == (0, 2) and none.edges.shape == (0, 2)
    assert none.adjacency.shape == (0, 0)
    empty = tavlin.features(np.zeros((0, 5, 3)), np.zeros((0, 5), dtype=int), std=True)
    assert empty.count == 0 and empty.unassigned == 0 and empty.std.shape == (0, 3)


def random_map(rows=19, cols=23, bands=5, count=31, seed=13):
    rng = np.random.default_rng(seed)
    cube = rng.random((rows, cols, bands)) * 1000 - 3
    labels = rng.integers(0, count, size=(rows, cols))
    labels[0, 0] = count - 1
    return cube, labels


def test_sums_run_row_by_row_and_are_divided_once():
    cube, labels = random_map()
    f = tavlin.features(cube, labels, std=True)
    rows, cols, bands = cube.shape
    for i in (1, 7, 30):
        for b in (0, bands - 1):
            s = 0.0
            for r in range(rows):
                for c in range(cols):
                    if labels[r, c] == i:
                        s += cube[r, c, b]
            n = int((labels == i).sum())
            mean = s / n
            assert f.mean[i - 1, b] == mean
            d = 0.0
            for r in range(rows):
                for c in range(cols):
                    if labels[r, c] == i:
                        d += (cube[r, c, b] - mean) * (cube[r, c, b] - mean)
            assert f.std[i - 1, b] == math.sqrt(d / (n - 1))


def test_integer_features_and_graph_agree_with_numpy():
    cube = shaded_cube(41, 57, 3, seed=4)
    scattered = np.random.default_rng(4).integers(0, 40, size=cube.shape[:2])
    for labels in (tavlin.superpixels(cube, 60), tavlin.superpixels(cube, 90, connectivity=False), scattered):
        f = tavlin.features(cube, labels)
        count = int(labels.max())
        rows, cols = np.indices(labels.shape)
        assigned = labels > 0
        assert f.unassigned == int((~assigned).sum())
        assert f.pixel_count.tolist() == np.bincount(labels[assigned] - 1, minlength=count).tolist()
        for i in range(count):
            where = labels == i + 1
            if not where.any():
                continue
            assert f.bbox[i].tolist() == [rows[where].min(), cols[where].min(), rows[where].max(), cols[where].max()]
            assert f.centroid[i].tolist() == [rows[where].sum() / where.sum(), cols[where].sum() / where.sum()]
            padded = np.pad(where, 1)
            sides = sum(int((padded & ~np.roll(padded, s, axis=a)).sum()) for a in (0, 1) for s in (1, -1))
            assert f.perimeter[i] == sides
        pairs = {}
        for a, b in ((labels[:, :-1], labels[:, 1:]), (labels[:-1, :], labels[1:, :])):
            for x, y in zip(a.ravel(), b.ravel()):
                if x != y and x > 0 and y > 0:
                    key = (min(x, y) - 1, max(x, y) - 1)
                    pairs[key] = pairs.get(key, 0) + 1
        keys = sorted(pairs)
        assert f.edges.tolist() == [list(k) for k in keys]
        assert f.edge_length.tolist() == [pairs[k] for k in keys]
        dense = np.zeros((count, count), dtype=np.int64)
        for (a, b), n in pairs.items():
            dense[a, b] = dense[b, a] = n
        assert np.array_equal(f.adjacency.toarray(), dense)


def test_dtypes_and_layouts_give_the_same_bits():
    cube = np.round(shaded_cube(23, 17, 6, seed=8) * 4000)
    labels = tavlin.superpixels(cube, 20, connectivity=False)
    reference = tavlin.features(cube, labels, std=True)
    swapped = np.ascontiguousarray(labels).astype(">i4")
    cubes = [np.asfortranarray(cube), cube.astype(np.uint16), cube.astype(np.int32), cube.astype(np.float32),
             np.ascontiguousarray(cube.transpose(1, 0, 2)).transpose(1, 0, 2),
             np.ascontiguousarray(cube.transpose(2, 0, 1)).transpose(1, 2, 0), cube[:, ::-1][:, ::-1],
             cube.astype(">f8"), cube.tolist()]
    maps = [labels.astype(np.uint8), labels.astype(np.int32), labels.astype(np.uint64), np.asfortranarray(labels),
            swapped, labels[::-1][::-1], labels.tolist(),
            np.repeat(labels, 2, axis=1)[:, ::2]]
    for variant in cubes:
        same_features(tavlin.features(variant, labels, std=True), reference)
    for variant in maps:
        same_features(tavlin.features(cube, variant, std=True), reference)
    # A broadcast cube (strides of 0) is read as it stands.
    flat = np.broadcast_to(np.arange(4.0), (23, 17, 4))
    same_features(tavlin.features(flat, labels), tavlin.features(np.array(flat), labels))
    # Booleans: labels 0 and 1, and a logical cube read as 0 and 1.
    mask = labels > 5
    f = tavlin.features(cube > 2000, mask)
    assert f.count == 1 and f.pixel_count[0] == mask.sum()
    assert f.mean[0].tolist() == [(cube[mask][:, b] > 2000).sum() / mask.sum() for b in range(6)]
    one_band = tavlin.features(cube[:, :, 2], labels)
    assert one_band.mean.tobytes() == reference.mean[:, 2:3].tobytes()


def test_every_thread_count_gives_the_same_bits():
    # Large enough that the engine would take 16 threads.
    cube = shaded_cube(200, 150, 48, seed=6)
    labels = tavlin.superpixels(cube, 300)
    reference = tavlin.features(cube, labels, std=True, threads=1)
    for threads in (2, 3, 7, 16, 64, None):
        same_features(tavlin.features(cube, labels, std=True, threads=threads), reference)


def test_another_python_thread_runs_during_a_call():
    cube = np.random.default_rng(9).random((600, 400, 80), dtype=np.float32)
    labels = (np.arange(600)[:, None] // 20) * 20 + np.arange(400)[None, :] // 20 + 1
    stall, duration = longest_stall(lambda: tavlin.features(cube, labels, std=True, threads=1), tick=0.002)
    assert stall < duration / 4, (stall, duration)


def test_undersegmentation_error():
    # Superpixel 3 holds one pixel of segment 1 and two of segment 2: each
    # adds 1; ten pixels have non-zero truth.
    assert tavlin.undersegmentation_error(LABELS, TRUTH) == 0.2
    cases = [
        ([[1, 1, 1, 1, 1, 1]], [[1, 1, 1, 2, 2, 2]], 1.0),
        ([[1, 2, 3, 4, 5, 6]], [[1, 1, 1, 2, 2, 2]], 0.0),
        ([[0, 1, 1, 1]], [[1, 1, 2, 2]], 0.5),   # unassigned: nothing to the sum, one in N
        ([[1, 1, 1, 1]], [[0, 0, 1, 2]], 1.0),   # background left out of |S| and N
    ]
    for labels, truth, expected in cases:
        assert tavlin.undersegmentation_error(labels, truth) == expected, (labels, truth)


def test_boundary_recall():
    # Truth boundary pixels (0, 1), (1, 0), (1, 1) and, background facing
    # segment 2, (2, 1); the first two lie on superpixel boundaries.
    assert tavlin.boundary_recall(LABELS, TRUTH, 0) == 0.5
    assert tavlin.boundary_recall(LABELS, TRUTH, 1) == 1.0
    # Truth boundary at column 1, superpixel boundary at column 3.
    labels = np.array([[1, 1, 1, 1, 2, 2]])
    truth = np.array([[1, 1, 2, 2, 2, 2]])
    for r in range(5):
        assert tavlin.boundary_recall(labels, truth, r) == float(r >= 2)
        assert tavlin.boundary_recall(labels.T, truth.T, tolerance=r) == float(r >= 2)
    assert tavlin.boundary_recall(labels, truth) == 1.0
    for huge in (math.inf, 10**30, np.int64(2**62), 1e300):
        assert tavlin.boundary_recall(labels, truth, huge) == 1.0
    assert tavlin.boundary_recall(labels, [[0, 0, 0, 1, 1, 1]], 0) == 0.0
    assert tavlin.boundary_recall(labels, [[0, 0, 0, 1, 1, 1]], 1.0) == 1.0
    assert math.isnan(tavlin.boundary_recall(labels, np.ones((1, 6), int)))


def test_compactness():
    s = 0.0
    for n, p in ((3, 8), (4, 10), (4, 8)):
        s += n * ((4 * math.pi * n) / (p * p))
    assert tavlin.compactness(LABELS) == s / 11
    square = math.pi / 4
    for labels, expected in ((np.ones((3, 3), int), square), (np.kron([[1, 2], [3, 4]], np.ones((5, 5), int)), square),
                             (np.arange(1, 13).reshape(3, 4), square), ([[1, 1, 1, 1]], 4 * math.pi * 4 / 100)):
        assert tavlin.compactness(labels) == pytest.approx(expected, rel=1e-15)
    assert math.isnan(tavlin.compactness(np.zeros((2, 2), int)))


LABEL_TYPE = "labels must be a rows x cols array of whole numbers (integers, booleans or whole-valued floats)."
EXTENSION_LABEL_TYPE = "labels must be a rows x cols array of integers or booleans."
LABEL_RANGE = "labels must be whole numbers from 0 (unassigned) to the pixel count rows*cols (12)."
TRUTH_TYPE = "truth must be a rows x cols array of whole numbers (integers, booleans or whole-valued floats)."
TRUTH_RANGE = "truth must hold whole numbers from 0 (background) to 2147483647."
TOLERANCE = "The tolerance must be a whole number of pixels, 0 or more."
SAME_SIZE = "labels and truth must have the same size."

ERRORS = [
    # (function, arguments, keywords, error, message)
    (tavlin.features, (CUBE, [[1, 2], [3]]), {}, TypeError, LABEL_TYPE),
    (tavlin.features, (CUBE, LABELS.astype(object)), {}, TypeError, LABEL_TYPE),
    (tavlin.features, (CUBE, LABELS.astype(complex)), {}, TypeError, LABEL_TYPE),
    (tavlin.features, (CUBE, LABELS[:, :, None]), {}, ValueError, LABEL_TYPE),
    (tavlin.features, (CUBE, LABELS.T), {}, ValueError,
     "labels must be rows x cols, the size of the cube's first two extents."),
    (tavlin.features, (CUBE, LABELS[:2]), {}, ValueError, "the size of the cube's first two extents"),
    (tavlin.features, (CUBE, LABELS - 1), {}, ValueError, LABEL_RANGE),
    (tavlin.features, (CUBE, LABELS * 5), {}, ValueError, LABEL_RANGE),
    (tavlin.features, (CUBE, np.where(LABELS == 3, 2**63, LABELS).astype(np.uint64)), {}, ValueError, LABEL_RANGE),
    (tavlin.features, (CUBE, np.where(LABELS == 3, -2**63, LABELS)), {}, ValueError, LABEL_RANGE),
    (tavlin.features, (CUBE.astype(complex), LABELS), {}, TypeError,
     "The cube must be a real numeric or logical rows x cols x bands array."),
    (tavlin.features, (np.ones((3, 4, 2, 2)), LABELS), {}, ValueError, "rows x cols x bands array"),
    (tavlin.features, (np.lib.stride_tricks.as_strided(np.zeros(1), shape=(50000, 50000, 1), strides=(0, 0, 0)),
                       LABELS), {}, ValueError, "The cube may have at most 2147483647 pixels and as many bands."),
    (tavlin.features, (CUBE, LABELS), dict(std=2), ValueError, "std must be True or False."),
    (tavlin.features, (CUBE, LABELS), dict(std="yes"), TypeError, "std must be True or False."),
    (tavlin.features, (CUBE, LABELS), dict(threads=0), ValueError, "threads must be None or a whole number"),
    (tavlin.features, (CUBE, LABELS), dict(threads=1.0), TypeError, "threads must be None or a whole number"),
    (tavlin.undersegmentation_error, (LABELS, TRUTH.T), {}, ValueError, SAME_SIZE),
    (tavlin.undersegmentation_error, (LABELS - 1, TRUTH), {}, ValueError, LABEL_RANGE),
    (tavlin.undersegmentation_error, (LABELS, TRUTH - 2), {}, ValueError, TRUTH_RANGE),
    (tavlin.undersegmentation_error, (LABELS, TRUTH * 2**31), {}, ValueError, TRUTH_RANGE),
    (tavlin.undersegmentation_error, (LABELS, TRUTH.ravel()), {}, ValueError, TRUTH_TYPE),
    (tavlin.boundary_recall, (LABELS, TRUTH[:, :3]), {}, ValueError, SAME_SIZE),
    (tavlin.boundary_recall, (LABELS, TRUTH.astype(np.complex64)), {}, TypeError, TRUTH_TYPE),
    (tavlin.boundary_recall, (LABELS, TRUTH, -1), {}, ValueError, TOLERANCE),
    (tavlin.boundary_recall, (LABELS, TRUTH, 1.5), {}, ValueError, TOLERANCE),
    (tavlin.boundary_recall, (LABELS, TRUTH, math.nan), {}, ValueError, TOLERANCE),
    (tavlin.boundary_recall, (LABELS, TRUTH, -math.inf), {}, ValueError, TOLERANCE),
    (tavlin.boundary_recall, (LABELS, TRUTH, "2"), {}, TypeError, TOLERANCE),
    (tavlin.boundary_recall, (LABELS, TRUTH, True), {}, TypeError, TOLERANCE),
    (tavlin.boundary_recall, (LABELS, TRUTH, None), {}, TypeError, TOLERANCE),
    (tavlin.boundary_recall, (LABELS, TRUTH, [1, 2]), {}, TypeError, TOLERANCE),
    (tavlin.compactness, ([[1, 2, 7]],), {}, ValueError,
     "labels must be whole numbers from 0 (unassigned) to the pixel count rows*cols (3)."),
    (tavlin.compactness, (np.arange(3.0)[None] + 0.5,), {}, ValueError, "labels must hold whole numbers 0 or more"),
    (tavlin.compactness, (np.arange(3),), {}, ValueError, LABEL_TYPE),
]


@pytest.mark.parametrize("function, arguments, keywords, error, message", ERRORS)
def test_bad_arguments(function, arguments, keywords, error, message):
    with pytest.raises(error, match=re.escape(message)):
        function(*arguments, **keywords)


def test_options_are_keywords_only():
    with pytest.raises(TypeError):
        tavlin.features(CUBE, LABELS, True)


def test_the_extension_checks_what_the_engine_assumes():
    # Reached only through the functions above, the compiled entries still
    # refuse what the engine could not read soundly.
    with pytest.raises(ValueError, match="strides"):
        _tavlin.features(CUBE, LABELS[::-1], False, 0)
    with pytest.raises(ValueError, match="strides"):
        _tavlin.compactness(LABELS[:, ::-1])
    with pytest.raises(ValueError, match="threads"):
        _tavlin.features(CUBE, LABELS, False, -1)
    with pytest.raises(ValueError, match=re.escape(TOLERANCE)):
        _tavlin.boundary_recall(LABELS, TRUTH, -1)
    with pytest.raises(TypeError, match=re.escape(EXTENSION_LABEL_TYPE)):
        _tavlin.compactness(LABELS.astype(">i8"))
    huge = np.lib.stride_tricks.as_strided(np.zeros(1, dtype=np.uint8), shape=(70000, 70000), strides=(0, 0))
    with pytest.raises(ValueError, match="at most 2147483647 pixels"):
        tavlin.compactness(huge)


def test_the_docstring_example_runs():
    import doctest
    import tavlin._features
    result = doctest.testmod(tavlin._features)
    assert result.failed == 0 and result.attempted > 0
