"""Many scenes on a real Dask cluster: two worker processes on loopback give
the serial results to the bit, and a worker killed in mid-batch loses no
scene."""

import os
import signal
import time

import numpy as np
import pytest

import tavlin
from conftest import same_result, shaded_cube

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, worker_dashboard_address=None)
    with distributed.Client(cluster) as client:
        addresses = [cluster.scheduler_address, *client.scheduler_info()["workers"]]
        assert all(a.startswith("tcp://127.0.0.1:") for a in addresses), addresses
        yield client
    cluster.close()


def scenes_on_disk(tmp_path, count, shape):
    """Scenes as arrays (odd ones) and as .npy paths (even ones), with the
    arrays they hold."""
    arrays = [shaded_cube(*shape, seed=10 + i) * (1 + i) for i in range(count)]
    scenes = []
    for i, array in enumerate(arrays):
        if i % 2 == 0:
            path = tmp_path / f"scene{i}.npy"
            np.save(path, array if i % 4 else array.astype(np.float32))
            arrays[i] = np.load(path)
            scenes.append(path)
        else:
            scenes.append(array)
    return scenes, arrays


def test_eight_scenes_give_the_serial_results(client, tmp_path):
    scenes, arrays = scenes_on_disk(tmp_path, 8, (70, 60, 20))
    options = dict(distance="sid", return_info=True)
    futures = tavlin.map_scenes(client, scenes, 60, **options)
    results = client.gather(futures)
    assert len(results) == 8
    workers = {who for task in client.who_has(futures).values() for who in task}
    assert len(workers) == 2  # both processes took part
    for result, array in zip(results, arrays):
        same_result(result, tavlin.superpixels(array, 60, threads=1, **options))


def test_a_worker_killed_in_mid_batch_loses_no_scene(client, tmp_path):
    scenes, arrays = scenes_on_disk(tmp_path, 8, (260, 200, 60))  # about a second a scene
    futures = tavlin.map_scenes(client, scenes, 300, distance="sid")
    pids = client.run(os.getpid)
    deadline = time.monotonic() + 60
    while not any(f.done() for f in futures):
        assert time.monotonic() < deadline, "no scene finished"
        time.sleep(0.02)
    # A task between two workers' hands is in no worker's list for a
    # moment: look again until one shows, while scenes remain.
    busy = []
    while not busy:
        assert time.monotonic() < deadline and not all(f.done() for f in futures), "no worker was busy"
        busy = [address for address, tasks in client.processing().items() if tasks]
        time.sleep(0 if busy else 0.005)
    done_before = sum(f.done() for f in futures)
    os.kill(pids[busy[0]], signal.SIGKILL)
    assert done_before < 8
    results = client.gather(futures)
    for labels, array in zip(results, arrays):
        assert np.array_equal(labels, tavlin.superpixels(array, 300, distance="sid"))
    assert pids[busy[0]] not in client.run(os.getpid).values()  # the killed process was replaced


def test_the_function_pickles_by_reference():
    import pickle
    assert pickle.loads(pickle.dumps(tavlin.superpixels)) is tavlin.superpixels
    _, info = tavlin.superpixels(shaded_cube(20, 20, 3), 4, return_info=True)
    restored = pickle.loads(pickle.dumps(info))
    assert restored.count == info.count and np.array_equal(restored.seeds, info.seeds, equal_nan=True)


def new_task_keys(client, before):
    keys = set(client.run_on_scheduler(lambda dask_scheduler: list(dask_scheduler.tasks)))
    return {key for key in keys - before if "segment_scene" in str(key)}


def test_a_rewritten_file_never_gives_an_old_result(client, tmp_path):
    path = tmp_path / "scene.npy"
    first, second = shaded_cube(40, 30, 6, seed=1), shaded_cube(40, 30, 6, seed=2)
    np.save(path, first)
    held = tavlin.map_scenes(client, [path, str(path)], 20)
    old = tavlin.superpixels(first, 20)
    assert all(np.array_equal(labels, old) for labels in client.gather(held))
    np.save(path, second)
    # Held futures of the same path, and a bytes spelling of it.
    again = tavlin.map_scenes(client, [path, os.fsencode(path)], 20)
    assert not {f.key for f in held} & {f.key for f in again}
    new = tavlin.superpixels(second, 20)
    assert not np.array_equal(old, new)
    assert all(np.array_equal(labels, new) for labels in client.gather(again))
    assert all(np.array_equal(labels, old) for labels in client.gather(held))
    assert np.array_equal(tavlin.segment_scene(os.fsencode(path), 20), new)


CUBE = shaded_cube(16, 12, 4, seed=3)

# (scenes, n_segments, options, error, message): refused in the caller.
EARLY_ERRORS = [
    ([CUBE], 10, dict(distance="bogus"), ValueError, "distance must be 'euclidean', 'sam', 'sid', 'sidtan' or 1 to 4."),
    ([CUBE], 10, dict(spatial_weight=1.5), ValueError, "spatial_weight must be a real number from 0 to 1."),
    ([CUBE], 0, {}, ValueError, "n_segments must be a whole number of 1 or more."),
    ([CUBE], 2.5, {}, ValueError, "n_segments must be a whole number of 1 or more."),
    ([CUBE], "10", {}, TypeError, "n_segments must be a whole number of 1 or more."),
    ([CUBE], 10, dict(connectivity=2), ValueError, "connectivity must be True or False."),
    ([CUBE], 10, dict(normalize=None), TypeError, "normalize must be True or False."),
    ([CUBE], 10, dict(nonpositive="clip"), ValueError, "nonpositive must be 'floor' or 'keep'."),
    ([CUBE], 10, dict(threads=0), ValueError, "threads must be None or a whole number of 1 or more."),
    ([CUBE], 10, dict(nodata="none"), TypeError, "nodata must be a real number (NaN allowed)."),
    ([CUBE], 10, dict(mask=np.ones((3, 3, 3), bool)), ValueError, "mask must be a rows x cols boolean array"),
    ([CUBE], 10, dict(mask=np.full((16, 12), 2)), ValueError, "A numeric mask must hold 0 and 1 only."),
    (["later.npy", CUBE], 10, dict(mask=np.ones((12, 16), bool)), ValueError,
     "mask must be a 16 x 12 array, the size of scene 2's first two dimensions"),
    ([CUBE], 10, dict(Distance="sid"), TypeError, "map_scenes got an unexpected keyword argument 'Distance'"),
]


@pytest.mark.parametrize("scenes, n_segments, options, error, message", EARLY_ERRORS)
def test_options_are_checked_before_any_task_is_submitted(client, scenes, n_segments, options, error, message):
    import re
    before = set(client.run_on_scheduler(lambda dask_scheduler: list(dask_scheduler.tasks)))
    with pytest.raises(error, match=re.escape(message)) as raised:
        tavlin.map_scenes(client, ["first.npy", *scenes], n_segments, **options)
    assert "check_options" not in str(raised.value)
    assert not new_task_keys(client, before)


def test_a_failing_task_names_its_scene_not_its_values(client):
    cube = np.full((30, 20, 4), 0.123456789)
    cube[3, 4, 1] = np.nan
    future = tavlin.map_scenes(client, [cube], 10)[0]
    with pytest.raises(ValueError, match="nodata=np.nan"):
        future.result()
    text = "\n".join(message for log in client.get_worker_logs().values() for _, message in log)
    assert "<scene 0: float64 array, 30 x 20 x 4>" in text
    assert "0.1234" not in text
