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
    busy = [address for address, tasks in client.processing().items() if tasks]
    assert busy, "no worker was busy"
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
