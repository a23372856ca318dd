"""xarray DataArrays in and out: the labels of the numpy call on the cube
transposed to (row, col, band), as a DataArray with the cube's spatial
coordinates, CRS and what made them; the DataArray.tavlin accessor; and
``import tavlin`` importing neither xarray nor Dask."""

import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import tavlin
from conftest import same_result, shaded_cube

xr = pytest.importorskip("xarray")


def geo_cube(rows=36, cols=44, bands=6, seed=3, dims=("band", "y", "x")):
    """A DataArray cube in the given dimension order, with coordinates of
    pixel centres 30 m apart and wavelengths; and its rows x cols x bands
    values."""
    values = shaded_cube(rows, cols, bands, seed=seed)
    coords = {"y": 4_100_000.0 - 30.0 * np.arange(rows) - 15.0, "x": 500_000.0 + 30.0 * np.arange(cols) + 15.0}
    axis = {"y": 0, "x": 1}
    band = [d for d in dims if d not in axis][0]
    axis[band] = 2
    coords[band] = 400.0 + 10.0 * np.arange(bands)
    array = xr.DataArray(values.transpose([axis[d] for d in dims]), dims=dims, coords=coords,
                         attrs={"units": "reflectance"})
    return array, values


def check_labels(labels, cube, expected, spatial=("y", "x")):
    assert isinstance(labels, xr.DataArray) and labels.dims == spatial
    assert labels.dtype == np.int64 and np.array_equal(labels.values, expected)
    for dim in spatial:
        assert np.array_equal(labels[dim].values, cube[dim].values)
    assert labels.attrs["tavlin_version"] == tavlin.__version__
    return json.loads(labels.attrs["tavlin_options"])


@pytest.mark.parametrize("dims", [("band", "y", "x"), ("y", "x", "band"), ("y", "wavelength", "x"),
                                  ("y", "x", "channel")])
def test_labels_are_the_numpy_calls_with_the_cubes_coordinates(dims):
    cube, values = geo_cube(dims=dims)
    expected = tavlin.superpixels(values, 30, distance="sid", return_info=True)
    labels, info = tavlin.superpixels(cube, 30, distance="sid", return_info=True)
    same_result((labels.values, info), expected)
    used = check_labels(labels, cube, expected[0])
    band = [d for d in dims if d not in ("x", "y")][0]
    assert used["band_dim"] == band and used["distance"] == "sid" and used["count"] == info.count
    assert used["spatial_weight"] == info.spatial_weight and used["requested_n_segments"] == 30
    # Not the cube's coordinate of the bands, nor its attributes.
    assert band not in labels.coords and "units" not in labels.attrs


def test_a_rioxarray_cube_keeps_its_crs_and_transform(tmp_path):
    rioxarray = pytest.importorskip("rioxarray")
    rasterio = pytest.importorskip("rasterio")
    from rasterio.transform import from_origin
    values = shaded_cube(33, 41, 5, seed=8)
    path = tmp_path / "scene.tif"
    with rasterio.open(path, "w", driver="GTiff", width=41, height=33, count=5, dtype="float64", crs="EPSG:32633",
                       transform=from_origin(500000.0, 4100000.0, 30.0, 30.0)) as out:
        out.write(values.transpose(2, 0, 1))
    cube = rioxarray.open_rasterio(path)  # (band, y, x), CRS in spatial_ref
    labels = cube.tavlin.superpixels(25, nodata=None)
    check_labels(labels, cube, tavlin.superpixels(values, 25))
    assert labels.rio.crs == cube.rio.crs and labels.rio.crs.to_epsg() == 32633
    assert labels.rio.transform() == cube.rio.transform()
    written = tmp_path / "labels.tif"
    labels.rio.to_raster(written)
    with rasterio.open(written) as back:
        assert back.crs.to_epsg() == 32633 and back.transform == from_origin(500000.0, 4100000.0, 30.0, 30.0)
        assert np.array_equal(back.read(1), labels.values)


@pytest.mark.parametrize("store", ["netcdf", "zarr"])
def test_a_netcdf_or_zarr_store_variable_goes_in(tmp_path, store):
    if store == "netcdf":
        pytest.importorskip("netCDF4")
    else:
        pytest.importorskip("zarr")
        pytest.importorskip("dask")
    cube, values = geo_cube(dims=("y", "x", "wavelength"), seed=11)
    mask = np.ones(values.shape[:2], dtype=bool)
    mask[:5, :7] = False
    dataset = xr.Dataset({"reflectance": cube, "inside": (("y", "x"), mask.astype(np.uint8))})
    if store == "netcdf":
        dataset.to_netcdf(tmp_path / "scene.nc")
        opened = xr.open_dataset(tmp_path / "scene.nc")
    else:
        dataset.to_zarr(tmp_path / "scene.zarr")
        opened = xr.open_zarr(tmp_path / "scene.zarr")  # Dask-backed: computed for the whole-scene call
        assert opened["reflectance"].chunks is not None
    # The mask as a DataArray in the other order of the spatial dimensions.
    labels = tavlin.superpixels(opened["reflectance"], 20, mask=opened["inside"].transpose("x", "y"))
    used = check_labels(labels, opened, tavlin.superpixels(values, 20, mask=mask))
    assert used["mask"] is True and (labels.values[:5, :7] == 0).all()
    opened.close()


@pytest.mark.parametrize("dims, band_dim, error", [
    (("y", "x", "layer"), None,
     "do not say which holds the bands: name it with band_dim= \\(e.g. band_dim='layer'\\)"),
    (("band", "y", "x"), "z", "band_dim must be None or the name of one of the DataArray's three dimensions"),
    (("y", "x", "band", "time"), None, "must have two dimensions .* it has 'y', 'x', 'band', 'time'"),
])
def test_the_band_dimension_found_or_refused(dims, band_dim, error):
    array = xr.DataArray(np.ones((8, 9, 3, 2)[:len(dims)]), dims=dims)
    with pytest.raises(tavlin.InvalidArgumentError, match=error):
        tavlin.superpixels(array, 4, band_dim=band_dim)


def test_a_band_dimension_of_any_name_and_a_one_band_array():
    values = shaded_cube(20, 24, 4, seed=2)
    array = xr.DataArray(values.transpose(1, 2, 0), dims=("col", "layer", "row"))
    labels = tavlin.superpixels(array, 9, band_dim="layer")
    assert labels.dims == ("col", "row")
    assert np.array_equal(labels.values, tavlin.superpixels(values.transpose(1, 0, 2), 9))
    plane = xr.DataArray(values[:, :, 0], dims=("y", "x"))
    labels = tavlin.superpixels(plane, 9, distance="euclidean")
    assert np.array_equal(labels.values, tavlin.superpixels(values[:, :, 0], 9, distance="euclidean"))
    with pytest.raises(tavlin.InvalidArgumentError, match="band_axis"):
        tavlin.superpixels(array, 9, band_dim="layer", band_axis=0)


def test_features_and_boundary_image_take_dataarrays():
    cube, values = geo_cube(dims=("band", "y", "x"), seed=5)
    labels = cube.tavlin.superpixels(16)
    plain = tavlin.superpixels(values, 16)
    expected = tavlin.features(values, plain, std=True)
    for given in (tavlin.features(cube, labels, std=True), cube.tavlin.features(labels.transpose("x", "y"), std=True),
                  tavlin.features(values, labels)):
        assert np.array_equal(given.mean, expected.mean) and np.array_equal(given.edges, expected.edges)
    assert np.array_equal(tavlin.features(cube, labels, std=True).std, expected.std)
    image = cube.tavlin.boundary_image(labels, bands=(4, 2, 0))
    assert image.dims == ("y", "x", "rgb") and np.array_equal(image["x"].values, cube["x"].values)
    assert np.array_equal(image.values, tavlin.boundary_image(values, plain, bands=(4, 2, 0)))


def test_hierarchy_takes_dataarrays_and_gives_its_levels_as_one():
    cube, values = geo_cube(dims=("band", "y", "x"), seed=6)
    labels = cube.tavlin.superpixels(40)
    expected = tavlin.hierarchy(values, labels.values, [20, 6], distance="sid", shape=0.5)
    for given in (tavlin.hierarchy(cube, labels, [20, 6], distance="sid", shape=0.5),
                  cube.tavlin.hierarchy(labels.transpose("x", "y"), (20, 6), distance="sid", shape=0.5),
                  tavlin.hierarchy(values, labels, [20, 6], distance="sid", shape=0.5)):
        levels = given.labels
        assert isinstance(levels, xr.DataArray) and levels.dims == ("level", "y", "x")
        assert np.array_equal(levels.values, expected.labels) and levels.dtype == expected.labels.dtype
        assert levels["count"].values.tolist() == expected.counts.tolist() == [20, 6]
        for dim in ("y", "x"):
            assert np.array_equal(levels[dim].values, cube[dim].values)
        assert all(np.array_equal(a, b) for a, b in zip(given.parents, expected.parents))
        assert all(np.array_equal(a, b) for a, b in zip(given.mean, expected.mean))
        assert np.array_equal(given.merge_cost, expected.merge_cost)
        used = json.loads(levels.attrs["tavlin_options"])
        assert (used["distance"], used["shape"], used["counts"]) == ("sid", 0.5, [20, 6])
        assert levels.attrs["tavlin_call"] == "tavlin.hierarchy"
    used = json.loads(tavlin.hierarchy(cube, labels, 10, distance=4, nonpositive="KEEP").labels.attrs["tavlin_options"])
    assert (used["band_dim"], used["distance"], used["nonpositive"], used["level_counts"]) == ("band", "sidtan", "keep",
                                                                                             [10])
    with pytest.raises(tavlin.InvalidArgumentError, match="band_dim"):
        tavlin.hierarchy(cube, labels, 10, band_dim="wavelength")


def test_hierarchy_levels_keep_a_rioxarray_cubes_crs(tmp_path):
    rioxarray = pytest.importorskip("rioxarray")
    rasterio = pytest.importorskip("rasterio")
    from rasterio.transform import from_origin
    values = shaded_cube(30, 36, 4, seed=2)
    path = tmp_path / "scene.tif"
    with rasterio.open(path, "w", driver="GTiff", width=36, height=30, count=4, dtype="float64", crs="EPSG:32633",
                       transform=from_origin(500000.0, 4100000.0, 30.0, 30.0)) as out:
        out.write(values.transpose(2, 0, 1))
    cube = rioxarray.open_rasterio(path)
    levels = cube.tavlin.hierarchy(cube.tavlin.superpixels(30, nodata=None), [12, 4]).labels
    assert levels.rio.crs.to_epsg() == 32633 and levels.rio.transform() == cube.rio.transform()
    assert np.array_equal(levels.values, tavlin.hierarchy(values, tavlin.superpixels(values, 30), [12, 4]).labels)


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False, protocol="tcp://",
                                       host="127.0.0.1", dashboard_address=None)
    with distributed.Client(cluster) as client:
        yield client
    cluster.close()


def test_a_dask_backed_dataarray_goes_to_the_tiled_call_by_its_chunks(client):
    pytest.importorskip("dask.array")
    cube, values = geo_cube(rows=70, cols=64, bands=4, dims=("y", "x", "band"), seed=9)
    chunked = cube.chunk({"y": 30, "x": 30, "band": -1})
    labels, seeds, info = chunked.tavlin.superpixels_tiled(client, 40, tile=32, distance="sam")
    expected, whole = tavlin.superpixels(values, 40, return_info=True)
    assert hasattr(labels.data, "dask")  # still on the cluster
    used = check_labels(labels.compute(), cube, expected)
    assert seeds.tobytes() == whole.seeds.tobytes() and used["tile"] == [32, 32]
    assert json.loads(labels.attrs["tavlin_options"])["count"] == whole.count == info["count"]


def run_python(code):
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join(p for p in [os.path.dirname(os.path.dirname(tavlin.__file__)),
                                                            environment.get("PYTHONPATH")] if p)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=environment, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_import_tavlin_imports_neither_xarray_nor_dask_and_the_accessor_comes_with_xarray():
    shown = run_python("""
        import sys
        import tavlin
        print(sorted(m for m in ("xarray", "dask", "dask.array", "distributed") if m in sys.modules))
        import numpy as np, xarray as xr
        cube = np.random.default_rng(1).uniform(0.1, 1.0, (4, 20, 30))
        labels = xr.DataArray(cube, dims=("band", "y", "x")).tavlin.superpixels(12)
        print(bool(np.array_equal(labels.values, tavlin.superpixels(cube, 12, band_axis=0))))
        print(type(sys.modules["xarray"].__spec__.loader).__module__ != "tavlin._xarray")
    """)
    assert shown.split("\n")[:3] == ["[]", "True", "True"]
    # xarray first, then tavlin: registered at once; a second registration is none.
    shown = run_python("""
        import warnings
        warnings.simplefilter("error")
        import xarray as xr, tavlin, importlib
        from tavlin import _xarray
        _xarray.install_accessor()
        print(xr.DataArray.tavlin is _xarray.TavlinAccessor)
    """)
    assert shown.strip() == "True"
