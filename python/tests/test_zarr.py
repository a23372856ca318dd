"""Zarr in and out: the command and the tiled call read a 3-D Zarr array
(a plain one, or an xarray store's variable by its dimension names) in
windows, with the bits of the numpy call; the tiled call writes its labels
to a Zarr array; the reading rules hold for stores as for rasters."""

import json
import os

import numpy as np
import pytest

import tavlin
from tavlin import _cli, _raster_read, _tiled
from conftest import shaded_cube

zarr = pytest.importorskip("zarr")
distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False, protocol="tcp://",
                                       host="127.0.0.1", dashboard_address=None)
    with distributed.Client(cluster) as client:
        yield client
    cluster.close()


def plain_store(path, cube, chunks=(16, 16, 2)):
    zarr.save_array(str(path), cube, chunks=chunks)
    return str(path)


STORE_WKT = _raster_read.WGS84_WKT.replace('"WGS 84"', '"Test"', 1)


def xarray_store(path, cube, fill=None):
    """An xarray store: variable 'radiance' as (wavelength, y, x) with
    float32 values, wavelengths in micrometres, x/y on a 30 m grid and a
    grid mapping holding the CRS; a 2-D 'quality' variable beside it."""
    xr = pytest.importorskip("xarray")
    rows, cols, bands = cube.shape
    variable = xr.DataArray(cube.transpose(2, 0, 1), dims=("wavelength", "y", "x"))
    variable.attrs["grid_mapping"] = "crs"
    dataset = xr.Dataset({"radiance": variable, "quality": (("y", "x"), np.ones((rows, cols), np.uint8))},
                         coords={"wavelength": ("wavelength", np.linspace(0.45, 2.4, bands), {"units": "um"}),
                                 "y": 4_500_000.0 - 30.0 * np.arange(rows), "x": 600_000.0 + 30.0 * np.arange(cols),
                                 "crs": ((), 0, {"crs_wkt": STORE_WKT})})
    encoding = {"radiance": {"chunks": (bands, 11, 13)} | ({"_FillValue": fill} if fill is not None else {})}
    dataset.to_zarr(str(path), encoding=encoding)
    return str(path)


def test_windows_of_zarr_arrays_are_the_slices_of_the_cube(tmp_path):
    cube = shaded_cube(37, 29, 5, seed=3)
    single = cube.astype(np.float32)
    stores = {plain_store(tmp_path / "plain.zarr", cube): cube,
              plain_store(tmp_path / "nosuffix", cube, chunks=(5, 7, 5)): cube,
              xarray_store(tmp_path / "cube.zarr", single) + ":radiance": single,
              str(tmp_path / "cube.zarr") + "/": single}  # the one 3-D variable, as tab completion names the folder
    for name, expected in stores.items():
        info = _raster_read.scene_info(name)
        assert (info.driver, info.rows, info.cols, info.bands, info.dtype) == ("Zarr array", 37, 29, 5,
                                                                                str(expected.dtype))
        files = _tiled._FileWindows(name)
        for box in [(0, 37, 0, 29), (3, 20, 5, 6), (36, 37, 0, 29), (11, 22, 13, 26)]:
            assert np.array_equal(files.read(*box), expected[box[0]:box[1], box[2]:box[3]]), (name, box)
        scene = _raster_read.read_scene(name, bands="1,3:4")
        assert np.array_equal(scene.cube, expected[:, :, [0, 2, 3]])
    info = _raster_read.scene_info(str(tmp_path / "cube.zarr"))
    assert info.wavelengths == pytest.approx(tuple(np.linspace(450.0, 2400.0, 5)))
    assert info.axes == (("wavelength", "band"), ("y", "row"), ("x", "col")) and info.crs_name == "Test"
    assert info.transform == (30.0, 0.0, 600_000.0 - 15.0, 0.0, -30.0, 4_500_000.0 + 15.0)


@pytest.mark.parametrize("distance", ["sam", "sid"])
def test_the_tiled_call_on_a_zarr_store_is_the_numpy_call_and_writes_zarr(client, tmp_path, distance):
    cube = shaded_cube(70, 58, 4, seed=12).astype(np.float32)
    cube[:6, :9] = np.nan  # outside, by the store's fill value given as nodata
    source = xarray_store(tmp_path / "scene.zarr", cube, fill=np.float32(np.nan)) + ":radiance"
    expected, whole = tavlin.superpixels(cube, 45, distance=distance, nodata=np.nan, return_info=True)
    out = tmp_path / "labels.zarr"
    labels, seeds, info = tavlin.superpixels_tiled(client, source, 45, tile=24, distance=distance, nodata=np.nan,
                                                   out=str(out))
    assert isinstance(labels, zarr.Array) and labels.chunks == (24, 24) and labels.dtype == np.int64
    assert np.array_equal(labels[:], expected) and seeds.tobytes() == whole.seeds.tobytes()
    written = zarr.open_array(str(out), mode="r")
    assert written.attrs["_ARRAY_DIMENSIONS"] == ["y", "x"] and written.attrs["tavlin_version"] == tavlin.__version__
    used = json.loads(written.attrs["tavlin_options"])
    assert used["distance"] == distance and used["count"] == whole.count and used["nodata"] != used["nodata"]  # NaN
    assert [name for name in os.listdir(tmp_path) if "partial" in name] == []
    # A second call replaces the store; a folder that is no store is refused.
    labels, _, _ = tavlin.superpixels_tiled(client, plain_store(tmp_path / "plain.zarr", np.nan_to_num(cube)), 9,
                                            tile=32, out=str(out))
    assert np.array_equal(labels[:], tavlin.superpixels(np.nan_to_num(cube), 9)) and labels.chunks == (32, 32)
    (tmp_path / "folder.zarr").mkdir()
    with pytest.raises(ValueError, match="which is no Zarr store"):
        tavlin.superpixels_tiled(client, source, 9, out=str(tmp_path / "folder.zarr"))
    with pytest.raises(ValueError, match="out names a file the call reads"):
        tavlin.superpixels_tiled(client, str(tmp_path / "plain.zarr"), 9, out=str(tmp_path / "plain.zarr"))


def test_the_command_segments_a_zarr_store_with_its_georeferencing(tmp_path, capsys):
    rasterio = pytest.importorskip("rasterio")
    cube = shaded_cube(31, 27, 6, seed=5).astype(np.float32)
    source = xarray_store(tmp_path / "scene.zarr", cube)
    plain = plain_store(tmp_path / "bare.zarr", cube)
    assert _cli.main(["segment", source + ":radiance", plain, "-n", "16", "--bands", "2:5", "--out",
                      str(tmp_path / "out")]) == 0
    expected = tavlin.superpixels(cube[:, :, 1:5], 16)
    with rasterio.open(tmp_path / "out" / "scene_radiance_labels.tif") as dataset:
        assert np.array_equal(dataset.read(1), expected)
        assert dataset.crs == rasterio.crs.CRS.from_wkt(STORE_WKT)
        assert tuple(dataset.transform)[:6] == (30.0, 0.0, 600_000.0 - 15.0, 0.0, -30.0, 4_500_000.0 + 15.0)
    with rasterio.open(tmp_path / "out" / "bare_labels.tif") as dataset:
        assert np.array_equal(dataset.read(1), expected) and dataset.crs is None
    err = capsys.readouterr().err
    assert f"{plain}: no CRS: the labels are written without georeferencing" in err


def test_remote_stores_are_read_only_when_the_rules_allow_the_network(tmp_path):
    for name in ("s3://bucket/scene.zarr", "https://example.org/scene.zarr:radiance", "gs://b/c.zarr"):
        with pytest.raises(_raster_read.SceneError, match="a network name is read only with --allow-network"):
            _raster_read.scene_info(name)
        with pytest.raises(tavlin.TileReadError, match="a network name is read only with --allow-network"):
            _tiled._FileWindows(name)
    with pytest.raises(_raster_read.SceneError,
                       match="no array 'nothing' \\(arrays: crs, quality, radiance, wavelength"):
        _raster_read.scene_info(xarray_store(tmp_path / "s.zarr", shaded_cube(8, 9, 3)) + ":nothing")
    plain_store(tmp_path / "two.zarr", np.ones((4, 5, 2)))
    with pytest.raises(_raster_read.SceneError, match="the store is one array"):
        _raster_read.scene_info(str(tmp_path / "two.zarr") + ":radiance")
