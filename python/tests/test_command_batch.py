"""The tavlin command on batches: a Dask run gives the contents of a serial
run, a bad file fails alone, and Ctrl-C (or any interruption) leaves no
file but the complete outputs of scenes finished before it, also when the
tasks ran on a cluster."""

import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

pytest.importorskip("rasterio", reason="the tavlin command needs rasterio (Debian: python3-rasterio)")

import tavlin  # noqa: E402
from tavlin import _batch, _cli  # noqa: E402

import command_scenes as scenes  # noqa: E402


def run(*arguments):
    return _cli.main([str(a) for a in arguments])


def contents(folder):
    """Everything a run wrote, as comparable values: the labels arrays and
    profiles, the CSV bytes, the GeoPackage layers (not their timestamps)."""
    found = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.endswith(".tif"):
            labels, profile = scenes.read_labels(path)
            found[name] = (labels.tobytes(), labels.dtype, str(profile["crs"]), profile["transform"])
        elif name.endswith(".gpkg"):
            found[name] = scenes.read_layers(path)
        else:
            with open(path, "rb") as handle:
                found[name] = handle.read()
    return found


@pytest.fixture(scope="module")
def twenty(tmp_path_factory):
    folder = tmp_path_factory.mktemp("twenty")
    paths = []
    for i in range(20):
        path = str(folder / (f"envi{i:02d}.img" if i % 2 else f"tiff{i:02d}.tif"))
        if i % 2:
            scenes.write_envi(path, rows=24 + i, cols=30, bands=12, seed=i)
        else:
            scenes.write_geotiff(path, rows=20, cols=22 + i, bands=6, seed=i)
        paths.append(path)
    return paths


def test_twenty_scenes_on_two_workers_equal_a_serial_run(twenty, tmp_path):
    pytest.importorskip("distributed", reason="--workers needs distributed (Debian: python3-distributed)")
    pytest.importorskip("osgeo", reason="the outputs need GDAL's bindings (Debian: python3-gdal)")
    options = ["-n", 12, "--polygons", "--features"]
    # Serial on the engine's default threads, on the cluster one a task.
    assert run("segment", *twenty, *options, "--out", tmp_path / "serial") == 0
    assert run("segment", *twenty, *options, "--workers", 2, "--out", tmp_path / "dask") == 0
    serial, dask = contents(tmp_path / "serial"), contents(tmp_path / "dask")
    assert len(serial) == 20 * 5  # labels, polygons, features, edges and the record
    assert serial == dask
    # And the labels are the library's.
    cube = scenes.write_geotiff(str(tmp_path / "again.tif"), rows=20, cols=22 + 4, bands=6, seed=4)
    expected = tavlin.superpixels(cube, 12, nodata=scenes.FILL, threads=1)
    assert serial["tiff04_labels.tif"][0] == expected.astype(np.int32).tobytes()


@pytest.fixture(scope="module")
def in_process_cluster():
    """A cluster of one worker thread in this process (so that the tests can
    slow its tasks down), at a 127.0.0.1 address for --scheduler."""
    distributed = pytest.importorskip("distributed", reason="--scheduler needs distributed")
    cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False, protocol="tcp",
                                       host="127.0.0.1",
                                       dashboard_address=None, silence_logs=40)
    yield cluster.scheduler_address
    cluster.close()


@pytest.mark.parametrize("where", ["serial", "scheduler"])
def test_a_batch_goes_past_a_bad_file_and_names_it(twenty, tmp_path, capsys, where, request):
    broken = tmp_path / "broken.img"
    broken.write_bytes(b"\0" * 10)
    inputs = [twenty[0], broken, twenty[1], twenty[0]]
    extra = ["--scheduler", request.getfixturevalue("in_process_cluster")] if where == "scheduler" else []
    assert run("segment", *inputs, "-n", 10, "--out", tmp_path / "out", *extra) == 1
    err = capsys.readouterr().err
    assert f"tavlin: {broken}: cannot be read as a raster" in err
    assert f"{twenty[0]}: its outputs have the names of {twenty[0]}'s" in err
    assert f"tavlin: 2 of 4 inputs failed: {broken}, {twenty[0]}" in err
    assert sorted(os.listdir(tmp_path / "out")) == ["envi01.tavlin.json", "envi01_labels.tif", "tiff00.tavlin.json",
                                                    "tiff00_labels.tif"]


@pytest.mark.parametrize("stage", ["reading", "writing", "renaming"])
def test_an_interrupted_scene_leaves_no_file(twenty, tmp_path, monkeypatch, stage):
    def interrupt(*arguments, **keywords):
        raise KeyboardInterrupt

    if stage == "reading":
        monkeypatch.setattr(_batch, "read_scene", interrupt)
    elif stage == "writing":
        monkeypatch.setattr(_batch, "write_polygons", interrupt)  # the labels are written by then
    else:
        links = []

        def second_link_interrupted(source, target):
            links.append(target)
            if len(links) == 2:
                raise KeyboardInterrupt
            os.link(source, target)
        monkeypatch.setattr(_batch.os, "link", second_link_interrupted)
    pytest.importorskip("osgeo", reason="the outputs need GDAL's bindings (Debian: python3-gdal)")
    assert run("segment", twenty[1], "-n", 10, "--polygons", "--out", tmp_path) == 130
    assert os.listdir(tmp_path) == []


def test_ctrl_c_during_a_large_scene_leaves_no_file(tmp_path):
    path = str(tmp_path / "large.img")
    scenes.write_envi(path, rows=400, cols=400, bands=40)  # about 2 s on one thread
    out = tmp_path / "out"
    out.mkdir()
    process = subprocess.Popen([sys.executable, "-m", "tavlin", "segment", path, "-n", "3000", "--distance",
                                "sidtan", "--threads", "1", "--polygons", "--features", "--out", str(out)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while not os.listdir(out) and time.monotonic() < deadline and process.poll() is None:
        time.sleep(0.01)
    time.sleep(0.2)
    process.send_signal(signal.SIGINT)
    _, err = process.communicate(timeout=120)
    assert process.returncode == 130, err
    assert "tavlin: interrupted; the outputs not yet complete were removed" in err
    assert os.listdir(out) == []


def test_ctrl_c_with_tasks_on_a_cluster_removes_what_they_started(twenty, tmp_path, monkeypatch,
                                                                    in_process_cluster):
    # The first scene finishes; the others are still running on the cluster
    # when the client is interrupted, and must not write once it has cleaned up.
    real = _batch.segment_file
    finished = []

    def slow(text, options, targets, progress=None):
        if text != twenty[0]:
            time.sleep(1.0)
        result = real(text, options, targets, progress)
        finished.append(text)
        return result
    monkeypatch.setattr(_batch, "segment_file", slow)

    class InterruptedAfterOne(_batch.Progress):
        def scene_done(self):
            raise KeyboardInterrupt

    options = _batch.SegmentOptions(n_segments=10, polygons=True)
    with pytest.raises(KeyboardInterrupt):
        _batch.run_batch(twenty[:3], options, out_dir=str(tmp_path), scheduler=in_process_cluster,
                         progress=InterruptedAfterOne(3, enabled=False))
    assert sorted(os.listdir(tmp_path)) == ["tiff00.tavlin.json", "tiff00_labels.tif", "tiff00_superpixels.gpkg"]
    time.sleep(2.0)  # the two slow tasks run out
    assert sorted(os.listdir(tmp_path)) == ["tiff00.tavlin.json", "tiff00_labels.tif", "tiff00_superpixels.gpkg"]


def test_progress_line_on_a_terminal_only(twenty, tmp_path):
    class Terminal:
        def __init__(self, tty):
            self.tty, self.text = tty, ""

        def isatty(self):
            return self.tty

        def write(self, text):
            self.text += text

        def flush(self):
            pass

    for tty in (True, False):
        stream = Terminal(tty)
        progress = _batch.Progress(2, stream=stream)
        _batch.run_batch(twenty[:2], _batch.SegmentOptions(n_segments=8), out_dir=str(tmp_path / str(tty)),
                         progress=progress)
        if tty:
            assert "2/2 scenes" in stream.text and "elapsed, about 0:00 left" in stream.text
        else:
            assert stream.text == ""
    stream = Terminal(True)
    progress = _batch.Progress(1, stream=stream)
    _batch.run_batch(twenty[2:3], _batch.SegmentOptions(n_segments=8), out_dir=str(tmp_path / "one"),
                     progress=progress)
    assert "iteration 10/10" in stream.text


def test_ctrl_c_on_local_workers_keeps_only_complete_scenes(tmp_path):
    # Ctrl-C at a terminal reaches the whole process group: the command and
    # its cluster's processes.
    pytest.importorskip("distributed", reason="--workers needs distributed")
    pytest.importorskip("osgeo", reason="the outputs need GDAL's bindings (Debian: python3-gdal)")
    inputs = []
    for i in range(12):
        inputs.append(str(tmp_path / f"s{i:02d}.img"))
        scenes.write_envi(inputs[-1], rows=200, cols=200, bands=100, seed=i)  # about 0.4 s each on one thread
    out = tmp_path / "out"
    out.mkdir()
    process = subprocess.Popen([sys.executable, "-m", "tavlin", "segment", *inputs, "-n", "400", "--threads", "1",
                                "--polygons", "--workers", "2", "--out", str(out)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, start_new_session=True)
    deadline = time.monotonic() + 120
    while not any(name.endswith(".gpkg") for name in os.listdir(out)) and time.monotonic() < deadline:
        time.sleep(0.01)
    os.killpg(process.pid, signal.SIGINT)
    _, err = process.communicate(timeout=120)
    assert process.returncode == 130, err
    assert "Traceback" not in err and "tavlin: interrupted; the outputs not yet complete were removed" in err
    names = sorted(os.listdir(out))
    done = sorted({name.split("_")[0].split(".")[0] for name in names})
    assert names == sorted([f"{s}_labels.tif" for s in done] + [f"{s}_superpixels.gpkg" for s in done] +
                           [f"{s}.tavlin.json" for s in done])
    assert 1 <= len(done) < 12
