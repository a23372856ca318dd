"""The tiled call and the tavlin command on a Dask cluster across hosts: a
scheduler and three workers, each in a network namespace of its own on one
bridge, and the client in another (cluster_netns; it needs root, and skips
where namespaces cannot be made). The labels equal the local run's, also
after a worker is killed in mid-run or its link is cut for 10 s and
restored (Dask runs its tasks again); a lost scheduler is one clear error
and no output. With TLS, the command with the cluster's certificate works,
and a client without one is refused."""

import os
import subprocess
import sys
import time

import numpy as np
import pytest

pytest.importorskip("rasterio", reason="the tavlin command needs rasterio (Debian: python3-rasterio)")
pytest.importorskip("distributed", reason="the cluster needs distributed (Debian: python3-distributed)")

import tavlin  # noqa: E402
from tavlin import _cli  # noqa: E402

import cluster_netns  # noqa: E402
import command_scenes as scenes  # noqa: E402
from conftest import shaded_cube  # noqa: E402

HOSTS = ["scheduler", "worker1", "worker2", "worker3", "client"]
JOBS = os.path.join(cluster_netns.TESTS_PATH, "cluster_jobs.py")
N_SEGMENTS = 20
CUT_SECONDS = 10


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    reason = cluster_netns.unavailable()
    if reason:
        pytest.skip(f"no network namespaces here: {reason}")
    with cluster_netns.Net(HOSTS, tmp_path_factory.mktemp("net")) as made:
        yield made


@pytest.fixture(scope="module")
def batch(tmp_path_factory):
    """Six small scenes, ENVI and GeoTIFF, and the labels of the command's
    local (serial) run of them."""
    folder = tmp_path_factory.mktemp("scenes")
    paths = []
    for i in range(6):
        path = str(folder / (f"envi{i}.img" if i % 2 else f"tiff{i}.tif"))
        if i % 2:
            scenes.write_envi(path, rows=50 + i, cols=60, bands=12, seed=i)
        else:
            scenes.write_geotiff(path, rows=48, cols=52 + i, bands=8, seed=i)
        paths.append(path)
    local = folder / "local"
    assert _cli.main(["segment", *paths, "-n", str(N_SEGMENTS), "--out", str(local)]) == 0
    return paths, labels_in(local)


def labels_in(folder):
    return {name: scenes.read_labels(os.path.join(folder, name))[0].tobytes()
            for name in sorted(os.listdir(folder)) if name.endswith("_labels.tif")}


@pytest.fixture
def clusters(net):
    """Makes clusters on the module's namespaces (a new scheduler and new
    workers each), all stopped at the test's end."""
    made = []

    def make(label, **options):
        cluster = cluster_netns.Cluster(net, label, 3, **options)
        made.append(cluster)
        job(net, "wait", cluster.address, "--workers", 3, tls=options.get("tls") and options["tls"]["client"],
            ca=options.get("tls") and options["tls"]["ca"])
        return cluster

    yield make
    for cluster in made:
        cluster.stop()


def job(net, name, address, *arguments, tls=None, ca=None, check=True, timeout=90):
    """A cluster_jobs.py job run in the client's namespace; returns its
    stdout lines."""
    command = [sys.executable, JOBS, name, address, *map(str, arguments)]
    if tls:
        command += ["--tls", ca, *tls]
    done = net.run("client", command, timeout=timeout)
    if check:
        assert done.returncode == 0, f"{name}: {done.stdout}\n{done.stderr[-3000:]}"
    return done.stdout.split("\n")


def start_command(net, paths, out, address, *extra, log="command.log"):
    """The tavlin command in the client's namespace, running."""
    return net.start("client", [sys.executable, "-m", "tavlin", "segment", *paths, "-n", str(N_SEGMENTS),
                                "--out", str(out), "--scheduler", address, *map(str, extra)], log)


def finished(net, process, log, timeout=120):
    """The command's exit status and output, once it ends."""
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        net.kill(process)
        pytest.fail(f"the command did not end within {timeout} s:\n{net.log(log)[-3000:]}")
    return process.returncode, net.log(log)


def started(cluster, count):
    """{scene: [hosts]} once count scene tasks wait at the gate in mid-run."""
    return cluster_netns.wait_for(lambda: (lambda runs: runs if len(runs) >= count else None)(cluster.runs()),
                                  60, f"{count} scene tasks to start")


# ---------------------------------------------------------------------------
# Across hosts, no fault

def test_the_tiled_call_and_a_batch_across_hosts_equal_the_local_run(net, clusters, batch, tmp_path):
    cluster = clusters("plain")
    cube = shaded_cube(240, 250, 16, seed=3).astype(np.float32)
    scene = tmp_path / "scene.npy"
    np.save(scene, cube)
    out = tmp_path / "labels.npy"
    n_segments = 240 * 250 // 9
    lines = job(net, "tiled", cluster.address, "--workers", 3, "--scene", scene, "--n-segments", n_segments,
                "--tile", 60, "--out", out)
    expected, info = tavlin.superpixels(cube, n_segments, return_info=True)
    assert np.array_equal(np.load(out), expected)
    assert f"count {info.count}" in lines
    assert np.load(f"{out}.seeds.npy").tobytes() == info.seeds.tobytes()

    paths, local = batch
    command = start_command(net, paths, tmp_path / "out", cluster.address)
    status, output = finished(net, command, "command.log")
    assert status == 0, output
    assert labels_in(tmp_path / "out") == local


# ---------------------------------------------------------------------------
# Faults

def test_a_worker_killed_in_mid_call_changes_no_label(net, clusters, tmp_path):
    cluster = clusters("killed-tiled")
    cube = shaded_cube(240, 250, 16, seed=4).astype(np.float32)
    scene = tmp_path / "scene.npy"
    np.save(scene, cube)
    out = tmp_path / "labels.npy"
    n_segments = 240 * 250 // 9
    # The job kills a worker holding a clustered tile the call still needs.
    lines = job(net, "tiled", cluster.address, "--workers", 3, "--scene", scene, "--n-segments", n_segments,
                "--tile", 60, "--out", out, "--distance", "sid", "--kill-holder")
    killed = cluster.worker_at(next(line for line in lines if line.startswith("killed ")))
    assert cluster.workers[killed].wait(timeout=30) == -9
    assert all(process.poll() is None for host, process in cluster.workers.items() if host != killed)
    expected, info = tavlin.superpixels(cube, n_segments, distance="sid", return_info=True)
    assert np.array_equal(np.load(out), expected)
    assert np.load(f"{out}.seeds.npy").tobytes() == info.seeds.tobytes()


def test_a_worker_killed_in_mid_batch_changes_no_label(net, clusters, batch, tmp_path):
    gate = tmp_path / "gate"
    cluster = clusters("killed-batch", gate=gate)
    paths, local = batch
    command = start_command(net, paths, tmp_path / "out", cluster.address, log="killed.log")
    scene, [host] = sorted(started(cluster, 1).items())[0]
    net.kill(cluster.workers[host])
    assert cluster.workers[host].returncode == -9
    gate.touch()
    status, output = finished(net, command, "killed.log")
    assert status == 0, output
    assert labels_in(tmp_path / "out") == local
    ran = cluster.runs()
    assert len(ran[scene]) == 2 and ran[scene][0] != ran[scene][1]  # run again on another worker
    assert sorted(ran) == sorted(os.path.basename(path) for path in paths)


def test_a_link_cut_for_ten_seconds_and_restored_changes_no_label(net, clusters, batch, tmp_path):
    # The scheduler gives a silent worker up after 3 s (Dask's default is 5
    # minutes): the cut worker's tasks then run again on the others.
    gate = tmp_path / "gate"
    cluster = clusters("cut", gate=gate, scheduler_env={"DASK_DISTRIBUTED__SCHEDULER__WORKER_TTL": "3s"})
    paths, local = batch
    command = start_command(net, paths, tmp_path / "out", cluster.address, log="cut.log")
    scene, [host] = sorted(started(cluster, 1).items())[0]
    net.cut(host)
    cut_at = time.monotonic()
    try:
        gate.touch()  # the cut worker finishes its tasks but cannot say so
        cluster_netns.wait_for(lambda: len(cluster.runs()[scene]) == 2 or time.monotonic() - cut_at > CUT_SECONDS,
                               CUT_SECONDS + 5, "the cut worker's task to run again")
        time.sleep(max(0.0, CUT_SECONDS - (time.monotonic() - cut_at)))
    finally:
        net.heal(host)
    status, output = finished(net, command, "cut.log")
    assert status == 0, output
    assert labels_in(tmp_path / "out") == local
    ran = cluster.runs()
    assert len(ran[scene]) == 2 and ran[scene][0] != ran[scene][1], ran  # run again on another worker
    assert "Worker failed to heartbeat" in net.log("cut-scheduler.log")


def test_a_lost_scheduler_is_one_clear_error_and_no_output(net, clusters, batch, tmp_path):
    gate = tmp_path / "gate"
    cluster = clusters("lost", gate=gate)
    paths, _ = batch
    out = tmp_path / "out"
    command = start_command(net, paths, out, cluster.address, log="lost.log")
    started(cluster, len(paths))  # every scene in mid-run
    net.kill(cluster.scheduler)
    status, output = finished(net, command, "lost.log")
    assert status == 1
    assert output.strip().splitlines() == [
        f"tavlin: --scheduler {cluster.address}: the connection to the scheduler was lost in mid-run; "
        f"{len(paths)} of {len(paths)} scenes not done and none of their outputs written"]
    assert os.listdir(out) == []


def test_a_lost_scheduler_fails_the_tiled_call_and_leaves_no_file(net, clusters, tmp_path):
    cluster = clusters("lost-tiled")
    cube = shaded_cube(240, 250, 16, seed=6).astype(np.float32)
    scene = tmp_path / "scene.npy"
    np.save(scene, cube)
    done = net.run("client", [sys.executable, JOBS, "tiled", cluster.address, "--workers", "3", "--scene",
                              str(scene), "--n-segments", str(240 * 250 // 9), "--tile", "60", "--out",
                              str(tmp_path / "labels.npy"), "--kill-scheduler"], timeout=120)
    assert cluster.scheduler.wait(timeout=30) == -9
    assert done.returncode == 1, done.stdout + done.stderr[-3000:]
    assert "failed: CancelledError" in done.stdout, done.stdout
    assert os.listdir(tmp_path) == ["scene.npy"]  # no labels, no temporary file


# ---------------------------------------------------------------------------
# TLS

@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    pytest.importorskip("cryptography", reason="the test certificates need cryptography (Debian: "
                                               "python3-cryptography)")
    return cluster_netns.make_certificates(tmp_path_factory.mktemp("certificates"))


def test_with_tls_the_cluster_certificate_works_and_none_or_another_is_refused(net, clusters, batch, certificates,
                                                                                tmp_path):
    cluster = clusters("tls", tls=certificates)
    assert cluster.address.startswith("tls://")
    paths, local = batch
    ca = certificates["ca"]

    def command(out, address, *tls):
        process = start_command(net, paths[:2], tmp_path / out, address, *tls, log=f"{out}.log")
        return finished(net, process, f"{out}.log", timeout=90)

    status, output = command("trusted", cluster.address, "--tls-ca-file", ca, "--tls-cert",
                             certificates["client"][0], "--tls-key", certificates["client"][1])
    assert status == 0, output
    found = labels_in(tmp_path / "trusted")
    assert found == {name: local[name] for name in found} and len(found) == 2
    # A certificate of another CA, and no TLS at all, are refused: one line,
    # nothing written.
    plain = cluster.address.replace("tls://", "tcp://")
    for out, address, tls in [("stranger", cluster.address, ["--tls-ca-file", ca, "--tls-cert",
                                                            certificates["stranger"][0], "--tls-key",
                                                            certificates["stranger"][1]]),
                              ("plain", plain, [])]:
        status, output = command(out, address, *tls)
        assert status == 1, output
        [line] = output.strip().splitlines()
        assert line.startswith(f"tavlin: --scheduler {address}: no scheduler answered"), line
        assert line.endswith("trusts --tls-cert's CA") == address.startswith("tls://"), line
        assert not (tmp_path / out).exists() or os.listdir(tmp_path / out) == []
    # The scheduler itself refused the stranger's certificate.
    assert "certificate verify failed" in net.log("tls-scheduler.log")
    # The library's calls take a Client made with the same Security.
    cube = shaded_cube(120, 130, 8, seed=5)
    scene = tmp_path / "scene.npy"
    np.save(scene, cube)
    job(net, "tiled", cluster.address, "--workers", 3, "--scene", scene, "--n-segments", 200, "--tile", 40,
        "--out", tmp_path / "labels.npy", tls=certificates["client"], ca=ca)
    assert np.array_equal(np.load(tmp_path / "labels.npy"), tavlin.superpixels(cube, 200))
    done = net.run("client", [sys.executable, JOBS, "wait", cluster.address, "--timeout", "10", "--tls", ca,
                              *certificates["stranger"]], timeout=90)
    assert done.returncode != 0


@pytest.mark.parametrize("arguments, message", [
    (["--tls-cert", "c.pem"], "--tls-cert needs --scheduler tls://HOST:PORT"),
    (["--scheduler", "tcp://10.117.0.1:8786", "--tls-ca-file", "ca.pem"],
     "--tls-ca-file needs --scheduler tls://HOST:PORT"),
    (["--scheduler", "tls://10.117.0.1:8786"], "--scheduler tls://... needs --tls-ca-file and --tls-cert"),
    (["--scheduler", "tls://10.117.0.1:8786", "--tls-cert", "c.pem"],
     "--scheduler tls://... needs --tls-ca-file and --tls-cert"),
    (["--scheduler", "tls://10.117.0.1:8786", "--tls-ca-file", "missing.pem", "--tls-cert", "c.pem"],
     "--tls-ca-file missing.pem: no such file"),
])
def test_tls_options_are_checked_before_anything_connects(arguments, message, tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "c.pem").write_text("")
    (tmp_path / "ca.pem").write_text("")
    with pytest.raises(SystemExit) as stopped:
        _cli.main(["segment", "scene.tif", "-n", "10", *arguments])
    assert stopped.value.code == 2
    assert f"tavlin: error: {message}" in capsys.readouterr().err
