"""The range rule with normalize=False: values whose distance sums would
overflow (4 * bands * largest**2 not finite) are refused with a ValueError
naming the fix, where they used to leave every pixel unclaimed; values just
inside the rule, and any values with normalization on, are clustered."""

import numpy as np
import pytest

import tavlin


def checkerboard(rows, cols, bands, value):
    """Two opposite spectra side by side: differences of twice the value."""
    sign = np.where((np.arange(rows)[:, None] + np.arange(cols)[None, :]) % 2 == 0, 1.0, -1.0)
    return value * sign[:, :, None] * np.linspace(1.0, 0.75, bands)[None, None, :]


# 'sam' on one band warns that the angle sees no difference; the rule must
# hold there all the same.
@pytest.mark.filterwarnings("ignore:distance='sam' on a one-band cube")
@pytest.mark.parametrize("distance", ["euclidean", "sam"])
@pytest.mark.parametrize("bands", [1, 6])
def test_values_beyond_the_rule_are_refused(distance, bands):
    cube = checkerboard(10, 12, bands, 1e200)
    with pytest.raises(ValueError, match="normalize=True, or scale the cube down"):
        tavlin.superpixels(cube, 6, distance=distance, normalize=False, connectivity=False)
    # Normalised, the same cube is clustered, every pixel claimed.
    labels = tavlin.superpixels(cube, 6, distance=distance, connectivity=False)
    assert labels.min() >= 1


def test_values_inside_the_rule_are_clustered():
    bands = 6
    largest = np.sqrt(np.finfo(np.float64).max / (4.0 * bands)) * (1 - 1e-12)
    labels = tavlin.superpixels(checkerboard(10, 12, bands, largest), 6, distance="euclidean",
                                normalize=False, connectivity=False)
    assert labels.min() >= 1
    with pytest.raises(ValueError, match="normalize=False"):
        tavlin.superpixels(checkerboard(10, 12, bands, largest * 1.01), 6, distance="euclidean",
                           normalize=False, connectivity=False)


def test_values_outside_the_mask_do_not_count():
    cube = checkerboard(10, 12, 3, 1.0)
    cube[:, :2] = 1e300
    mask = np.ones((10, 12), dtype=bool)
    mask[:, :2] = False
    labels = tavlin.superpixels(cube, 6, distance="euclidean", normalize=False, connectivity=False, mask=mask)
    assert (labels[:, :2] == 0).all() and (labels[:, 2:] >= 1).all()


# The mirror: with normalize=False, values whose squares round to 0 (the
# largest below about 1.6e-162) give the angle nothing to measure and left
# every pixel unclaimed; 'sam' and 'sidtan' refuse them, the kinds without
# the angle and normalised values cluster them as before.
@pytest.mark.parametrize("largest", [1e-200, 1e-310])
@pytest.mark.parametrize("distance", ["sam", "sidtan"])
@pytest.mark.parametrize("connectivity", [False, True])
def test_values_too_small_for_the_angle_are_refused(distance, largest, connectivity):
    cube = np.abs(checkerboard(10, 12, 6, largest))
    with pytest.raises(tavlin.ValuesTooSmallError,
                       match="too small for distance .*turn normalisation on, or scale the cube up"):
        tavlin.superpixels(cube, 6, distance=distance, normalize=False, connectivity=connectivity)
    labels = tavlin.superpixels(cube, 6, distance=distance, connectivity=False)
    assert labels.min() >= 1


@pytest.mark.parametrize("distance", ["euclidean", "sid"])
def test_tiny_values_without_the_angle_are_clustered(distance):
    cube = np.abs(checkerboard(10, 12, 6, 1e-200))
    labels = tavlin.superpixels(cube, 6, distance=distance, normalize=False, connectivity=False)
    assert labels.min() >= 1


def test_the_angle_rule_turns_at_the_largest_value():
    # One value whose square is kept lifts the rule, as one too large sets it.
    cube = np.abs(checkerboard(10, 12, 6, 1e-200))
    cube[0, 0, 0] = 1e-150
    labels = tavlin.superpixels(cube, 6, distance="sam", normalize=False, connectivity=False)
    assert labels.shape == (10, 12)
