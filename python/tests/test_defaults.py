"""The front ends' defaults that fit the scene: the count grid delivers the
count asked for, the step grid keeps 1.1.0's seeds, and the weight fitted
to the scene holds the superpixels together where the kind's constant lets
the connectivity pass merge them away."""

import os
import pathlib

import numpy as np
import pytest

import tavlin
from conftest import SAMPLE_DATA, shaded_cube


def noisy_fields(rows, cols, bands, noise, seed=7):
    """Irregular fields (the cells of random points) of distinct spectra,
    with Gaussian noise of the given size against values near 0.5."""
    rng = np.random.default_rng(seed)
    points = rng.uniform(0, 1, size=(12, 2)) * (rows, cols)
    r, c = np.indices((rows, cols))
    owner = np.argmin((r[..., None] - points[:, 0]) ** 2 + (c[..., None] - points[:, 1]) ** 2, axis=2)
    spectra = rng.uniform(0.3, 0.7, size=(12, bands))
    cube = spectra[owner] + rng.normal(0, noise, size=(rows, cols, bands))
    return np.maximum(cube, 1e-3), owner + 1


def sample_scenes():
    folder = pathlib.Path(os.environ.get("TAVLIN_DATA_DIR", SAMPLE_DATA))
    if not (folder / "SalinasA_corrected.mat").exists() or not (folder / "Indian_part.mat").exists():
        return []
    loadmat = pytest.importorskip("scipy.io").loadmat
    indian = loadmat(folder / "Indian_part.mat")
    return [loadmat(folder / "SalinasA_corrected.mat")["salinasA_corrected"], indian["X"]]


@pytest.mark.parametrize("count", [100, 300])
def test_the_count_asked_for(count):
    """Within 10 % of the count at the defaults, for every kind, on a
    shaded scene, a noisy one and the sample scenes where they are."""
    scenes = [shaded_cube(95, 95, 12, seed=3, blocks=5), noisy_fields(90, 110, 16, 0.08)[0], *sample_scenes()]
    for index, cube in enumerate(scenes):
        for distance in tavlin.DISTANCES:
            labels, info = tavlin.superpixels(cube, count, distance=distance, return_info=True)
            assert abs(info.count - count) <= count // 10, (index, distance, info.count)
            assert info.grid == "count"


def test_the_step_grid_is_the_grid_of_1_1_0():
    """On 95 x 95 pixels the whole step S = round(sqrt(9025 / K)) gives 19 x
    19 seeds at K = 300 and 15 x 15 at K = 290; the count grid 16 x 19 and
    a product as near 290. Without the pass, every seed keeps a label."""
    cube = shaded_cube(95, 95, 6, seed=4, blocks=5)
    for count, step_seeds in ((300, 361), (290, 225)):
        _, step = tavlin.superpixels(cube, count, grid="step", connectivity=False, return_info=True)
        _, fitted = tavlin.superpixels(cube, count, connectivity=False, return_info=True)
        assert step.seeds.shape[0] == step_seeds and step.grid == "step"
        assert abs(fitted.seeds.shape[0] - count) <= 4
    # The step grid with the kind's constant weight is the bare engine's call.
    prepared, _, _ = tavlin._tavlin.prepare(cube, True, True, 0)
    bare, _ = tavlin._tavlin.segment_prepared(prepared, 300, 2, 0.05, True, 0)
    assert np.array_equal(tavlin.superpixels(cube, 300, grid="step", spatial_weight=0.05), bare)


def test_grid_values():
    cube = shaded_cube(20, 20, 3)
    assert np.array_equal(tavlin.superpixels(cube, 10, grid="STEP"), tavlin.superpixels(cube, 10, grid="step"))
    with pytest.raises(ValueError, match="grid must be 'count' or 'step'"):
        tavlin.superpixels(cube, 10, grid="square")
    with pytest.raises(TypeError, match="grid must be"):
        tavlin.superpixels(cube, 10, grid=1)


def test_the_fitted_weight_holds_a_noisy_scene_together():
    """On a noisy scene the divergences' constants let the pass merge most
    superpixels away; the fitted weights keep the count, and the accuracy
    within 0.01 of the angle's. A weight given is used as it is."""
    cube, truth = noisy_fields(120, 140, 24, 0.1)
    results = {}
    for distance in tavlin.DISTANCES:
        labels, info = tavlin.superpixels(cube, 300, distance=distance, return_info=True)
        results[distance] = tavlin.achievable_accuracy(labels, truth, background=None)
        assert info.count >= 270, (distance, info.count)
        constant = tavlin._tavlin.default_spatial_weight(tavlin.DISTANCES.index(distance) + 1, 24)
        assert info.spatial_weight > constant
        _, given = tavlin.superpixels(cube, 300, distance=distance, spatial_weight=constant, return_info=True)
        assert given.spatial_weight == constant
        if distance in ("sid", "sidtan"):  # what the constant gives here
            assert given.count < 200, (distance, given.count)
    for distance in ("sid", "sidtan"):
        assert results[distance] >= results["sam"] - 0.01, results
