"""The tavlin command on one scene at a time: what it reads (ENVI, GeoTIFF,
NetCDF, .npy, .mat), the labels (those of tavlin.superpixels, to the bit,
with the input's CRS and geotransform), the polygons, the features, the
quick look, tavlin info, and the errors (one line naming the file, exit
status 1, nothing written)."""

import csv
import os
import subprocess
import sys

import numpy as np
import pytest

rasterio = pytest.importorskip("rasterio", reason="the tavlin command needs rasterio (Debian: python3-rasterio)")

import tavlin  # noqa: E402
from tavlin import _cli  # noqa: E402
from tavlin._raster_read import read_scene  # noqa: E402
from tavlin._raster_write import composite_bands  # noqa: E402

import command_scenes as scenes  # noqa: E402


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inputs")
    made = {"envi": str(folder / "swath.img"), "geotiff": str(folder / "scaled.tif"),
            "netcdf": str(folder / "granule.nc")}
    cubes = {"envi": scenes.write_envi(made["envi"]), "geotiff": scenes.write_geotiff(made["geotiff"])}
    try:
        cubes["netcdf"] = scenes.write_netcdf(made["netcdf"])
    except ImportError:
        del made["netcdf"]
    return made, cubes


def run(*arguments):
    return _cli.main([str(a) for a in arguments])


def expected_labels(kind, cube, count, **options):
    """tavlin.superpixels on the array the file holds, as the test wrote it:
    bad bands out, the file's fill value as nodata."""
    if kind == "envi":
        keep = [b for b in range(cube.shape[2]) if b + 1 not in scenes.ENVI_BAD]
        return tavlin.superpixels(cube[:, :, keep], count, nodata=scenes.FILL, **options)
    if kind == "netcdf":
        return tavlin.superpixels(cube, count, nodata=-1.0, **options)
    return tavlin.superpixels(cube, count, nodata=scenes.FILL, **options)


@pytest.mark.parametrize("kind", ["envi", "geotiff", "netcdf"])
def test_labels_are_the_librarys_with_the_inputs_georeferencing(files, kind, tmp_path, capsys):
    made, cubes = files
    if kind not in made:
        pytest.skip("netCDF4 is not installed (Debian: python3-netcdf4)")
    assert run("segment", made[kind], "-n", 25, "--out", tmp_path) == 0
    name = os.path.splitext(os.path.basename(made[kind]))[0]
    labels, profile = scenes.read_labels(tmp_path / f"{name}_labels.tif")
    expected = expected_labels(kind, cubes[kind], 25)
    assert labels.dtype == np.int32 and profile["nodata"] == 0
    np.testing.assert_array_equal(labels, expected)
    assert (labels == 0).sum() == (~scenes.swath_mask(*labels.shape)).sum()
    assert profile["tiled"] and profile["compress"] == "deflate"
    if kind == "netcdf":
        # GDAL's raster view of the variable has the wrong axes; the command
        # places it by its CRS and coordinate variables.
        assert profile["crs"] == rasterio.crs.CRS.from_epsg(32612)
        assert profile["transform"] == scenes.netcdf_transform()
    else:
        with rasterio.open(made[kind]) as source:
            assert profile["crs"] == source.crs and profile["transform"] == source.transform
    assert f"{made[kind]}: {int(expected.max())} superpixels" in capsys.readouterr().out
    assert sorted(os.listdir(tmp_path)) == [f"{name}.tavlin.json", f"{name}_labels.tif"]


def test_envi_bip_is_read_by_file_reads_and_bands_by_number_or_wavelength(files):
    made, cubes = files
    cube = cubes["envi"]
    scene = read_scene(made["envi"][:-4] + ".hdr", bands="2:5")  # the header given for its data file
    # A run of bands of a band-interleaved-by-pixel file: read with file
    # reads into an array of its own (no mapping a truncation could break).
    assert not isinstance(scene.cube.base, np.memmap) and scene.cube.strides == (50 * 4 * 2, 4 * 2, 2)
    np.testing.assert_array_equal(scene.cube, cube[:, :, 1:5])
    wavelengths = scenes.envi_wavelengths(12)
    cases = [  # (band selection, 1-based bands read)
        (None, [1, 2, 3, 4, 5, 8, 9, 10, 11, 12]),
        ("1:3,10:", [1, 2, 3, 10, 11, 12]),
        ("4:8", [4, 5, 8]),  # the bad bands 6 and 7 left out
        ("500nm:0.75um", [b + 1 for b in range(12) if 500 <= wavelengths[b] <= 750 and b + 1 not in (6, 7)]),
        ("900nm:", [11, 12]),
        ("0.64um,550nm,460nm", [2, 3, 5]),  # one wavelength: the nearest band
        ("700nm", [5]),  # the nearest good band, 631 nm: 6 (684 nm) and 7 (736 nm) are bad

        ("7", None),  # only a bad band
    ]
    for selection, numbers in cases:
        if numbers is None:
            with pytest.raises(tavlin._raster_read.SceneError, match="leaves no band"):
                read_scene(made["envi"], bands=selection)
            continue
        scene = read_scene(made["envi"], bands=selection)
        assert list(scene.band_numbers) == numbers, selection
        np.testing.assert_array_equal(scene.cube, cube[:, :, [n - 1 for n in numbers]])
        assert scene.wavelengths == pytest.approx([round(wavelengths[n - 1], 2) for n in numbers])


def test_apply_scale_segments_the_scaled_values(files, tmp_path):
    made, cubes = files
    assert run("segment", made["geotiff"], "-n", 20, "--apply-scale", "--distance", "euclidean",
               "--out", tmp_path) == 0
    labels, _ = scenes.read_labels(tmp_path / "scaled_labels.tif")
    cube = cubes["geotiff"]
    scaled = cube * np.full(cube.shape[2], scenes.GEOTIFF_SCALE) + np.full(cube.shape[2], scenes.GEOTIFF_OFFSET)
    np.testing.assert_array_equal(labels, tavlin.superpixels(scaled, 20, distance="euclidean",
                                                             mask=(cube != scenes.FILL).any(axis=2)))


def test_distances_by_the_librarys_names_and_numbers(files, tmp_path, capsys):
    made, cubes = files
    expected = expected_labels("geotiff", cubes["geotiff"], 20, distance="sid")
    for given in ("sid", "SID", "3"):
        assert run("segment", made["geotiff"], "-n", 20, "--distance", given, "--out", tmp_path / given) == 0
        labels, _ = scenes.read_labels(tmp_path / given / "scaled_labels.tif")
        np.testing.assert_array_equal(labels, expected)
    for given in ("5", "0", "cosine"):
        with pytest.raises(SystemExit) as stopped:
            run("segment", made["geotiff"], "-n", 20, "--distance", given, "--out", tmp_path / "bad")
        assert stopped.value.code == 2
        assert ("argument --distance: distance must be 'euclidean', 'sam', 'sid', 'sidtan' or 1 to 4."
                in capsys.readouterr().err)
    assert not os.path.exists(tmp_path / "bad")


@pytest.mark.parametrize("connectivity", [True, False])
def test_polygons_cover_exactly_the_pixels_inside(files, tmp_path, connectivity):
    pytest.importorskip("osgeo", reason="the outputs need GDAL's bindings (Debian: python3-gdal)")
    from rasterio.features import rasterize
    made, cubes = files
    extra = [] if connectivity else ["--no-connectivity", "--weight", "0.01"]
    assert run("segment", made["envi"], "-n", 30, "--polygons", "--features", "--out", tmp_path, *extra) == 0
    labels, profile = scenes.read_labels(tmp_path / "swath_labels.tif")
    layers = scenes.read_layers(tmp_path / "swath_superpixels.gpkg")
    polygons = layers["superpixels"]
    present = np.unique(labels[labels > 0])
    assert [p["label"] for p, _ in polygons] == list(present)
    assert all(g["type"] == "MultiPolygon" for _, g in polygons)
    # Burnt back into the grid, the polygons give the labels, pixel for pixel.
    burnt = rasterize([(g, p["label"]) for p, g in polygons], out_shape=labels.shape,
                      transform=profile["transform"], fill=0, dtype="int32")
    np.testing.assert_array_equal(burnt, labels)
    keep = [b for b in range(12) if b + 1 not in scenes.ENVI_BAD]
    feats = tavlin.features(cubes["envi"][:, :, keep], labels)
    for properties, _ in polygons:
        i = properties["label"] - 1
        assert properties["pixels"] == feats.pixel_count[i]
        assert properties["area"] == feats.pixel_count[i] * 900.0
        x = 500000.0 + 30.0 * (feats.centroid[i, 1] + 0.5)
        y = 4000000.0 - 30.0 * (feats.centroid[i, 0] + 0.5)
        assert (properties["centroid_x"], properties["centroid_y"]) == pytest.approx((x, y), abs=1e-6)
    if not connectivity:
        assert any(p["parts"] > 1 for p, _ in polygons)  # a superpixel in pieces is one MultiPolygon
    spectra = layers["mean_spectra"]
    assert [row["label"] for row, geometry in spectra] == list(present)
    assert all(geometry is None for _, geometry in spectra)
    first = spectra[0][0]
    assert [first[f"band_{b + 1}"] for b in keep] == list(feats.mean[first["label"] - 1])
    bands = [row for row, _ in layers["bands"]]
    assert [row["band"] for row in bands] == [b + 1 for b in keep]
    assert [row["wavelength_nm"] for row in bands] == pytest.approx(
        [round(w, 2) for w in scenes.envi_wavelengths(12)[keep]])

    # The features and the graph, readable without TAVLIN.
    with open(tmp_path / "swath_features.csv", newline="") as handle:
        rows = list(csv.DictReader(handle))
    assert len(rows) == feats.count
    assert [int(r["pixels"]) for r in rows] == list(feats.pixel_count)
    assert [float(r["mean_band_3"]) for r in rows if int(r["pixels"])] == list(feats.mean[feats.pixel_count > 0, 2])
    with open(tmp_path / "swath_edges.csv", newline="") as handle:
        edges = [(int(r["label_a"]), int(r["label_b"]), int(r["shared_sides"])) for r in csv.DictReader(handle)]
    assert edges == [(int(a) + 1, int(b) + 1, int(n)) for (a, b), n in zip(feats.edges, feats.edge_length)]


def test_quicklook_is_a_false_colour_png_of_the_scene(files, tmp_path):
    made, _ = files
    assert run("segment", made["envi"], "-n", 20, "--quicklook", "--out", tmp_path) == 0
    with rasterio.open(tmp_path / "swath_quicklook.png") as image:
        # 40 x 50 enlarged 11 times: at least 512 pixels on the long side.
        assert (image.driver, image.count, image.dtypes[0], image.shape) == ("PNG", 3, "uint8", (440, 550))
        pixels = image.read()
    assert pixels.max() > pixels.min()
    assert sorted(os.listdir(tmp_path)) == ["swath.tavlin.json", "swath_labels.tif", "swath_quicklook.png"]


def test_composite_bands_by_wavelength_else_spread():
    visible = np.arange(400.0, 1001.0, 10.0)
    assert composite_bands(visible, visible.size) == (24, 15, 6)  # 640, 550, 460 nm
    swir = np.linspace(1000.0, 2500.0, 50)
    assert composite_bands(swir, 50) == (39, 24, 10)
    assert composite_bands(None, 11) == (8, 5, 2)


def test_info_says_what_would_be_read(files, capsys):
    made, _ = files
    assert run("info", made["envi"], made["geotiff"], "--bands", "1:4") == 0
    out = capsys.readouterr().out
    for line in ["format        ENVI, band-interleaved by pixel", "size          40 rows x 50 cols x 12 bands, int16",
                 "wavelengths   420 to 1000 nm (given in Nanometers)", "fill value    -9999 (every band)",
                 "bad bands     2: 6-7 (left out)", "CRS           EPSG:32611", "pixel size    30 x 30",
                 "--bands       4 bands read: 1-4", "size          36 rows x 30 cols x 6 bands, int16",
                 "scale/offset  0.0001 / 0 (applied only with --apply-scale)", "CRS           EPSG:32633",
                 "(rotated)"]:
        assert line in out


def test_netcdf_variables_by_dimension_names_or_axes(files, tmp_path, capsys):
    pytest.importorskip("netCDF4", reason="NetCDF input needs netCDF4 (Debian: python3-netcdf4)")
    made, cubes = files
    assert run("info", made["netcdf"]) == 0
    out = capsys.readouterr().out
    assert "dimensions    downtrack (row), crosstrack (col), bands (band)" in out
    assert "wavelengths   450 to 2400 nm (given in micrometers)" in out
    assert "fill value    -1 (every band)" in out

    unnamed = str(tmp_path / "unnamed.nc")
    cube = scenes.write_netcdf(unnamed, named=False)
    assert run("segment", unnamed, "-n", 20, "--out", tmp_path / "a") == 1
    assert "give them with --axes" in capsys.readouterr().err
    # The same values stored band first, as some products do.
    import netCDF4
    turned = str(tmp_path / "turned.nc")
    with netCDF4.Dataset(turned, "w") as dataset:
        for name, size in zip("cab", (cube.shape[2], cube.shape[0], cube.shape[1])):
            dataset.createDimension(name, size)
        dataset.createVariable("radiance", "f4", ("c", "a", "b"), fill_value=np.float32(-1.0))[:] = \
            cube.transpose(2, 0, 1)
    assert run("segment", f"{turned}:radiance", "-n", 20, "--axes", "band,row,col", "--out", tmp_path / "b") == 0
    labels, _ = scenes.read_labels(tmp_path / "b" / "turned_radiance_labels.tif")
    np.testing.assert_array_equal(labels, tavlin.superpixels(cube, 20, nodata=-1.0))
    for selection, bands in (("2:4", [1, 2, 3]), ("1,3,8", [0, 2, 7])):
        scene = read_scene(f"{turned}:radiance", bands=selection, axes=("band", "row", "col"))
        np.testing.assert_array_equal(scene.cube, cube[:, :, bands])


def test_npy_and_mat_files(files, tmp_path, capsys):
    _, cubes = files
    cube = cubes["geotiff"]
    np.save(tmp_path / "cube.npy", cube)
    inputs = [str(tmp_path / "cube.npy")]
    try:
        import scipy.io
        scipy.io.savemat(tmp_path / "v5.mat", {"cube": cube, "other": np.ones((2, 2))})
        inputs.append(str(tmp_path / "v5.mat"))
    except ImportError:
        pass
    try:
        import h5py
        with h5py.File(tmp_path / "v73.mat", "w", userblock_size=512) as handle:
            handle["cube"] = cube.T  # MATLAB's column-major order
        with open(tmp_path / "v73.mat", "r+b") as handle:
            handle.write(b"MATLAB 7.3 MAT-file, written by the test")
        inputs.append(str(tmp_path / "v73.mat"))
    except ImportError:
        pass
    assert run("segment", *inputs, "-n", 20, "--nodata", scenes.FILL, "--out", tmp_path / "out") == 0
    expected = tavlin.superpixels(cube, 20, nodata=scenes.FILL)
    for path in inputs:
        name = os.path.splitext(os.path.basename(path))[0]
        labels, profile = scenes.read_labels(tmp_path / "out" / f"{name}_labels.tif")
        np.testing.assert_array_equal(labels, expected)
        assert profile["crs"] is None
    err = capsys.readouterr().err
    assert f"tavlin: warning: {inputs[0]}: no CRS: the labels are written without georeferencing" in err


def test_fill_values_per_band_and_nan_inside(files, tmp_path, capsys):
    # A pixel is out when every band that has a fill value holds it.
    made, cubes = files
    info = tavlin._raster_read.scene_info(made["geotiff"])
    cube = cubes["geotiff"].copy()
    info.fill = (None, 5.0, float(scenes.FILL), None, 5.0, float(scenes.FILL))
    scene = read_scene(made["geotiff"], info=info)
    outside = (cube[:, :, 1] == 5) & (cube[:, :, 2] == scenes.FILL) & (cube[:, :, 4] == 5) & \
        (cube[:, :, 5] == scenes.FILL)
    assert scene.nodata is None and outside.sum() == 0
    np.testing.assert_array_equal(scene.mask, ~outside)
    info.fill = (float(scenes.FILL),) * 3 + (None,) * 3
    scene = read_scene(made["geotiff"], info=info)
    np.testing.assert_array_equal(scene.mask, (cube[:, :, :3] != scenes.FILL).any(axis=2))
    # NaN in the data and no fill value: the error says what to give.
    nan_cube = np.where(scenes.swath_mask(20, 24)[:, :, None], 0.5, np.nan) * np.ones((1, 1, 3))
    np.save(tmp_path / "nan.npy", nan_cube)
    assert run("segment", tmp_path / "nan.npy", "-n", 5, "--out", tmp_path / "a") == 1
    assert (f"tavlin: {tmp_path / 'nan.npy'}: NaN or Inf among the values read; give the fill value with --nodata "
            "(e.g. --nodata nan) or a --mask") in capsys.readouterr().err
    assert run("segment", tmp_path / "nan.npy", "-n", 5, "--nodata", "nan", "--out", tmp_path / "b") == 0
    labels, _ = scenes.read_labels(tmp_path / "b" / "nan_labels.tif")
    np.testing.assert_array_equal(labels, tavlin.superpixels(nan_cube, 5, nodata=np.nan))


def test_mask_file_combines_with_the_fill_value(files, tmp_path):
    made, cubes = files
    keep = np.ones((40, 50), dtype=np.uint8)
    keep[:, :10] = 0
    np.save(tmp_path / "mask.npy", keep)
    assert run("segment", made["envi"], "-n", 25, "--mask", tmp_path / "mask.npy", "--out", tmp_path / "out") == 0
    labels, _ = scenes.read_labels(tmp_path / "out" / "swath_labels.tif")
    np.testing.assert_array_equal(labels, expected_labels("envi", cubes["envi"], 25, mask=keep))


def test_errors_are_one_line_naming_the_file_and_write_nothing(files, tmp_path, capsys):
    made, _ = files
    out = tmp_path / "out"
    broken = tmp_path / "broken.tif"
    broken.write_bytes(b"not a raster")
    np.save(tmp_path / "small_mask.npy", np.ones((3, 3)))
    cases = [  # (arguments, what the message says)
        ([broken], f"{broken}: cannot be read as a raster"),
        ([tmp_path / "missing.img"], f"{tmp_path / 'missing.img'}: no such file"),
        ([made["envi"], "--bands", "3000nm:4000nm"], "no band between 3000 and 4000 nm (the file's bands cover 420"),
        ([made["envi"], "--bands", "1:99"], "outside the bands 1 to 12"),
        ([made["envi"], "--bands", "red"], "is no band number or wavelength"),
        ([made["envi"], "--mask", tmp_path / "small_mask.npy"], "the mask is 3 x 3, the scene 40 x 50"),
    ]
    for arguments, message in cases:
        assert run("segment", *arguments, "-n", 10, "--out", out, "--polygons") == 1
        err = capsys.readouterr().err.splitlines()
        assert any(line.startswith("tavlin: ") and message in line for line in err), (arguments, err)
        assert os.listdir(out) == []
    with pytest.raises(SystemExit) as usage:
        run("segment", made["envi"], "-n", 0)
    assert usage.value.code == 2


def test_existing_outputs_are_kept_unless_overwrite(files, tmp_path, capsys):
    made, _ = files
    (tmp_path / "swath_labels.tif").write_bytes(b"mine")
    assert run("segment", made["envi"], "-n", 20, "--polygons", "--out", tmp_path) == 1
    assert f"{tmp_path / 'swath_labels.tif'}: exists; use --overwrite or another --out" in capsys.readouterr().err
    assert sorted(os.listdir(tmp_path)) == ["swath_labels.tif"]
    assert (tmp_path / "swath_labels.tif").read_bytes() == b"mine"
    assert run("segment", made["envi"], "-n", 20, "--polygons", "--out", tmp_path, "--overwrite") == 0
    assert sorted(os.listdir(tmp_path)) == ["swath.tavlin.json", "swath_labels.tif", "swath_superpixels.gpkg"]
    assert scenes.read_labels(tmp_path / "swath_labels.tif")[0].max() > 0


def test_python_m_tavlin_and_the_package_without_rasterio(files, tmp_path):
    made, _ = files
    environment = dict(os.environ)
    done = subprocess.run([sys.executable, "-m", "tavlin", "info", made["geotiff"]], capture_output=True,
                          text=True, env=environment, timeout=120)
    assert done.returncode == 0 and "36 rows x 30 cols x 6 bands" in done.stdout
    # rasterio hidden: the package imports and works, the command says what to install.
    hide = ("import sys; sys.modules['rasterio'] = None; import numpy, tavlin; "
            "assert tavlin.superpixels(numpy.ones((4, 4, 2)), 1).max() == 1; "
            "from tavlin._cli import main; sys.exit(main(sys.argv[1:]))")
    done = subprocess.run([sys.executable, "-c", hide, "segment", made["geotiff"], "-n", "5", "--out",
                           str(tmp_path)], capture_output=True, text=True, env=environment, timeout=120)
    assert done.returncode == 1
    assert "needs the Python module rasterio: install it with 'apt-get install python3-rasterio'" in done.stderr
    assert os.listdir(tmp_path) == []
