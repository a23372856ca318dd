"""band_axis= of numpy cubes, the warning of a cube that looks bands-first,
and the one-line repr of SuperpixelInfo."""

import warnings

import numpy as np
import pytest

import tavlin
from conftest import same_result, shaded_cube


@pytest.mark.parametrize("band_axis, order", [(0, (2, 0, 1)), (-3, (2, 0, 1)), (1, (0, 2, 1)), (-2, (0, 2, 1)),
                                              (2, (0, 1, 2)), (-1, (0, 1, 2))])
def test_the_band_axis_gives_the_bits_of_the_cube_with_its_bands_last(band_axis, order):
    cube = shaded_cube(30, 37, 5, seed=4)
    moved = cube.transpose(order)
    expected = tavlin.superpixels(cube, 20, distance="sidtan", return_info=True)
    same_result(tavlin.superpixels(moved, 20, distance="sidtan", return_info=True, band_axis=band_axis), expected)
    # A masked array keeps its masked pixels out along the moved axes.
    masked = np.ma.masked_array(moved, mask=np.zeros(moved.shape, dtype=bool))
    hole = [slice(None)] * 3
    hole[order.index(0)], hole[order.index(1)] = slice(0, 4), slice(0, 6)
    masked.mask[tuple(hole)] = True
    inside = np.ones((30, 37), dtype=bool)
    inside[:4, :6] = False
    same_result(tavlin.superpixels(masked, 20, return_info=True, band_axis=band_axis),
                tavlin.superpixels(cube, 20, return_info=True, mask=inside))


def test_a_bands_first_cube_warns_and_says_how_to_silence_it():
    bands_first = shaded_cube(60, 80, 4, seed=1).transpose(2, 0, 1)  # 4 x 60 x 80, as rasterio reads
    with pytest.warns(tavlin.BandAxisWarning, match=r"4 x 60 x 80 .* looks like bands .* Pass band_axis=0 for bands "
                      r"first, or band_axis=-1 to keep the last axis and silence this warning"):
        tavlin.superpixels(bands_first, 10)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for cube, band_axis in [(bands_first, -1), (bands_first, 0), (shaded_cube(60, 80, 4), None),
                                (shaded_cube(8, 20, 40), None),   # above a quarter of the second
                                (shaded_cube(21, 84, 80), None)]:  # above a quarter of the third
            tavlin.superpixels(cube, 6, band_axis=band_axis)
    assert issubclass(tavlin.BandAxisWarning, UserWarning)


@pytest.mark.parametrize("band_axis, error", [(3, tavlin.InvalidArgumentError), (-4, tavlin.InvalidArgumentError),
                                              (1.0, tavlin.ArgumentTypeError), (True, tavlin.ArgumentTypeError),
                                              ("bands", tavlin.ArgumentTypeError)])
def test_a_band_axis_out_of_range_is_refused(band_axis, error):
    with pytest.raises(error, match="band_axis must be None or a whole number from -3 to 2"):
        tavlin.superpixels(np.ones((5, 6, 3)), 4, band_axis=band_axis)


def test_info_prints_on_one_line_without_the_seeds():
    _, info = tavlin.superpixels(shaded_cube(90, 90, 3), 400, return_info=True)
    text = repr(info)
    assert "\n" not in text and len(text) < 400
    assert text.startswith(f"SuperpixelInfo(count={info.count}, seeds=<{info.count} x 2 float64>, distance='sam'")
    assert str(info.seeds[0, 0]) not in text and f"n_segments={info.n_segments})" in text
