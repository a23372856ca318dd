"""The Python package gives the M front end's labels, seeds and settings to
the bit on the same cubes."""

import numpy as np
import pytest

import tavlin
from conftest import SAMPLE_DATA, shaded_cube


def synthetic_calls():
    """(name, cube, K, Octave options, Python options): every kind, every
    option, and the number classes the M front end converts itself."""
    base = shaded_cube(37, 29, 12, seed=1)
    signed = np.round((base - 0.6) * 3000).astype(np.int16)  # values at and below 0 for the floor
    return [
        ("sam", base, 40, [], {}),
        ("euclidean", base, 40, ["Distance", "euclidean"], dict(distance="euclidean")),
        ("sid_floor", signed, 30, ["Distance", "sid"], dict(distance="sid")),
        ("sidtan_keep", base, 30, ["Distance", "sidtan", "NonPositive", "keep"],
         dict(distance="sidtan", nonpositive="keep")),
        ("raw_clusters", base, 55, ["Connectivity", False, "SpatialWeight", 0.3],
         dict(connectivity=False, spatial_weight=0.3)),
        ("unnormalized", base * 7.5, 25, ["Normalize", False, "Distance", 1],
         dict(normalize=False, distance=1)),
        ("uint16", np.round(base * 4000).astype(np.uint16), 33, ["Distance", "sid"], dict(distance="sid")),
        ("single", base.astype(np.float32), 33, [], {}),
        ("uint8_sidtan", np.round(base * 200).astype(np.uint8), 20, ["Distance", "sidtan"],
         dict(distance="sidtan")),
        ("logical", base > 0.7, 20, ["Distance", "euclidean"], dict(distance="euclidean")),
        ("one_band", base[:, :, 3].copy(), 20, [], {}),
        ("wide", shaded_cube(11, 64, 5, seed=2), 16, ["Distance", "sid", "Connectivity", False],
         dict(distance="sid", connectivity=False)),
    ]


def scene_calls():
    scenes = [("salinas", "SalinasA_corrected.mat", "salinasA_corrected"), ("indian", "Indian_part.mat", "X")]
    calls = []
    for name, file, variable in scenes:
        for distance in ("sam", "sid", "euclidean", "sidtan"):
            calls.append((f"{name}_{distance}", (str(SAMPLE_DATA / file), variable), 100,
                          ["Distance", distance], dict(distance=distance)))
    return calls


def check_same(python_result, octave):
    labels, info = python_result
    assert info.count == octave["count"]
    assert np.array_equal(labels, octave["labels"])
    assert np.array_equal(info.seeds + 1.0, octave["seeds"], equal_nan=True)
    assert info.scale == octave["scale"] and info.floored_values == octave["floored"]


@pytest.mark.filterwarnings("ignore:distance='sam' on a one-band cube")  # the one_band call's, on purpose
def test_synthetic_cubes_match_octave(octave_runner):
    calls = synthetic_calls()
    results = octave_runner([(name, cube, K, octave, None) for name, cube, K, octave, _ in calls])
    floored = 0
    for name, cube, K, _, options in calls:
        python_result = tavlin.superpixels(cube, K, return_info=True, **options)
        check_same(python_result, results[name])
        floored += python_result[1].floored_values
    assert floored > 0  # the floor was exercised


def test_sample_scenes_match_octave(octave_runner):
    if not SAMPLE_DATA.is_dir():
        pytest.skip(f"sample scenes not found at {SAMPLE_DATA}")
    calls = scene_calls()
    results = octave_runner([(name, None, K, octave, scene) for name, scene, K, octave, _ in calls])
    for name, _, K, _, options in calls:
        octave = results[name]
        cube = octave["cube"]  # whole numbers, which the files store as integers of 16 bits
        check_same(tavlin.superpixels(cube, K, return_info=True, **options), octave)
        # The scene as numpy most often holds it: rows x cols x bands in C order, as integers.
        integers = np.ascontiguousarray(cube).astype(np.int32)
        assert np.array_equal(integers, cube)
        check_same(tavlin.superpixels(integers, K, return_info=True, **options), octave)
