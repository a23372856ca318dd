"""tavlin.superpixels_tiled(mode="stripes"): the scene in stripes of all its
rows, held on their workers, gives the labels, count and seeds of
tavlin.superpixels on the whole scene to the bit, on random scenes and a
mosaic of the sample scenes, for every distance, with masks and no-data
values, at 2 to 8 workers; stripes narrowed to fit a worker's memory too."""

import os
import pathlib
import time

import numpy as np
import pytest

import tavlin
from tavlin import _tiled_stripes
from tavlin._errors import InvalidArgumentError
from command_scenes import swath_mask
from conftest import SAMPLE_DATA, shaded_cube

distributed = pytest.importorskip("distributed")

INFO_FIELDS = ("distance", "distance_kind", "spatial_weight", "connectivity", "normalize", "nonpositive", "scale",
               "floored_values", "requested_n_segments", "n_segments")


@pytest.fixture(scope="module", params=[2, 3, 8], ids=lambda n: f"{n}-workers")
def client(request):
    cluster = distributed.LocalCluster(n_workers=request.param, threads_per_worker=1, processes=False,
                                       protocol="tcp://", host="127.0.0.1", dashboard_address=None)
    with distributed.Client(cluster) as client:
        yield client
    cluster.close()


def same_as_whole(client, cube, n_segments, **options):
    """The striped call against the whole-scene call: labels, count, seeds
    and settings to the bit. Gives the striped call's info."""
    labels, seeds, info = tavlin.superpixels_tiled(client, cube, n_segments, mode="stripes", **options)
    expected, whole = tavlin.superpixels(cube, n_segments, return_info=True, **options)
    labels = np.asarray(labels)
    assert info["mode"] == "stripes"
    assert labels.dtype == np.int64 and labels.shape == expected.shape
    assert np.array_equal(labels, expected), f"{np.count_nonzero(labels != expected)} labels differ"
    assert info["count"] == whole.count and seeds.shape == whole.seeds.shape
    assert seeds.tobytes() == whole.seeds.tobytes()
    assert {name: info[name] for name in INFO_FIELDS} == {name: getattr(whole, name) for name in INFO_FIELDS}
    return info


def random_scene(kind, seed):
    """(cube, n_segments, options): a shaded cube, or a rotated swath of
    int16 kept out by nodata or a mask, or float32 with NaN around it; at
    grid steps from 2 to 6."""
    rng = np.random.default_rng(seed)
    rows, cols = int(rng.integers(40, 90)), int(rng.integers(30, 120))
    cube = shaded_cube(rows, cols, int(rng.integers(1, 7)), seed=seed, blocks=int(rng.integers(3, 7)))
    step = int(rng.integers(2, 7))
    inside = swath_mask(rows, cols, angle=0.2 + 0.1 * (seed % 7))
    count = max(1, int(np.count_nonzero(inside)) // (step * step))
    if kind == "shaded":
        return cube, rows * cols // (step * step), {}
    if kind == "int16 nodata":
        values = np.round(cube * 10000).astype(np.int16)
        values[~inside] = -9999
        return values, count, dict(nodata=-9999)
    if kind == "int16 mask":
        values = np.round(cube * 10000).astype(np.int16)
        return values, count, dict(mask=inside)
    values = cube.astype(np.float32)
    values[~inside] = np.nan
    return values, count, dict(nodata=np.nan)


def random_cases(count):
    scenes = ["shaded", "int16 nodata", "int16 mask", "float32 nan"]
    return [pytest.param(scenes[(i // 4) % 4], i, tavlin.DISTANCES[i % 4], i % 3 != 1,
                         id=f"{i}-{scenes[(i // 4) % 4]}-{tavlin.DISTANCES[i % 4]}") for i in range(count)]


@pytest.mark.parametrize("scene, seed, distance, connectivity", random_cases(16))
def test_random_scenes_give_the_whole_scenes_bits(client, scene, seed, distance, connectivity):
    cube, n_segments, options = random_scene(scene, seed)
    info = same_as_whole(client, cube, n_segments, distance=distance, connectivity=connectivity, **options)
    workers = len(client.scheduler_info()["workers"])
    assert info["stripes"] == min(workers, cube.shape[1])
    # Each stripe read once, and nothing else.
    assert info["pixels_read"] == info["scene_pixels"] == cube.shape[0] * cube.shape[1]
    assert len(info["chain_depth"]) == 10 and min(info["chain_depth"]) >= 1


# The plan's grid and weight: the defaults (the count grid, the weight fitted
# to the scene), the step grid, a weight given, both; on scenes of a stripe
# of one col or more per worker, so that the weight's pairs across every
# stripe edge count, masked or not.
PLAN_CASES = [
    pytest.param({}, 41, 0, "shaded", id="defaults"),
    pytest.param({}, 9, 1, "int16 mask", id="defaults-one-col-stripes"),
    pytest.param(dict(grid="step"), 53, 2, "int16 nodata", id="step-grid"),
    pytest.param(dict(spatial_weight=0.3), 47, 3, "float32 nan", id="weight-given"),
    pytest.param(dict(grid="step", spatial_weight=0.6), 38, 4, "shaded", id="step-grid-weight-given"),
]


@pytest.mark.parametrize("plan, cols, seed, scene", PLAN_CASES)
@pytest.mark.parametrize("distance", tavlin.DISTANCES)
def test_the_plans_grid_and_weight_are_the_whole_calls(client, plan, cols, seed, scene, distance):
    cube, n_segments, options = random_scene(scene, seed)
    n_segments = max(1, n_segments * cols // cube.shape[1])  # the grid step kept in the narrowed scene
    cube = np.ascontiguousarray(cube[:, :cols])
    if "mask" in options:
        options["mask"] = np.ascontiguousarray(options["mask"][:, :cols])
    info = same_as_whole(client, cube, n_segments, distance=distance, **plan, **options)
    assert info["pixels_read"] == cube.shape[0] * cube.shape[1]
    if "spatial_weight" in plan:
        assert info["spatial_weight"] == plan["spatial_weight"]


def sample_mosaic():
    """The two sample scenes side by side and below each other (200 bands,
    int32), and a mask: Indian Pines' ground truth classes inside, Salinas
    everywhere."""
    scipy_io = pytest.importorskip("scipy.io")
    folder = pathlib.Path(os.environ.get("TAVLIN_DATA_DIR", SAMPLE_DATA))
    if not folder.is_dir():
        pytest.skip(f"sample scenes not found at {folder}")
    indian = scipy_io.loadmat(folder / "Indian_part.mat")
    salinas = scipy_io.loadmat(folder / "SalinasA_corrected.mat")["salinasA_corrected"]
    a = indian["X"][:83, :70, :200].astype(np.int32)
    b = salinas[:83, :70, :200].astype(np.int32)
    mosaic = np.concatenate([np.concatenate([a, b], axis=1), np.concatenate([b, a], axis=1)], axis=0)
    truth = indian["grd"][:83, :70] > 0
    full = np.ones_like(truth)
    mask = np.concatenate([np.concatenate([truth, full], axis=1), np.concatenate([full, truth], axis=1)], axis=0)
    return mosaic, mask


@pytest.mark.parametrize("distance", tavlin.DISTANCES)
@pytest.mark.parametrize("masked", [False, True], ids=["whole", "masked"])
def test_a_mosaic_of_the_sample_scenes_gives_the_whole_scenes_bits(client, distance, masked):
    mosaic, mask = sample_mosaic()
    options = dict(mask=mask) if masked else {}
    same_as_whole(client, mosaic, mosaic.shape[0] * mosaic.shape[1] // 16, distance=distance, **options)


def test_stripes_narrowed_to_a_workers_memory(tmp_path):
    # One worker of 8 MiB and two threads: a stripe may take 2 MiB, 117 cols
    # of the 160 x 300 x 8 float64 scene (112 bytes a pixel): three stripes,
    # more than the threads, each held for the whole call. The labels go to
    # a file.
    import dask
    rows, cols, bands = 160, 300, 8
    cube = shaded_cube(rows, cols, bands, seed=3)
    settings = {"distributed.worker.memory.target": False, "distributed.worker.memory.spill": False,
                "distributed.worker.memory.pause": False, "distributed.worker.memory.terminate": False}
    with dask.config.set(settings):
        cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False, protocol="tcp://",
                                           host="127.0.0.1", memory_limit=8 * 2**20, dashboard_address=None)
        with cluster, distributed.Client(cluster, set_as_default=False) as small:
            count, why = _tiled_stripes.stripe_count(small, _tiled_source(cube), bands, rows, cols)
            assert count == 3 and "memory" in why
            labels, seeds, info = tavlin.superpixels_tiled(small, cube, rows * cols // 9, mode="stripes",
                                                           out=tmp_path / "labels.npy")
    expected, whole = tavlin.superpixels(cube, rows * cols // 9, return_info=True)
    assert info["stripes"] == count and np.array_equal(labels, expected)
    assert seeds.tobytes() == whole.seeds.tobytes()


def _tiled_source(cube):
    from tavlin import _tiled
    return _tiled._scene_source(cube)


def test_a_stripe_of_one_col_that_does_not_fit_is_refused():
    import dask
    cube = shaded_cube(400, 6, 3)
    settings = {"distributed.worker.memory.target": False, "distributed.worker.memory.spill": False,
                "distributed.worker.memory.pause": False, "distributed.worker.memory.terminate": False}
    with dask.config.set(settings):
        cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=False, protocol="tcp://",
                                           host="127.0.0.1", memory_limit=2**14, dashboard_address=None)
        with cluster, distributed.Client(cluster, set_as_default=False) as tiny:
            with pytest.raises(InvalidArgumentError, match="stripe of one col"):
                tavlin.superpixels_tiled(tiny, cube, 40, mode="stripes")


@pytest.mark.parametrize("options, message", [
    (dict(mode="stripes", tile=20), "takes no tile"),
    (dict(mode="rows"), "mode must be"),
    (dict(mode=None), "mode must be"),
])
def test_the_modes_options_are_checked(options, message):
    with pytest.raises(InvalidArgumentError, match=message):
        tavlin.superpixels_tiled(None, shaded_cube(10, 10, 2), 4, **options)


def test_the_halo_mode_says_why_it_ran():
    cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=False, dashboard_address=None)
    with cluster, distributed.Client(cluster, set_as_default=False) as one:
        cube = shaded_cube(30, 40, 3)
        for options, reason in ((dict(tile=20), "tile= given"), ({}, 'mode="tiles"')):
            _, _, info = tavlin.superpixels_tiled(one, cube, 30, **options)
            assert (info["mode"], info["mode_reason"]) == ("tiles", reason)


def test_a_worker_killed_in_mid_call_changes_nothing(tmp_path):
    # Three worker processes, one stripe each, all killed after the third
    # iteration: each stripe is read again on a worker started since and its
    # assignments replayed, and the result is the whole scene's. In this
    # scene some pixels lie in no seed's window in a later iteration and
    # keep their label of an earlier one: a stripe read again without the
    # replay would give them none.
    import signal
    import threading
    cube = shaded_cube(120, 140, 6, seed=1, blocks=3)
    path = tmp_path / "scene.npy"
    np.save(path, cube)
    n_segments = 120 * 140 // 9
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, worker_dashboard_address=None)
    with cluster, distributed.Client(cluster) as client:
        client.wait_for_workers(3)
        pids = client.run(os.getpid)
        third = threading.Event()

        def progress(stage, done, total):
            if stage == "cluster" and done == 3:
                third.set()
                # The call waits here until the worker is gone.
                deadline = time.monotonic() + 60
                while len(client.scheduler_info()["workers"]) == 3 and set(client.scheduler_info()["workers"]) \
                        == set(pids) and time.monotonic() < deadline:
                    time.sleep(0.05)

        done = {}
        call = threading.Thread(target=lambda: done.update(result=tavlin.superpixels_tiled(
            client, path, n_segments, mode="stripes", distance="sid", progress=progress)))
        call.start()
        assert third.wait(120), "the call did not reach its third iteration"
        for pid in pids.values():
            os.kill(pid, signal.SIGKILL)
        call.join(180)
        assert "result" in done
        labels, seeds, info = done["result"]
        labels = client.compute(labels).result(timeout=120)
    expected, whole = tavlin.superpixels(cube, n_segments, distance="sid", return_info=True)
    assert info["stripe_replays"] >= 3
    assert np.array_equal(labels, expected)
    assert info["count"] == whole.count and seeds.tobytes() == whole.seeds.tobytes()


def test_every_source_gives_the_same_bits(client, tmp_path):
    # A .npy path, a Dask array (with a Dask mask) and a masked array.
    da = pytest.importorskip("dask.array")
    cube, n_segments, _ = random_scene("shaded", 40)
    inside = swath_mask(*cube.shape[:2], angle=0.7)
    path = tmp_path / "scene.npy"
    np.save(path, cube.astype(np.float32))
    expected, whole = tavlin.superpixels(cube.astype(np.float32), n_segments, mask=inside, return_info=True)
    sources = [(str(path), dict(mask=inside)),
               (da.from_array(cube.astype(np.float32), chunks=(17, 23, -1)),
                dict(mask=da.from_array(inside, chunks=(20, 20)))),
               (np.ma.MaskedArray(cube.astype(np.float32), mask=np.broadcast_to(~inside[:, :, None], cube.shape)), {})]
    for source, options in sources:
        labels, seeds, info = tavlin.superpixels_tiled(client, source, n_segments, mode="stripes", **options)
        assert info["mode"] == "stripes"
        assert np.array_equal(np.asarray(labels), expected)
        assert seeds.tobytes() == whole.seeds.tobytes() and info["count"] == whole.count
