"""The front end's rough edges, one table of cases each: maps of whole
floats, truth of background only, the boundary picture's options and
colour, counts above the pixel count, one-band cubes with the angle and
divergence kinds, masked arrays, and the messages users see."""

import math
import re
import warnings

import numpy as np
import pytest

import tavlin
from conftest import shaded_cube
from test_pictures_octave import PALETTE_CASES, gray_tie, halves

CUBE = shaded_cube(14, 12, 5, seed=7)
LABELS = tavlin.superpixels(CUBE, 8)
TRUTH = 1 + (np.arange(12) >= 5) * np.ones((14, 1), int) + (np.arange(14)[:, None] >= 9)
TRUTH[0, :3] = 0


def measures(labels, truth):
    return (tavlin.achievable_accuracy(labels, truth), tavlin.undersegmentation_error(labels, truth),
            tavlin.boundary_recall(labels, truth), tavlin.boundary_recall(labels, truth, 0),
            tavlin.compactness(labels), tavlin.features(CUBE, labels).mean.tobytes())


# Whole numbers in any float dtype and layout give the integer maps' bits.
WHOLE_FLOAT_MAPS = [
    ("float64", lambda m: m.astype(np.float64)),
    ("float32", lambda m: m.astype(np.float32)),
    ("float16", lambda m: m.astype(np.float16)),
    ("big-endian", lambda m: m.astype(">f8")),
    ("Fortran order", lambda m: np.asfortranarray(m, dtype=np.float64)),
    ("negative zero", lambda m: np.where(m == 0, -0.0, m.astype(float))),
    ("nested lists", lambda m: m.astype(float).tolist()),
]


@pytest.mark.parametrize("name, convert", WHOLE_FLOAT_MAPS)
def test_whole_float_maps_give_the_integer_results(name, convert):
    labels = LABELS.copy()
    labels[2:4, 2:5] = 0
    assert measures(convert(labels), convert(TRUTH)) == measures(labels, TRUTH)


BAD_FLOAT = " must hold whole numbers 0 or more, but it has "
BAD_MAPS = [
    # (function, labels, truth, error, message)
    (tavlin.achievable_accuracy, LABELS, np.where(TRUTH == 2, np.nan, TRUTH), ValueError, "truth" + BAD_FLOAT + "NaN."),
    (tavlin.undersegmentation_error, LABELS, np.where(TRUTH == 2, np.inf, TRUTH), ValueError,
     "truth" + BAD_FLOAT + "an infinite value."),
    (tavlin.boundary_recall, LABELS, TRUTH - 1.0, ValueError, "truth" + BAD_FLOAT + "a negative value."),
    (tavlin.boundary_recall, LABELS + 0.5, TRUTH, ValueError, "labels" + BAD_FLOAT + "a value that is not a whole"),
    (tavlin.compactness, np.where(LABELS == 1, -np.inf, LABELS), None, ValueError, "labels" + BAD_FLOAT + "an inf"),
    (tavlin.achievable_accuracy, LABELS * 1e300, TRUTH, None, None),  # whole and huge: fine for this measure
    (tavlin.undersegmentation_error, LABELS * 1e300, TRUTH, ValueError, "labels must be whole numbers from 0"),
    (tavlin.undersegmentation_error, LABELS, TRUTH * 2.0**40, ValueError, "truth must hold whole numbers from 0"),
    (tavlin.achievable_accuracy, LABELS - 2, TRUTH, ValueError, "labels" + BAD_FLOAT + "a negative value."),
    (tavlin.achievable_accuracy, LABELS.T, TRUTH, ValueError, "labels and truth must have the same size."),
    (tavlin.achievable_accuracy, LABELS, TRUTH.astype(complex), TypeError,
     "truth must be a rows x cols array of whole numbers (integers, booleans or whole-valued floats)."),
    (tavlin.achievable_accuracy, LABELS.ravel(), TRUTH.ravel(), ValueError, "labels must be a rows x cols array"),
    (tavlin.compactness, np.full((2, 2), "1"), None, TypeError, "labels must be a rows x cols array"),
    (lambda labels: tavlin.features(CUBE, labels), LABELS / 2, None, ValueError, "labels" + BAD_FLOAT + "a value"),
    (lambda labels: tavlin.features(CUBE, labels), LABELS[:, :, None] * 1.0, None, ValueError,
     "labels must be a rows x cols array"),
]


@pytest.mark.parametrize("function, labels, truth, error, message", BAD_MAPS)
def test_bad_maps(function, labels, truth, error, message):
    arguments = (labels,) if truth is None else (labels, truth)
    if error is None:
        assert 0 < function(*arguments) <= 1
        return
    with pytest.raises(error, match=re.escape(message)):
        function(*arguments)


BACKGROUND = [np.zeros((14, 12), int), np.zeros((14, 12)), np.zeros((14, 12), bool), np.zeros((0, 4), int)]


@pytest.mark.parametrize("function", [tavlin.achievable_accuracy, tavlin.undersegmentation_error,
                                      tavlin.boundary_recall])
@pytest.mark.parametrize("truth", BACKGROUND, ids=["int", "float", "bool", "empty"])
def test_truth_of_background_only_has_nothing_to_measure(function, truth):
    labels = LABELS if truth.size else truth.astype(int)
    message = f"{function.__name__}: truth has no labelled pixel: every value is 0, so there is nothing to measure."
    with pytest.raises(ValueError, match=re.escape(message)):
        function(labels, truth)


def test_achievable_accuracy_counts_majorities():
    truth = np.array([[1, 1, 1, 2], [1, 1, 2, 2], [3, 3, 3, 3]])
    assert tavlin.achievable_accuracy(truth, truth) == 1.0
    assert tavlin.achievable_accuracy(np.ones((3, 4), np.uint8), truth) == 5 / 12
    labels = np.array([[1, 1, 1, 1], [1, 1, 1, 1], [2, 2, 2, 2]])
    assert tavlin.achievable_accuracy(labels, truth) == 9 / 12
    truth[0, 3] = 0  # left out
    labels[2, 0] = 0  # counted wrong
    assert tavlin.achievable_accuracy(labels, truth) == 8 / 11
    # Sparse, large labels and classes of any integer dtype.
    assert tavlin.achievable_accuracy(labels.astype(np.uint64) * 2**40, truth.astype(np.int8) * 40) == 8 / 11
    assert tavlin.achievable_accuracy(labels > 1, truth > 0) == 3 / 11  # False: unassigned


# The picture: (keywords, error, message)
PICTURE_ERRORS = [
    (dict(bands=(0, 1, 5)), ValueError, "bands must be three band indices from 0 to 4 (0-based)."),
    (dict(bands=(-1, 1, 2)), ValueError, "from 0 to 4"),
    (dict(bands=(0, 1.5, 2)), ValueError, "from 0 to 4"),
    (dict(bands=(0, 1)), TypeError, "from 0 to 4"),
    (dict(bands=(True, False, True)), TypeError, "from 0 to 4"),
    (dict(bands="rgb"), TypeError, "from 0 to 4"),
    (dict(stretch=(50, 10)), ValueError, "stretch must be two percentiles (low, high) with 0 <= low < high <= 100."),
    (dict(stretch=(0, 101)), ValueError, "0 <= low < high <= 100"),
    (dict(stretch=(math.nan, 50)), ValueError, "0 <= low < high <= 100"),
    (dict(stretch=5), TypeError, "0 <= low < high <= 100"),
    (dict(color=(2, 0, 0)), ValueError, "color must be None or an RGB triple in [0, 1]."),
    (dict(color=(0, 0, math.nan)), ValueError, "RGB triple in [0, 1]"),
    (dict(color="red"), TypeError, "RGB triple in [0, 1]"),
    (dict(labels=LABELS.T), ValueError, "labels must be a 14 x 12 array, the size of the cube's first two extents."),
    (dict(labels=LABELS[:, :, None]), ValueError, "labels must be a 14 x 12 array"),
    (dict(labels=LABELS.astype(object)), TypeError, "labels must be a 14 x 12 array"),
    (dict(cube=np.zeros((0, 12, 3))), ValueError, "The cube must be a non-empty real numeric rows x cols x bands array."),
    (dict(cube=np.zeros((14, 12, 3, 1))), ValueError, "non-empty real numeric"),
    (dict(cube=CUBE.astype(complex)), TypeError, "The cube must be a real numeric or logical rows x cols x bands array."),
]


@pytest.mark.parametrize("keywords, error, message", PICTURE_ERRORS)
def test_bad_picture_arguments(keywords, error, message):
    arguments = dict(cube=CUBE, labels=LABELS)
    arguments.update(keywords)
    with pytest.raises(error, match=re.escape(message)):
        tavlin.boundary_image(arguments.pop("cube"), arguments.pop("labels"), **arguments)


COLOUR_CASES = [(halves(left, right), colour) for left, right, colour in PALETTE_CASES] + [(gray_tie(), (1, 1, 0))]


@pytest.mark.parametrize("scene, colour", COLOUR_CASES, ids=["yellow", "cyan", "magenta", "white", "black", "tie"])
def test_the_boundary_colour_stands_out_from_the_boundary_pixels(scene, colour):
    cube, labels = scene
    rgb = tavlin.boundary_image(cube, labels, bands=(0, 1, 2), stretch=(0, 100))
    assert rgb[:, 3].tolist() == [list(map(float, colour))] * cube.shape[0]
    plain = tavlin.boundary_image(cube, np.ones_like(labels), bands=[0, 1, 2], stretch=[0, 100])
    assert np.array_equal(rgb[:, [0, 1, 2, 4, 5, 6, 7]], plain[:, [0, 1, 2, 4, 5, 6, 7]])
    explicit = tavlin.boundary_image(cube, labels, bands=(0, 1, 2), stretch=(0, 100), color=np.array([.25, .5, 1]))
    assert explicit[:, 3].tolist() == [[0.25, 0.5, 1.0]] * cube.shape[0]
