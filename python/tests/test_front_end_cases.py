"""The front end's rough edges, one table of cases each: maps of whole
floats, truth of background only, the boundary picture's options and
colour, counts above the pixel count, one-band cubes with the angle and
divergence kinds, masked arrays, and the messages users see."""

import fractions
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


SMALL = shaded_cube(20, 21, 3, seed=8)  # 420 pixels
INSIDE = np.ones((20, 21), bool)
INSIDE[:, :6] = False  # 300 pixels inside

# (n_segments, mask, connectivity, count the grid is built for)
COUNTS = [
    (500, None, False, 420),
    (421, None, False, 420),
    (10**12, None, False, 420),
    (10**300, None, True, 420),
    (1e300, None, False, 420),
    (np.uint64(2**64 - 1), None, False, 420),
    (np.float32(3e38), None, True, 420),
    (420.0, None, False, 420),
    (500, INSIDE, False, 300),
    (10**300, INSIDE, True, 300),
    (37, None, False, 37),
    (37, INSIDE, False, 37),
]


@pytest.mark.parametrize("n_segments, mask, connectivity, used", COUNTS)
def test_a_count_above_the_pixels_is_lowered_to_them(n_segments, mask, connectivity, used):
    labels, info = tavlin.superpixels(SMALL, n_segments, mask=mask, return_info=True, connectivity=connectivity)
    assert info.requested_n_segments == int(n_segments) and type(info.requested_n_segments) is int
    assert info.n_segments == used
    reference = tavlin.superpixels(SMALL, used, mask=mask, return_info=True, connectivity=connectivity)
    assert np.array_equal(labels, reference[0])
    assert info.seeds.tobytes() == reference[1].seeds.tobytes()
    if used != 37 and not connectivity:  # a seed on every pixel inside
        assert info.count == used


ONE_BAND_REASONS = {"sam": "the angle between two one-band spectra is always 0",
                    "sid": "the spectral information divergence is constant on one band",
                    "sidtan": "is constant on one band"}


@pytest.mark.parametrize("distance", ["sam", "sid", "sidtan", 2, 3, 4])
@pytest.mark.parametrize("cube", [SMALL[:, :, 1], SMALL[:, :, 1:2]], ids=["2-D", "one band"])
def test_one_band_cubes_warn_for_the_angle_and_divergence_kinds(cube, distance):
    with pytest.warns(UserWarning) as caught:
        labels = tavlin.superpixels(cube, 30, distance=distance)
    assert len(caught) == 1 and caught[0].filename == __file__  # points at the caller
    text = str(caught[0].message)
    name = distance if isinstance(distance, str) else tavlin.DISTANCES[distance - 1]
    assert f"distance='{name}' on a one-band cube" in text and ONE_BAND_REASONS[name] in text
    assert 'use distance="euclidean"' in text
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert np.array_equal(labels, tavlin.superpixels(cube, 30, distance=distance))


@pytest.mark.parametrize("cube, distance", [(SMALL[:, :, 1], "euclidean"), (SMALL[:, :, 1], 1), (SMALL, "sam"),
                                            (SMALL[:, :, :2], "sid")])
def test_no_warning_where_the_distance_sees_the_values(cube, distance):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        tavlin.superpixels(cube, 30, distance=distance)


def masked(cube, hidden):
    return np.ma.MaskedArray(cube, mask=hidden)


FILLED = SMALL.copy()
FILLED[:3] = -9999.0
FILLED[5, 7, 2] = np.nan  # one band masked: the pixel is outside
ONE_BAND_MASKED = np.zeros(SMALL.shape, bool)
ONE_BAND_MASKED[:3] = True
ONE_BAND_MASKED[5, 7, 2] = True
OUTSIDE = ONE_BAND_MASKED.any(axis=2)
LEFT = np.ones((20, 21), bool)
LEFT[:, :4] = False

# (cube, mask, the plain cube and mask that give the same bits)
MASKED_CASES = [
    ("fill values masked", masked(FILLED, ONE_BAND_MASKED), None, SMALL, ~OUTSIDE),
    ("combined with mask=", masked(FILLED, ONE_BAND_MASKED), LEFT, SMALL, ~OUTSIDE & LEFT),
    ("nomask", np.ma.MaskedArray(SMALL), None, SMALL, None),
    ("nothing masked", masked(SMALL, np.zeros(SMALL.shape, bool)), LEFT, SMALL, LEFT),
    ("2-D cube", masked(FILLED[:, :, 0], OUTSIDE), None, SMALL[:, :, 0], ~OUTSIDE),
    ("float32", masked(FILLED.astype(np.float32), ONE_BAND_MASKED), None, SMALL.astype(np.float32), ~OUTSIDE),
]


@pytest.mark.parametrize("name, cube, mask, plain, plain_mask", MASKED_CASES)
def test_a_masked_array_keeps_its_masked_pixels_out(name, cube, mask, plain, plain_mask):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the 2-D case's one-band warning
        got = tavlin.superpixels(cube, 25, mask=mask, distance="sid", return_info=True)
        expected = tavlin.superpixels(plain, 25, mask=plain_mask, distance="sid", return_info=True)
    assert np.array_equal(got[0], expected[0])
    assert got[1].seeds.tobytes() == expected[1].seeds.tobytes() and got[1].scale == expected[1].scale
    if plain_mask is not None:
        assert np.all(got[0][~plain_mask] == 0) and np.all(got[0][plain_mask] > 0)


HUGE_BANDS = np.broadcast_to(np.float32(0.5), (1, 1, 2**31))
INTERNAL_NAMES = ("_tavlin", "check_options", "incompatible function arguments", "segment(", "tavlin_segment",
                  "default_spatial_weight")

# (call, error, message): the messages users see name their own call's terms.
MESSAGES = [
    (lambda: tavlin.superpixels(HUGE_BANDS, 1), ValueError, "The cube must hold at most 2147483647 values."),
    (lambda: tavlin.superpixels(HUGE_BANDS, 1, distance="euclidean"), ValueError, "at most 2147483647 values"),
    (lambda: tavlin.features(HUGE_BANDS, [[1]]), ValueError,
     "The cube may have at most 2147483647 pixels and as many bands."),
    (lambda: tavlin.superpixels(FILLED, 5), ValueError,
     "The cube must hold finite values only (it has NaN or Inf). Keep fill pixels out with nodata=np.nan "
     "(or the fill value) or mask=."),
    (lambda: tavlin.superpixels(masked(FILLED, np.zeros(SMALL.shape, bool)), 5), ValueError, "nodata=np.nan"),
    (lambda: tavlin.superpixels(SMALL, 5, nodata=10**400), ValueError, "nodata must be a real number"),
    (lambda: tavlin.superpixels(SMALL, 5, threads=2**70), None, None),
    (lambda: tavlin.superpixels(SMALL, fractions.Fraction(10**400 + 1, 3)), ValueError,
     "n_segments must be a whole number of 1 or more."),
    (lambda: tavlin.superpixels(SMALL, fractions.Fraction(10**400, 1)), None, None),
    (lambda: tavlin.superpixels(SMALL, float("inf")), ValueError, "n_segments must be a whole number of 1 or more."),
    (lambda: tavlin.segment_scene(b"/nonexistent/scene.npy", 5), FileNotFoundError, "/nonexistent/scene.npy"),
]


@pytest.mark.parametrize("call, error, message", MESSAGES)
def test_messages_name_the_users_terms(call, error, message):
    if error is None:
        assert call().shape == (20, 21)
        return
    with pytest.raises(error, match=re.escape(message)) as raised:
        call()
    assert not any(name in str(raised.value) for name in INTERNAL_NAMES)


def test_the_picture_docstring_example_runs():
    import doctest
    import tavlin._pictures
    result = doctest.testmod(tavlin._pictures)
    assert result.failed == 0 and result.attempted > 0
