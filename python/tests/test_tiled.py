"""tavlin.superpixels_tiled on a Dask LocalCluster on 127.0.0.1: one scene
cut into tiles gives the labels, count and seeds of tavlin.superpixels on
the whole scene to the bit (many tilings, every kind, the connectivity pass
on and off, masks of a rotated swath, no-data values), tiles whose seeds
drift past the cap run again and stay exact, the scan over the tiles is the
whole scene's, the options are refused as tavlin.superpixels refuses them,
an unreadable tile fails the call and leaves no file, and workers with too
little memory for the whole scene segment it tile by tile."""

import os
import re

import numpy as np
import pytest

import tavlin
from tavlin import _tiled
from command_scenes import ENVI_BAD, swath_mask, write_envi, write_geotiff, write_netcdf
from conftest import shaded_cube

distributed = pytest.importorskip("distributed")
da = pytest.importorskip("dask.array")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=False, protocol="tcp://",
                                       host="127.0.0.1", dashboard_address=None)
    with distributed.Client(cluster) as client:
        addresses = [cluster.scheduler_address, *client.scheduler_info()["workers"]]
        assert all(a.startswith("tcp://127.0.0.1:") for a in addresses), addresses
        yield client
    cluster.close()


def call_keys(client):
    return {str(key) for key in client.run_on_scheduler(lambda dask_scheduler: list(dask_scheduler.tasks))
            if "tavlin-tiled" in str(key)}


def leftovers(folder):
    """Files a call left in folder: the output or its temporary."""
    return sorted(name for name in os.listdir(folder) if "labels" in name or name.endswith(".partial"))


# ---------------------------------------------------------------------------
# The scan over the tiles is the whole scene's

def scan_of(client, source, tile, mask=None, nodata=None):
    scene = _tiled._scene_source(source)
    rows, cols = scene.shape[:2]
    run = _tiled._Run(client)
    masks = _tiled._mask_source(mask, rows, cols)
    for shared in (scene, masks):
        if shared is not None:
            shared.share(client)
    return _tiled._scan_scene(run, scene, masks, nodata, _tiled._tiles(rows, cols, tile))


def fill_scene(dtype, fill, rows=45, cols=52, bands=5, seed=4):
    """A shaded cube in a rotated swath, fill outside."""
    cube = (shaded_cube(rows, cols, bands, seed=seed) * 1000 - 300).astype(dtype)
    inside = swath_mask(rows, cols)
    cube[~inside] = fill
    return cube, inside


SCANS = [
    # (dtype, fill, nodata, use mask, tile)
    (np.float64, np.nan, np.nan, False, (7, 9)),
    (np.float64, -5e300, None, True, (16, 16)),   # fill values of any size outside the mask set nothing
    (np.float32, -1e30, -1e30, False, (10, 52)),  # a float32 fill given as the decimal it was written with
    (np.float32, np.inf, None, True, (45, 5)),
    (np.int16, -9999, -9999, True, (11, 13)),     # mask and no-data combined
    (np.int16, 0, 0, False, (9, 8)),
    (np.uint16, 65535, 65535.0, False, (20, 20)),
    (np.float16, 0, 0.0, False, (8, 8)),          # converted to float64 as tavlin.superpixels converts it
    (">f8", -1.0, -1.0, False, (9, 30)),          # a foreign byte order
]


@pytest.mark.parametrize("dtype, fill, nodata, masked, tile", SCANS)
def test_the_scan_over_tiles_is_the_whole_scenes(client, tmp_path, dtype, fill, nodata, masked, tile):
    cube, inside = fill_scene(dtype, fill)
    mask = inside if masked else None
    path = tmp_path / "scene.npy"
    np.save(path, cube)
    _, info = tavlin.superpixels(cube, 10**9, mask=mask, nodata=nodata, return_info=True)
    for source in (str(path), cube, da.from_array(cube, chunks=(13, 17, 2))):
        scan = scan_of(client, source, tile, mask, nodata)
        assert scan["finite"] and scan["pixels"] == cube.shape[0] * cube.shape[1]
        assert scan["inside"] == info.n_segments == np.count_nonzero(inside)  # the count lowered to the pixels inside
        assert scan["largest"] == info.scale
        rows, cols = np.nonzero(inside)
        assert (scan["row_sum"], scan["col_sum"]) == (rows.sum(), cols.sum())


def test_a_mask_file_and_a_dask_mask_scan_as_an_array_mask(client, tmp_path):
    cube, inside = fill_scene(np.float32, np.nan)
    np.save(tmp_path / "mask.npy", inside.astype(np.uint8))
    expected = scan_of(client, cube, (10, 10), inside)
    assert expected["inside"] == np.count_nonzero(inside)
    assert scan_of(client, cube, (10, 10), str(tmp_path / "mask.npy")) == expected
    assert scan_of(client, cube, (12, 7), da.from_array(inside, chunks=(5, 50))) == expected
    with pytest.raises(ValueError, match="A numeric mask must hold 0 and 1 only."):
        scan_of(client, cube, (10, 10), da.from_array(inside * 2, chunks=(5, 50)))


def whole_scene_error(cube, **options):
    with pytest.raises(ValueError) as raised:
        tavlin.superpixels(cube, 20, **options)
    return raised.value


@pytest.mark.parametrize("value, options", [
    (np.nan, {}), (np.inf, dict(distance="sid")), (-np.inf, dict(nodata=0.0)),
    (1e200, dict(normalize=False)),  # the distance sums' overflow
])
def test_values_the_whole_scene_call_refuses_are_refused_with_its_message(client, value, options):
    cube = shaded_cube(30, 40, 4, seed=5)
    cube[22, 31, 2] = value
    error = whole_scene_error(cube, **options)
    before = call_keys(client)
    with pytest.raises(type(error), match=re.escape(str(error))):  # the same class too
        tavlin.superpixels_tiled(client, cube, 20, tile=8, **options)
    # Refused after the scan, before any clustering.
    stages = {key.split("-")[2] for key in call_keys(client) - before}
    assert "cluster" not in stages


# ---------------------------------------------------------------------------
# The options: tavlin.superpixels' checks and messages, before any task

CUBE = shaded_cube(16, 12, 4, seed=3)

SUPERPIXELS_ERRORS = [
    (10, dict(distance="bogus")), (10, dict(distance=7)), (10, dict(distance=None)),
    (10, dict(spatial_weight=1.5)), (10, dict(spatial_weight="0.1")),
    (0, {}), (2.5, {}), ("10", {}), (float("nan"), {}), (True, {}),
    (10, dict(connectivity=2)), (10, dict(normalize=None)),
    (10, dict(nonpositive="clip")), (10, dict(nonpositive=1)),
    (10, dict(threads=0)), (10, dict(threads=1.5)),
    (10, dict(nodata="none")), (10, dict(nodata=10**400)),
    (10, dict(mask=np.ones((3, 3, 3), bool))), (10, dict(mask=np.ones((12, 16), bool))),
    (10, dict(mask=np.full((16, 12), 2))), (10, dict(mask=np.full((16, 12), "a"))),
]


@pytest.mark.parametrize("n_segments, options", SUPERPIXELS_ERRORS)
def test_options_are_refused_as_the_whole_scene_call_refuses_them(client, n_segments, options):
    with pytest.raises((TypeError, ValueError)) as expected:
        tavlin.superpixels(CUBE, n_segments, **options)
    before = call_keys(client)
    with pytest.raises(type(expected.value), match=re.escape(str(expected.value))):
        tavlin.superpixels_tiled(client, CUBE, n_segments, tile=5, **options)
    assert call_keys(client) == before


TILED_ERRORS = [
    (dict(tile=0), ValueError, "tile must be None or \"auto\", a whole number of 1 or more, or a (rows, cols) pair"),
    (dict(tile=(4, 4, 4)), ValueError, "tile must be None"),
    (dict(tile=2.0), TypeError, "tile must be None"),
    (dict(tile="8"), TypeError, "tile must be None"),
    (dict(drift_cap=0), ValueError, "drift_cap must be None or a whole number of 1 or more."),
    (dict(drift_cap=1.5), TypeError, "drift_cap must be None or a whole number of 1 or more."),
    (dict(out=3), TypeError, "out must be None or the path of a .npy file or of a Zarr store (.zarr)."),
    (dict(out="labels.tif"), ValueError, "out must be the path of a .npy file (ending .npy) or of a Zarr store "
                                         "(ending .zarr): labels.tif"),
    (dict(return_info=True), TypeError, "unexpected keyword argument 'return_info'"),
    (dict(out="no/such/folder/labels.npy"), FileNotFoundError, "/no/such/folder does not exist"),
]


@pytest.mark.parametrize("options, error, message", TILED_ERRORS)
def test_the_tiled_calls_own_options(client, options, error, message):
    before = call_keys(client)
    with pytest.raises(error, match=re.escape(message)):
        tavlin.superpixels_tiled(client, CUBE, 10, **options)
    assert call_keys(client) == before


@pytest.mark.parametrize("source, error, message", [
    (np.zeros((4, 4, 2, 2)), ValueError, "The cube must be a real numeric or logical rows x cols x bands array."),
    (np.zeros(5), ValueError, "The cube must be a real numeric or logical rows x cols x bands array."),
    (np.array([["a"]]), TypeError, "The cube must be a real numeric or logical rows x cols x bands array."),
    ("missing.npy", tavlin.TileReadError, "missing.npy: cannot be read as a .npy array"),
    ("missing.tif", tavlin.TileReadError, "missing.tif: no such file"),
])
def test_sources_that_are_no_scene(client, source, error, message):
    with pytest.raises(error, match=re.escape(message)):
        tavlin.superpixels_tiled(client, source, 10)


# ---------------------------------------------------------------------------
# Windows of the files the command reads

def test_windows_of_files_are_the_slices_of_the_scene(tmp_path):
    from tavlin import _raster_read
    pytest.importorskip("rasterio")
    pytest.importorskip("netCDF4")
    pytest.importorskip("scipy")
    h5py = pytest.importorskip("h5py")
    # The ENVI file's bad bands are left out, as the command leaves them out.
    envi = np.delete(write_envi(tmp_path / "envi.img"), [b - 1 for b in ENVI_BAD], axis=2)
    scenes = {"envi.img": envi, "tiff.tif": write_geotiff(tmp_path / "tiff.tif"),
              "cube.nc": write_netcdf(tmp_path / "cube.nc")}
    scenes["cube.nc:radiance"] = scenes.pop("cube.nc")
    cube = shaded_cube(23, 19, 3, seed=6)
    np.save(tmp_path / "cube.npy", cube)
    scenes["cube.npy"] = cube
    np.save(tmp_path / "fortran.npy", np.asfortranarray(cube))  # read through the mapped file
    scenes["fortran.npy"] = cube
    with h5py.File(tmp_path / "v73.mat", "w", userblock_size=512) as handle:
        handle["cube"] = cube.T  # MATLAB's column-major layout
    with open(tmp_path / "v73.mat", "r+b") as handle:
        handle.write(b"MATLAB 7.3 MAT-file")
    scenes["v73.mat:cube"] = cube
    for name, expected in scenes.items():
        files = _tiled._FileWindows(str(tmp_path / name))
        assert files.shape == expected.shape and files.dtype == expected.dtype, name
        rows, cols = expected.shape[:2]
        for box in [(0, rows, 0, cols), (3, 11, 5, 6), (rows - 1, rows, 0, cols), (2, 3, cols - 4, cols)]:
            window = files.read(*box)
            assert window.dtype == expected.dtype
            assert np.array_equal(window, expected[box[0]:box[1], box[2]:box[3]], equal_nan=True), (name, box)
            if name in ("tiff.tif", "cube.npy", "fortran.npy"):  # pixel after pixel, as the engine reads in place
                assert window.flags.c_contiguous, name
    import scipy.io
    scipy.io.savemat(tmp_path / "old.mat", {"cube": cube})
    with pytest.raises(tavlin.TileReadError, match="a MAT file before version 7.3 is read whole"):
        _tiled._FileWindows(str(tmp_path / "old.mat:cube")).read(0, 2, 0, 2)
    assert _raster_read.read_window is not None


def corrupt_block(path, band, block_row, block_col):
    """Overwrites the compressed bytes of one block of a tiled GeoTIFF."""
    import rasterio
    with rasterio.open(path) as dataset:
        offset = int(dataset.get_tag_item(f"BLOCK_OFFSET_{block_col}_{block_row}", "TIFF", bidx=band))
        size = int(dataset.get_tag_item(f"BLOCK_SIZE_{block_col}_{block_row}", "TIFF", bidx=band))
    with open(path, "r+b") as handle:
        handle.seek(offset)
        handle.write(b"\xff" * size)


def test_an_unreadable_tile_fails_the_call_and_leaves_no_file(client, tmp_path):
    pytest.importorskip("rasterio")
    path = tmp_path / "scene.tif"
    write_geotiff(path, rows=48, cols=40, bands=3)
    corrupt_block(path, 2, 1, 1)  # rows 16 to 31, cols 16 to 31
    out = tmp_path / "labels.npy"
    with pytest.raises(tavlin.TileReadError, match=re.escape(f"{path}: rows 16 to 31, cols 16 to 31 cannot be read")):
        tavlin.superpixels_tiled(client, str(path), 20, tile=16, out=out, nodata=-9999)
    assert leftovers(tmp_path) == []
    # An output there already stays as it was.
    np.save(out, np.arange(6))
    with pytest.raises(tavlin.TileReadError):
        tavlin.superpixels_tiled(client, str(path), 20, tile=16, out=out, nodata=-9999)
    assert leftovers(tmp_path) == ["labels.npy"] and np.array_equal(np.load(out), np.arange(6))


def test_a_truncated_npy_file_fails_at_once(client, tmp_path):
    path = tmp_path / "scene.npy"
    np.save(path, shaded_cube(40, 30, 4))
    with open(path, "r+b") as handle:
        handle.truncate(os.path.getsize(path) // 2)
    with pytest.raises(tavlin.TileReadError, match=re.escape(f"{path}: cannot be read as a .npy array")):
        tavlin.superpixels_tiled(client, path, 20, tile=10, out=tmp_path / "labels.npy")
    assert leftovers(tmp_path) == []


# ---------------------------------------------------------------------------
# The tiled labels, count and seeds are the whole scene's

INFO_FIELDS = ("distance", "distance_kind", "spatial_weight", "connectivity", "normalize", "nonpositive", "scale",
               "floored_values", "requested_n_segments", "n_segments")


def same_as_whole(client, cube, n_segments, tile, source=None, drift_cap=None, **options):
    """Runs the tiled call (on source, the cube by default) and the
    whole-scene call; asserts the same labels, count, seeds and settings,
    to the bit. Gives the tiled call's info."""
    labels, seeds, info = tavlin.superpixels_tiled(client, cube if source is None else source, n_segments,
                                                   tile=tile, drift_cap=drift_cap, **options)
    expected, whole = tavlin.superpixels(cube, n_segments, return_info=True, **options)
    labels = np.asarray(labels)
    assert labels.dtype == np.int64 and labels.shape == expected.shape
    assert np.array_equal(labels, expected), f"{np.count_nonzero(labels != expected)} labels differ"
    assert info["count"] == whole.count and seeds.shape == whole.seeds.shape
    assert seeds.tobytes() == whole.seeds.tobytes()
    assert {name: info[name] for name in INFO_FIELDS} == {name: getattr(whole, name) for name in INFO_FIELDS}
    return info


def small_halo_scene(kind, seed):
    """(cube, n_segments, options) of a scene at a grid step of 2, some
    1.5 times the halo on a side: a shaded cube, or a rotated swath of int16
    in a fill border (kept out by nodata or by a mask), or a float32 swath
    with NaN around it."""
    rows, cols = 240 + seed % 7, 258 - seed % 5
    cube = shaded_cube(rows, cols, 3, seed=seed, blocks=5)
    if kind == "shaded":
        return cube, rows * cols // 4, {}
    inside = swath_mask(rows, cols, angle=0.3 + 0.1 * (seed % 5))
    if kind == "int16 nodata":
        values = np.round(cube * 10000).astype(np.int16)
        values[~inside] = -9999
        return values, np.count_nonzero(inside) // 4, dict(nodata=-9999)
    if kind == "int16 mask":
        values = np.round(cube * 10000).astype(np.int16)
        values[~inside] = 0
        return values, np.count_nonzero(inside) // 4, dict(mask=inside)
    values = cube.astype(np.float32)
    values[~inside] = np.nan
    return values, np.count_nonzero(inside) // 4, dict(nodata=np.nan)


def random_tilings(count):
    """Cases of random tilings: scene, kind, connectivity, tile shape, drift
    cap (one in eight the default, which these seeds pass: their tiles run
    again; the others a cap they keep to)."""
    rng = np.random.default_rng(28)
    scenes = ["shaded", "int16 nodata", "int16 mask", "float32 nan"]
    cases = []
    for i in range(count):
        distance = tavlin.DISTANCES[i % 4]
        scene = scenes[(i // 4) % 4]
        tile = (int(rng.integers(40, 74)), int(rng.integers(40, 74)))
        cap = None if i % 8 == 5 else 6
        cases.append(pytest.param(scene, i, distance, bool(rng.integers(2)), tile, cap,
                                  id=f"{i}-{scene}-{distance}-{tile[0]}x{tile[1]}"))
    return cases


@pytest.mark.parametrize("scene, seed, distance, connectivity, tile, drift_cap", random_tilings(50))
def test_random_tilings_give_the_whole_scenes_bits(client, scene, seed, distance, connectivity, tile, drift_cap):
    cube, n_segments, options = small_halo_scene(scene, seed)
    info = same_as_whole(client, cube, n_segments, tile, distance=distance, connectivity=connectivity,
                         drift_cap=drift_cap, **options)
    rows, cols = cube.shape[:2]
    # No window holds the whole scene: a corner tile's reaches neither far edge.
    assert info["tile"] == tile and tile[0] + info["halo"] < rows and tile[1] + info["halo"] < cols
    assert info["tiles"] == -(-rows // tile[0]) * -(-cols // tile[1])


def grid_positions(extent, step):
    """Where the whole scene's seed grid puts its seeds along an extent (the
    engine's strips: S / 2 into each, the remainder spread over them)."""
    strips = int(extent / step + 0.5)
    if extent - step * strips < 0:
        strips -= 1
    spread = (extent - step * strips) / strips
    return [k * step + int(k * spread) + step // 2 for k in range(strips)]


@pytest.mark.parametrize("distance, connectivity", zip(tavlin.DISTANCES, (True, False, True, False)))
def test_tile_edges_through_seeds_and_windows(client, distance, connectivity):
    cube, n_segments, _ = small_halo_scene("shaded", 1)
    step = round((cube.shape[0] * cube.shape[1] / n_segments) ** 0.5)
    rows, cols = grid_positions(cube.shape[0], step), grid_positions(cube.shape[1], step)
    # Cores that start on a row and a col of seeds, one past them, and of a
    # whole number of grid steps, whose edges run between strips of seeds.
    for tile in [(rows[30], cols[33]), (rows[30] + 1, cols[33] - 1), (30 * step, 33 * step)]:
        info = same_as_whole(client, cube, n_segments, tile, distance=distance, connectivity=connectivity,
                             drift_cap=6)
        assert info["grid_step"] == step and tile[0] + info["halo"] < cube.shape[0]


def test_sources_give_the_same_bits(client, tmp_path):
    pytest.importorskip("rasterio")
    cube, n_segments, options = small_halo_scene("int16 nodata", 3)
    path = tmp_path / "scene.npy"
    np.save(path, cube)
    tif = tmp_path / "scene.tif"
    write_tif(tif, cube)
    for source in (path, str(tif), da.from_array(cube, chunks=(67, 81, 2)), cube[:, :, :]):
        same_as_whole(client, cube, n_segments, (60, 70), source=source, distance="sid", drift_cap=6, **options)
    # A masked array keeps its masked pixels out, as the whole-scene call does;
    # a view of negative strides is read as its values.
    hidden = np.ma.masked_array(cube, mask=np.zeros(cube.shape, bool))
    hidden.mask[40:90, 60:100, 1] = True
    same_as_whole(client, hidden, n_segments, (60, 70), distance="sid", drift_cap=6, **options)
    flipped = cube[::-1, :, ::-1]
    same_as_whole(client, flipped, n_segments, (60, 70), distance="sam", drift_cap=6, **options)
    # A two-dimensional scene: one band.
    same_as_whole(client, cube[:, :, 0], n_segments, (60, 70), distance="euclidean", drift_cap=6, **options)


def write_tif(path, cube):
    import rasterio
    with rasterio.Env(GDAL_PAM_ENABLED="NO"):
        with rasterio.open(path, "w", driver="GTiff", width=cube.shape[1], height=cube.shape[0],
                           count=cube.shape[2], dtype=cube.dtype.name, tiled=True, blockxsize=32, blockysize=32,
                           compress="deflate") as dataset:
            dataset.write(cube.transpose(2, 0, 1))


# Every dtype the call takes, the values the whole-scene call reads in their
# own type (float16 as float64), signed ones partly negative for the
# divergences' floor: (dtype, factor, offset, distance).
DTYPES = [
    (np.int8, 100, -30, "sid"),
    (np.uint8, 200, 0, "euclidean"),
    (np.int16, 20000, -5000, "sidtan"),
    (np.uint16, 50000, 0, "sam"),
    (np.int32, 10**6, -2 * 10**5, "sid"),
    (np.uint32, 3 * 10**9, 0, "euclidean"),
    (np.int64, 10**12, -2 * 10**11, "sam"),
    (np.uint64, 10**12, 0, "sidtan"),
    (np.float16, 1.5, -0.3, "sam"),
    (np.float32, 1.5, -0.3, "sid"),
    (np.float64, 1.5, -0.3, "euclidean"),
    (bool, None, None, "sam"),
]


def typed_scene(dtype, factor, offset, seed):
    cube, n_segments, _ = small_halo_scene("shaded", seed)
    if factor is None:
        return cube > 0.6, n_segments
    if np.dtype(dtype).kind == "f":
        return (cube * factor + offset).astype(dtype), n_segments
    return (np.round(cube * factor) + offset).astype(dtype), n_segments


@pytest.mark.parametrize("dtype, factor, offset, distance", DTYPES, ids=[np.dtype(d[0]).name for d in DTYPES])
def test_every_dtype_gives_the_whole_scenes_bits(client, tmp_path, dtype, factor, offset, distance):
    cube, n_segments = typed_scene(dtype, factor, offset, 11)
    path = tmp_path / "scene.npy"
    np.save(path, cube)
    for source in (cube, path):
        same_as_whole(client, cube, n_segments, (60, 70), source=source, distance=distance, drift_cap=6)


@pytest.mark.parametrize("dtype, factor, offset, distance", DTYPES, ids=[np.dtype(d[0]).name for d in DTYPES])
def test_a_window_goes_to_the_engine_in_its_own_type(dtype, factor, offset, distance):
    cube, _ = typed_scene(dtype, factor, offset, 2)
    for box in (None, (10, 50, 20, 90)):
        values = _tiled._values(_tiled._Held(cube, "scene"), box)
        if np.dtype(dtype) == np.float16:
            assert values.dtype == np.float64  # as tavlin.superpixels converts it
        else:
            assert values.dtype == cube.dtype and np.shares_memory(values, cube)


# (memory limit, bands, itemsize, halo, rows, cols, tasks): memory, the
# engine's values limit, the whole scene, a halo wider than the scene.
TILE_BUDGETS = [
    (6 * 2**30, 64, 2, 610, 10**5, 10**5, 1),
    (6 * 2**30, 64, 2, 610, 10**5, 10**5, 4),
    (64 * 2**30, 200, 1, 100, 10**5, 10**5, 1),
    (2**30, 10, 4, 50, 300, 200, 2),
    (8 * 2**20, 3, 8, 75, 240, 258, 1),
    (16 * 2**30, 64, 8, 5000, 1000, 9000, 1),
]


@pytest.mark.parametrize("limit, bands, itemsize, halo, rows, cols, tasks", TILE_BUDGETS)
def test_the_tile_chosen_is_the_largest_that_fits_the_share(limit, bands, itemsize, halo, rows, cols, tasks):
    choice = _tiled.tile_for_memory(limit, bands, itemsize, halo, rows, cols, tasks)
    budget = _tiled.TILE_MEMORY_SHARE * limit / tasks
    pixel = bands * itemsize + _tiled.WINDOW_PIXEL_BYTES

    def window(t):
        return min(rows, t + 2 * halo) * min(cols, t + 2 * halo)

    t = max(choice["tile"])
    assert choice["tile"] == (min(t, rows), min(t, cols))
    assert window(t) * pixel == choice["window_bytes"] <= budget and window(t) * bands <= 2**31 - 1
    if choice["bound"] == "scene":
        assert t >= max(rows, cols)
    else:
        assert window(t + 1) * pixel > budget or window(t + 1) * bands > 2**31 - 1
        assert choice["bound"] == ("memory" if window(t + 1) * pixel > budget else "values")


def test_a_halo_too_wide_for_the_memory_is_refused():
    with pytest.raises(tavlin.InvalidArgumentError, match="No tile fits the workers' memory"):
        _tiled.tile_for_memory(2**30, 64, 2, 3000, 10**5, 10**5, 2)


def test_the_tile_is_chosen_from_the_workers_memory_limit(tmp_path):
    # Two tasks at once on a worker of 12 MiB: a window of 72 bytes a pixel
    # (3 float64 bands) within 3 MiB, smaller than the scene. The labels go
    # to a file, so that nothing is computed by the module's client.
    import dask
    cube, n_segments, _ = small_halo_scene("shaded", 4)
    rows, cols = cube.shape[:2]
    expected, whole = tavlin.superpixels(cube, n_segments, return_info=True)
    settings = {"distributed.worker.memory.target": False, "distributed.worker.memory.spill": False,
                "distributed.worker.memory.pause": False, "distributed.worker.memory.terminate": False}
    with dask.config.set(settings):
        cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False, protocol="tcp://",
                                           host="127.0.0.1", memory_limit=12 * 2**20, dashboard_address=None)
        with cluster, distributed.Client(cluster, set_as_default=False) as small:
            for i, tile in enumerate((None, "auto", 50)):
                out = tmp_path / f"labels{i}.npy"
                labels, seeds, info = tavlin.superpixels_tiled(small, cube, n_segments, tile=tile, drift_cap=1,
                                                               out=out)
                assert np.array_equal(labels, expected) and seeds.tobytes() == whole.seeds.tobytes()
                choice = info["tile_choice"]
                if tile == 50:
                    assert info["tile"] == (50, 50) and choice["bound"] == "given"
                    continue
                assert (choice["memory_limit"], choice["tasks"], choice["bound"]) == (12 * 2**20, 2, "memory")
                assert choice["halo"] == info["halo"] and info["tile"] == choice["tile"]
                assert choice["window_bytes"] <= 3 * 2**20 < rows * cols * 72
                assert info["tiles"] == -(-rows // info["tile"][0]) * -(-cols // info["tile"][1]) > 1


def test_a_drift_past_the_cap_is_rerun_and_stays_exact(client):
    # Strong edges between large blocks pull the seeds of their strips off
    # the grid by more than one pixel.
    cube = shaded_cube(150, 160, 4, seed=2, blocks=3)
    for connectivity in (True, False):
        info = same_as_whole(client, cube, 150 * 160 // 9, (30, 40), drift_cap=1, connectivity=connectivity)
        assert info["drift_cap"] == 1 and 0 < info["tiles_rerun"] <= info["tiles"]
        assert info["largest_drift_cap"] > 1


@pytest.mark.parametrize("distance", ["sid", "sidtan"])
def test_the_divergences_floor_is_counted_over_the_tiles(client, distance):
    # Values at and below 0 inside (and a fill value outside) for the floor.
    cube, n_segments, options = small_halo_scene("int16 nodata", 6)
    cube = np.where(cube == -9999, cube, cube - 3000).astype(np.int16)
    info = same_as_whole(client, cube, n_segments, (70, 75), distance=distance, drift_cap=6, **options)
    assert info["floored_values"] > 1000


def test_the_output_file_holds_the_labels(client, tmp_path):
    cube, n_segments, options = small_halo_scene("int16 mask", 5)
    out = tmp_path / "labels.npy"
    labels, seeds, info = tavlin.superpixels_tiled(client, cube, n_segments, tile=(45, 50), out=out, **options)
    assert isinstance(labels, np.memmap) and labels.dtype == np.int64 and not labels.flags.writeable
    assert np.array_equal(np.load(out), tavlin.superpixels(cube, n_segments, **options))
    assert leftovers(tmp_path) == ["labels.npy"]
    # The whole-image fallback writes its one superpixel the same way.
    tavlin.superpixels_tiled(client, cube, 1, tile=(45, 50), out=tmp_path / "labels_one.npy", **options)
    assert np.array_equal(np.load(tmp_path / "labels_one.npy"), tavlin.superpixels(cube, 1, **options))
    assert leftovers(tmp_path) == ["labels.npy", "labels_one.npy"]


@pytest.mark.parametrize("n_segments, options", [
    (1, {}),                                      # no seed fits: one superpixel, its seed at the centre
    (1, dict(mask="swath")),
    (20, dict(mask="none")),                      # no pixel inside: no superpixel
    (1, dict(mask="off grid")),                   # every grid seed masked: one superpixel of the inside
    (10**9, dict(connectivity=False)),            # a seed on every pixel
])
def test_few_seeds_and_few_pixels(client, n_segments, options):
    cube = shaded_cube(60, 200, 3, seed=9)
    masks = {"swath": swath_mask(60, 200), "none": np.zeros((60, 200), bool), "off grid": np.zeros((60, 200), bool)}
    # Four pixels inside give a grid step of 2: seeds on odd rows and cols.
    masks["off grid"][[0, 0, 58, 58], [0, 198, 0, 198]] = True
    if "mask" in options:
        options = dict(options, mask=masks[options["mask"]])
    same_as_whole(client, cube, n_segments, (16, 30), **options)


def test_a_tile_lost_after_the_output_was_made_leaves_no_file(client, tmp_path):
    # A source whose block (1, 1) reads once (for the scan) and then fails
    # (for the clustering, after the output file was made).
    cube = shaded_cube(120, 130, 4, seed=8)
    reads = tmp_path / "reads"
    reads.mkdir()

    def block(block_info=None):
        location = block_info[None]["chunk-location"]
        (row0, row1), (col0, col1), _ = block_info[None]["array-location"]
        if location[:2] == (1, 1):
            count = len(os.listdir(reads))
            (reads / str(count)).touch()
            if count >= 1:
                raise OSError("block (1, 1) is gone")
        return cube[row0:row1, col0:col1]

    source = da.map_blocks(block, chunks=((60, 60), (65, 65), (4,)), dtype=cube.dtype)
    out = tmp_path / "labels.npy"
    with pytest.raises(OSError, match=re.escape("block (1, 1) is gone")):
        tavlin.superpixels_tiled(client, source, 120 * 130 // 9, tile=(30, 35), out=out)
    assert len(os.listdir(reads)) >= 2  # the clustering got to read it
    assert leftovers(tmp_path) == []


def peak_memory():
    """The largest resident size of this process so far, in bytes (Linux's
    high-water mark, which starts afresh in a new program, as a spawned
    worker is); None where /proc does not tell."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def test_workers_too_small_for_the_whole_scene_segment_it_in_tiles(tmp_path):
    # 900 x 900 x 48 int16 on disk (78 MB): the whole-scene call's float64
    # copy alone (311 MB) is more than a worker may hold; a tile's window
    # (its core of 150 x 150 and a halo of 108 at a grid step of 2) is a
    # sixth of the scene.
    import dask
    limit = 250 * 2**20
    rows, cols, bands = 900, 900, 48
    path = tmp_path / "scene.npy"
    scene = np.lib.format.open_memmap(path, mode="w+", dtype=np.int16, shape=(rows, cols, bands))
    for row0 in range(0, rows, 150):
        strip = shaded_cube(150, cols, bands, seed=row0, blocks=4) * 10000
        scene[row0:row0 + 150] = np.round(strip).astype(np.int16)
    scene.flush()
    assert rows * cols * bands * 8 > limit
    settings = {"distributed.worker.memory.target": False, "distributed.worker.memory.spill": False,
                "distributed.worker.memory.pause": False, "distributed.worker.memory.terminate": 0.95}
    with dask.config.set(settings):
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                           memory_limit=limit, dashboard_address=None, worker_dashboard_address=None)
        with cluster, distributed.Client(cluster) as client:
            pids = client.run(os.getpid)
            labels, seeds, info = tavlin.superpixels_tiled(client, path, rows * cols // 4, tile=150,
                                                           out=tmp_path / "labels.npy")
            peaks = client.run(peak_memory)
            assert client.run(os.getpid) == pids  # no worker was restarted
            assert (info["tile"], info["grid_step"]) == ((150, 150), 2)
            window = min(rows, 150 + 2 * info["largest_halo"]) * min(cols, 150 + 2 * info["largest_halo"])
            assert window * bands * 8 < limit / 2
    assert all(peak is None or peak < 0.95 * limit for peak in peaks.values()), peaks
    expected, whole = tavlin.superpixels(np.load(path, mmap_mode="r"), rows * cols // 4, return_info=True)
    assert np.array_equal(labels, expected)
    assert info["count"] == whole.count and seeds.tobytes() == whole.seeds.tobytes()


def cluster_results_held(dask_scheduler):
    """The workers that hold a finished clustering task of a tiled call."""
    return sorted({worker.address for key, task in dask_scheduler.tasks.items()
                   if "tavlin-tiled-cluster" in str(key) and task.state == "memory" for worker in task.who_has})


def test_a_worker_killed_in_mid_call_changes_nothing(tmp_path):
    import signal
    import threading
    import time
    cube = shaded_cube(480, 500, 24, seed=12).astype(np.float32)
    path = tmp_path / "scene.npy"
    np.save(path, cube)
    n_segments = 480 * 500 // 9
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, worker_dashboard_address=None)
    with cluster, distributed.Client(cluster) as client:
        pids = client.run(os.getpid)
        done = {}
        call = threading.Thread(target=lambda: done.update(
            result=tavlin.superpixels_tiled(client, path, n_segments, tile=(120, 125), distance="sid")))
        call.start()
        deadline = time.monotonic() + 120
        while not (holders := client.run_on_scheduler(cluster_results_held)):
            assert time.monotonic() < deadline and call.is_alive(), "no tile was clustered"
            time.sleep(0.02)
        os.kill(pids[holders[0]], signal.SIGKILL)  # with clusters the call still needs
        call.join(120)
        assert "result" in done
        labels, seeds, info = done["result"]
        labels = client.compute(labels).result(timeout=120)
        assert pids[holders[0]] not in client.run(os.getpid).values()  # the killed process was replaced
    expected, whole = tavlin.superpixels(cube, n_segments, distance="sid", return_info=True)
    assert np.array_equal(labels, expected)
    assert info["count"] == whole.count and seeds.tobytes() == whole.seeds.tobytes()


def test_a_scene_of_no_pixels(client, tmp_path):
    cube = np.zeros((0, 5, 3))
    labels, seeds, info = tavlin.superpixels_tiled(client, cube, 4)
    expected, whole = tavlin.superpixels(cube, 4, return_info=True)
    assert labels.shape == expected.shape and seeds.shape == whole.seeds.shape == (0, 2)
    assert (info["count"], info["n_segments"], info["scale"]) == (whole.count, whole.n_segments, whole.scale)
    labels, _, _ = tavlin.superpixels_tiled(client, cube, 4, out=tmp_path / "labels.npy")
    assert labels.shape == (0, 5) and leftovers(tmp_path) == ["labels.npy"]


def test_a_failing_task_shows_its_window_not_its_values(client):
    cube = np.full((30, 40, 3), 0.123456789)
    mask = da.from_array(np.full((30, 40), 2), chunks=(10, 10))
    with pytest.raises(ValueError, match=re.escape("A numeric mask must hold 0 and 1 only.")):
        tavlin.superpixels_tiled(client, cube, 10, tile=15, mask=mask)
    text = "\n".join(message for log in client.get_worker_logs().values() for _, message in log)
    assert re.search(r"<window rows \d+:\d+ cols \d+:\d+>", text) and "<window the scene's array>" in text
    assert "0.1234" not in text


@pytest.mark.parametrize("which", ["scene", "scene by a hard link", "mask"])
def test_out_never_replaces_the_scene_or_its_mask(client, tmp_path, which):
    cube = shaded_cube(40, 44, 3, seed=2)
    scene = tmp_path / "scene.npy"
    np.save(scene, cube)
    mask = tmp_path / "mask.npy"
    np.save(mask, np.ones((40, 44), bool))
    out = {"scene": scene, "scene by a hard link": tmp_path / "again.npy", "mask": mask}[which]
    if which == "scene by a hard link":
        os.link(scene, out)
    before = scene.read_bytes(), mask.read_bytes()
    with pytest.raises(ValueError, match="out names a file the call reads"):
        tavlin.superpixels_tiled(client, str(scene), 20, tile=20, out=out, mask=str(mask))
    assert (scene.read_bytes(), mask.read_bytes()) == before


def test_a_worker_killed_over_its_memory_limit_says_the_tile_did_not_fit():
    class Killing:
        def gather(self, futures):
            import types
            raise distributed.KilledWorker("tavlin-tiled-cluster-0", types.SimpleNamespace(address="tcp://127.0.0.1:1"),
                                           3)

    with pytest.raises(MemoryError, match=r"did not fit in a worker's memory limit; give a smaller tile= or workers "
                                          r"with a larger memory_limit") as raised:
        _tiled._Run(Killing()).gather([])
    assert isinstance(raised.value.__cause__, distributed.KilledWorker)
