"""Edges a new user met: a truth map whose classes start at 0, a reversed
--bands range, and a NetCDF placed by CF latitude/longitude coordinates
without a grid mapping."""

import warnings

import numpy as np
import pytest

import tavlin
from tavlin import _cli, _raster_read
from conftest import shaded_cube


def argmax_truth():
    """Labels of three vertical strips and a truth map of classes 0, 1, 2
    (as argmax gives them) that cuts across them."""
    labels = np.repeat(np.array([[1, 1, 2, 2, 3, 3]]), 4, axis=0)
    truth = np.zeros((4, 6), dtype=np.int64)
    truth[:, 1:3] = 1
    truth[:, 5] = 2
    return labels, truth


def test_a_truth_map_holding_0_warns_unless_background_says_what_0_is():
    labels, truth = argmax_truth()
    with pytest.warns(UserWarning, match=r"truth holds 12 pixels of value 0, left out as unlabelled: pass "
                                         r"background=0 to say so .* or background=None when 0 is a class"):
        default = tavlin.achievable_accuracy(labels, truth)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        # Class 0 left out, each strip holds one class of what is left.
        assert tavlin.achievable_accuracy(labels, truth, background=0) == default == 1.0
        # Class 0 counted: each strip is half class 0.
        assert tavlin.achievable_accuracy(labels, truth, background=None) == 12 / 24
        assert tavlin.achievable_accuracy(labels, truth, background=2.0) == 12 / 20
        assert tavlin.achievable_accuracy(labels, truth + 1) == 12 / 24  # no 0: nothing to warn about
    with pytest.raises(tavlin.InvalidArgumentError, match="every value is the background, 2"):
        tavlin.achievable_accuracy(labels, np.full((4, 6), 2), background=2)


INVALID, WRONG_TYPE = tavlin.InvalidArgumentError, tavlin.ArgumentTypeError


@pytest.mark.parametrize("background, error", [(-1, INVALID), (0.5, INVALID), ("none", INVALID), (np.inf, INVALID),
                                               (True, WRONG_TYPE), ([0], WRONG_TYPE)])
def test_a_background_out_of_range_is_refused(background, error):
    labels, truth = argmax_truth()
    with pytest.raises(error, match="background must be 'auto', None or a whole number 0 or more"):
        tavlin.achievable_accuracy(labels, truth, background=background)


@pytest.mark.parametrize("selection, said", [
    ("10:5", "'10:5' is a reversed range (its first band is after its last); write it lowest first, 5:10"),
    ("2,8:3", "'8:3' is a reversed range (its first band is after its last); write it lowest first, 3:8"),
    ("0.9um:500nm", "'0.9um:500nm' is a reversed range (its first wavelength is above its last); write it lowest "
                    "first, 500nm:0.9um"),
    ("5:40", "'5:40' is outside the bands 1 to 12"),
])
def test_a_reversed_band_range_is_called_reversed(tmp_path, capsys, selection, said):
    pytest.importorskip("rasterio")
    from command_scenes import write_envi
    path = str(tmp_path / "swath.img")
    write_envi(path, bands=12)
    assert _cli.main(["segment", path, "-n", "4", "--bands", selection, "--out", str(tmp_path / "out")]) == 1
    assert f"--bands {selection}: {said}" in capsys.readouterr().err


def write_latlon_netcdf(path, cube, units=("degrees_north", "degrees_east"), names=("lat", "lon")):
    netCDF4 = pytest.importorskip("netCDF4")
    rows, cols, bands = cube.shape
    with netCDF4.Dataset(path, "w") as dataset:
        for name, size in zip((*names, "band"), cube.shape):
            dataset.createDimension(name, size)
        dataset.createVariable("reflectance", "f8", (*names, "band"))[:] = cube
        lat = dataset.createVariable(names[0], "f8", (names[0],))
        lat[:] = 45.0 - 0.001 * np.arange(rows)
        lon = dataset.createVariable(names[1], "f8", (names[1],))
        lon[:] = 7.0 + 0.001 * np.arange(cols)
        if units is not None:
            lat.units, lon.units = units


@pytest.mark.parametrize("names, units, georeferenced", [
    (("lat", "lon"), ("degrees_north", "degrees_east"), True),
    (("latitude", "longitude"), ("degrees", "degrees"), True),
    (("y", "x"), ("degrees_north", "degrees_east"), True),  # CF's units say it, whatever the names
    (("y", "x"), ("m", "m"), False),
])
def test_cf_latitude_longitude_coordinates_place_the_labels_in_wgs84(tmp_path, capsys, names, units, georeferenced):
    rasterio = pytest.importorskip("rasterio")
    cube = shaded_cube(24, 30, 4, seed=3)
    path = str(tmp_path / "granule.nc")
    write_latlon_netcdf(path, cube, units=units, names=names)
    assert _cli.main(["segment", path, "-n", "12", "--out", str(tmp_path / "out")]) == 0
    err = capsys.readouterr().err
    with rasterio.open(tmp_path / "out" / "granule_labels.tif") as dataset:
        assert np.array_equal(dataset.read(1), tavlin.superpixels(cube, 12))
        assert dataset.transform.a == pytest.approx(0.001) and dataset.transform.c == pytest.approx(7.0 - 0.0005)
        if georeferenced:
            assert dataset.crs is not None and dataset.crs.to_epsg() == 4326
            assert "no CRS" not in err
        else:
            assert dataset.crs is None
            assert f"{path}: no CRS: the labels are written with the file's geotransform but no CRS" in err
            assert "without georeferencing" not in err
    shown = "\n".join(_raster_read.describe(_raster_read.scene_info(path)))
    assert ("EPSG:4326 (WGS 84, taken from the CF latitude/longitude coordinates)" in shown) == georeferenced
