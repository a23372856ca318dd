"""Bad arguments raise TypeError or ValueError with the M front end's rules
and messages (in Python's names), before anything is computed."""

import re

import numpy as np
import pytest

import tavlin
from conftest import shaded_cube

CUBE = shaded_cube(12, 10, 4)

CASES = [
    # (arguments, keywords, error, message)
    ((CUBE.astype(complex), 5), {}, TypeError, "The cube must be a real numeric or logical rows x cols x bands array."),
    ((np.array([["a"]]), 5), {}, TypeError, "real numeric or logical"),
    ((np.empty((2, 2), dtype=object), 1), {}, TypeError, "real numeric or logical"),
    ((np.zeros(5), 1), {}, ValueError, "rows x cols x bands array"),
    ((np.zeros((2, 2, 2, 2)), 1), {}, ValueError, "rows x cols x bands array"),
    ((np.where(np.arange(480).reshape(12, 10, 4) == 7, np.nan, CUBE), 5), {}, ValueError,
     "The cube must hold finite values only (it has NaN or Inf)."),
    ((np.where(CUBE > 0.9, np.inf, CUBE).astype(np.float32), 5), {}, ValueError, "finite values only"),
    ((CUBE, 0), {}, ValueError, "n_segments must be a whole number of 1 or more."),
    ((CUBE, -2**70), {}, ValueError, "n_segments must be a whole number of 1 or more."),
    ((CUBE, 2.5), {}, ValueError, "whole number"),
    ((CUBE, float("inf")), {}, ValueError, "whole number"),
    ((CUBE, float("nan")), {}, ValueError, "whole number"),
    ((CUBE, True), {}, TypeError, "whole number"),
    ((CUBE, "5"), {}, TypeError, "whole number"),
    ((CUBE, 5), dict(distance="cosine"), ValueError,
     "distance must be 'euclidean', 'sam', 'sid', 'sidtan' or 1 to 4."),
    ((CUBE, 5), dict(distance=5), ValueError, "or 1 to 4"),
    ((CUBE, 5), dict(distance=2.5), ValueError, "or 1 to 4"),
    ((CUBE, 5), dict(distance=True), TypeError, "or 1 to 4"),
    ((CUBE, 5), dict(distance=None), TypeError, "or 1 to 4"),
    ((CUBE, 5), dict(spatial_weight=1.5), ValueError, "spatial_weight must be a real number from 0 to 1."),
    ((CUBE, 5), dict(spatial_weight=-0.1), ValueError, "from 0 to 1"),
    ((CUBE, 5), dict(spatial_weight=float("nan")), ValueError, "from 0 to 1"),
    ((CUBE, 5), dict(spatial_weight="0.1"), TypeError, "from 0 to 1"),
    ((CUBE, 5), dict(spatial_weight=False), TypeError, "from 0 to 1"),
    ((CUBE, 5), dict(connectivity=2), ValueError, "connectivity must be True or False."),
    ((CUBE, 5), dict(connectivity="yes"), TypeError, "connectivity must be True or False."),
    ((CUBE, 5), dict(normalize=0.5), ValueError, "normalize must be True or False."),
    ((CUBE, 5), dict(normalize=None), TypeError, "normalize must be True or False."),
    ((CUBE, 5), dict(nonpositive="clip"), ValueError, "nonpositive must be 'floor' or 'keep'."),
    ((CUBE, 5), dict(nonpositive=0), TypeError, "nonpositive must be 'floor' or 'keep'."),
    ((CUBE, 5), dict(threads=0), ValueError, "threads must be None or a whole number of 1 or more."),
    ((CUBE, 5), dict(threads=2.0), TypeError, "threads must be None"),
    ((CUBE, 5), dict(threads=True), TypeError, "threads must be None"),
]


@pytest.mark.parametrize("arguments, keywords, error, message", CASES)
def test_bad_arguments(arguments, keywords, error, message):
    with pytest.raises(error, match=re.escape(message)):
        tavlin.superpixels(*arguments, **keywords)


def test_unknown_keyword_and_positional_options():
    with pytest.raises(TypeError):
        tavlin.superpixels(CUBE, 5, Distance="sam")
    with pytest.raises(TypeError):
        tavlin.superpixels(CUBE, 5, "sam")


def test_accepted_spellings():
    reference = tavlin.superpixels(CUBE, 6, distance="sid")
    for distance in ("SID", "Sid", 3, 3.0, np.int8(3)):
        assert np.array_equal(tavlin.superpixels(CUBE, 6, distance=distance), reference)
    for count in (6.0, np.int64(6), np.float32(6)):
        assert np.array_equal(tavlin.superpixels(CUBE, count, distance="sid"), reference)
    assert np.array_equal(tavlin.superpixels(CUBE, 6, distance="sid", nonpositive="FLOOR"), reference)
    raw = tavlin.superpixels(CUBE, 6, connectivity=False)
    assert np.array_equal(tavlin.superpixels(CUBE, 6, connectivity=0), raw)
    assert np.array_equal(tavlin.superpixels(CUBE, 6, connectivity=np.bool_(False)), raw)


def test_the_extension_checks_what_the_engine_assumes():
    # The compiled entry is reached only through superpixels, but holds its
    # own line: no setting can send the engine outside its range.
    from tavlin import _tavlin
    for kind, m, count, threads in ((0, 0.1, 5, 0), (5, 0.1, 5, 0), (2, 1.5, 5, 0), (2, float("nan"), 5, 0),
                                    (2, 0.1, 0, 0), (2, 0.1, 121, 0), (2, 0.1, 5, -1)):
        with pytest.raises(ValueError):
            _tavlin.segment(CUBE, count, kind, m, True, True, False, threads)
    with pytest.raises(TypeError):
        _tavlin.segment(CUBE.astype(np.float16), 5, 2, 0.1, True, True, False, 0)
    with pytest.raises(ValueError, match="strides"):
        _tavlin.segment(CUBE[::-1], 5, 2, 0.1, True, True, False, 0)
    huge = np.lib.stride_tricks.as_strided(np.zeros(1), shape=(70000, 70000, 1), strides=(0, 0, 0))
    with pytest.raises(ValueError, match="at most 2147483647 values"):
        tavlin.superpixels(huge, 5)


def test_a_count_that_places_no_seed_gives_one_superpixel():
    # A 40 x 1 cube at n_segments = 1: the grid step 6 is wider than the cube.
    labels, info = tavlin.superpixels(np.linspace(0.1, 1.0, 80).reshape(40, 1, 2), 1, return_info=True)
    assert info.count == 1
    assert labels.shape == (40, 1) and np.all(labels == 1)
    assert info.seeds.tolist() == [[19.5, 0.0]]
