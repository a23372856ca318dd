"""The tavlin command under faults: no output replaces an input, nothing is
read beyond what was asked (no VRT, no network name, no data past a short
file), a scene too large or out of memory fails alone with the sizes, a
file cut short while read is an error (not SIGBUS), outputs are moved all
or none, stale partial folders of killed runs are removed, and the small
faults give clear one-line messages."""

import os
import subprocess
import sys
import time

import numpy as np
import pytest

rasterio = pytest.importorskip("rasterio", reason="the tavlin command needs rasterio (Debian: python3-rasterio)")

import tavlin  # noqa: E402
from tavlin import _batch, _cli, _raster_read  # noqa: E402

import command_scenes as scenes  # noqa: E402


def run(*arguments):
    return _cli.main([str(a) for a in arguments])


def messages(capsys):
    return [line for line in capsys.readouterr().err.splitlines() if line.startswith("tavlin: ")]


# ---------------------------------------------------------------------------
# No output replaces an input

def test_an_output_named_as_another_input_fails_that_scene_and_keeps_the_input(tmp_path, capsys):
    scene = str(tmp_path / "x.tif")
    scenes.write_geotiff(scene)
    victim = tmp_path / "x_labels.tif"
    scenes.write_geotiff(str(victim), seed=5)
    before = victim.read_bytes()
    # x's labels would be x_labels.tif, the second input: x fails, the
    # second input is segmented as it was.
    assert run("segment", scene, victim, "-n", 10, "--out", tmp_path, "--overwrite") == 1
    err = messages(capsys)
    assert any(f"{scene}: its output {victim} would replace the input {victim}" in line for line in err), err
    assert victim.read_bytes() == before
    assert (tmp_path / "x_labels_labels.tif").exists()


@pytest.mark.parametrize("name", ["hard link", "symbolic link", "mask"])
def test_an_output_that_is_an_input_by_another_name_is_refused(tmp_path, capsys, name):
    scene = str(tmp_path / "a.tif")
    scenes.write_geotiff(scene)
    out = tmp_path / "out"
    out.mkdir()
    other = tmp_path / "b.tif"
    scenes.write_geotiff(str(other), seed=3)
    if name == "hard link":
        os.link(other, out / "a_labels.tif")
        arguments = [scene, other]
    elif name == "symbolic link":
        os.symlink(other, out / "a_labels.tif")
        arguments = [scene, other]
    else:
        np.save(tmp_path / "keep.npy", np.ones((36, 30)))
        os.link(tmp_path / "keep.npy", out / "a_labels.tif")
        arguments = [scene, "--mask", tmp_path / "keep.npy"]
    before = other.read_bytes() if name != "mask" else (tmp_path / "keep.npy").read_bytes()
    assert run("segment", *arguments, "-n", 10, "--out", out, "--overwrite") == 1
    assert any("would replace the input" in line for line in messages(capsys))
    after = other.read_bytes() if name != "mask" else (tmp_path / "keep.npy").read_bytes()
    assert after == before


# ---------------------------------------------------------------------------
# Files shorter than they say, or cut short while read

@pytest.mark.parametrize("interleave", ["BIP", "BSQ", "BIL"])
def test_an_envi_file_shorter_than_its_header_is_refused_with_the_sizes(tmp_path, capsys, interleave):
    path = tmp_path / "short.img"
    scenes.write_envi(str(path), rows=20, cols=25, bands=12, interleave=interleave)
    full = os.path.getsize(path)
    assert full == 20 * 25 * 12 * 2
    os.truncate(path, full - 100)
    out = tmp_path / "out"
    for command in (["info"], ["segment", "-n", 10, "--out", out]):
        assert run(*command, path) == 1
        err = messages(capsys)
        assert any(f"{path}: the file holds {full - 100} bytes, its header (20 rows x 25 cols x 12 bands of "
                   f"int16) says {full}" in line for line in err), err
    assert not out.exists() or os.listdir(out) == []


def test_a_npy_file_shorter_than_its_header_is_refused_with_the_sizes(tmp_path, capsys):
    path = tmp_path / "short.npy"
    np.save(path, np.ones((10, 12, 3), np.float32))
    full = os.path.getsize(path)
    os.truncate(path, full - 4)
    assert run("segment", path, "-n", 5, "--out", tmp_path / "out") == 1
    assert any(f"the file holds {full - 4} bytes, its header (10 x 12 x 3 of float32) says {full}" in line
               for line in messages(capsys))


CUT_WHILE_SEGMENTING = """
import os, sys
import tavlin._superpixels as library
from tavlin import _cli
source, out = sys.argv[1], sys.argv[2]
whole = library.superpixels

def cut_then_segment(cube, *args, **kwargs):
    os.truncate(source, 64)  # another program cuts the file while the scene is processed
    return whole(cube, *args, **kwargs)

library.superpixels = cut_then_segment
sys.exit(_cli.main(["segment", source, "-n", "12", "--features", "--out", out, *sys.argv[3:]]))
"""


@pytest.mark.parametrize("kind", ["npy", "envi"])
def test_a_file_cut_short_after_it_was_read_changes_nothing(tmp_path, kind):
    # A memory-mapped scene ended the process with SIGBUS here; the values
    # are read from the file once, so the run goes on with them.
    if kind == "npy":
        path = tmp_path / "scene.npy"
        cube = scenes.reflectance(30, 40, 8)
        np.save(path, cube)
        nodata, selection, bands = None, [], list(range(8))
    else:
        path = tmp_path / "scene.img"
        cube = scenes.write_envi(str(path), rows=30, cols=40, bands=8)
        nodata, selection, bands = scenes.FILL, ["--bands", "1:5"], list(range(5))  # a run of bands
    out = tmp_path / "out"
    done = subprocess.run([sys.executable, "-c", CUT_WHILE_SEGMENTING, str(path), str(out), *selection],
                          capture_output=True,
                          text=True, timeout=120, env=dict(os.environ, PYTHONWARNINGS="ignore"))
    assert done.returncode == 0, (done.returncode, done.stderr)
    assert os.path.getsize(path) == 64
    assert sorted(os.listdir(out)) == ["scene.tavlin.json", "scene_edges.csv", "scene_features.csv", "scene_labels.tif"]
    labels, _ = scenes.read_labels(out / "scene_labels.tif")
    np.testing.assert_array_equal(labels, tavlin.superpixels(cube[:, :, bands], 12, nodata=nodata))


@pytest.mark.parametrize("numbers", [None, (2, 3, 5)])
def test_a_file_cut_short_while_read_is_an_error(tmp_path, monkeypatch, numbers):
    path = tmp_path / "scene.npy"
    np.save(path, np.arange(40 * 30 * 6, dtype=np.float64).reshape(40, 30, 6))
    stored = _raster_read._npy_array(str(path), str(path))
    fill = _raster_read.StoredArray._fill
    calls = []

    def cut_after_first(self, handle, target, offset):
        if calls:
            os.truncate(path, 1000)
        calls.append(offset)
        return fill(self, handle, target, offset)

    monkeypatch.setattr(_raster_read, "_CHUNK_BYTES", 30 * 6 * 8 * 7)  # seven rows a read
    monkeypatch.setattr(_raster_read.StoredArray, "_fill", cut_after_first)
    with pytest.raises(_raster_read.SceneError, match="the file ended at byte 1000 while read"):
        stored.read(0, 40, 5, 20, numbers=numbers)
    assert len(calls) == 2
    # Uncut, every way of reading gives the array's window.
    np.save(path, np.arange(40 * 30 * 6, dtype=np.float64).reshape(40, 30, 6))
    monkeypatch.setattr(_raster_read.StoredArray, "_fill", fill)
    expected = np.load(path)
    for fortran in (False, True):
        np.save(path, np.asfortranarray(expected) if fortran else expected)
        stored = _raster_read._npy_array(str(path), str(path))
        assert stored.fortran == fortran
        chosen = list(range(6)) if numbers is None else [n - 1 for n in numbers]
        np.testing.assert_array_equal(stored.read(3, 37, 5, 20, numbers=numbers), expected[3:37, 5:20][:, :, chosen])
        np.testing.assert_array_equal(stored.read(numbers=numbers), expected[:, :, chosen])


# ---------------------------------------------------------------------------
# Scenes too large, and out of memory: a per-scene failure with the sizes

def write_sparse_geotiff(path, rows, cols, bands):
    """A GeoTIFF of a few kB declaring rows x cols x bands: no block written."""
    from rasterio.transform import from_origin
    with rasterio.Env(GDAL_PAM_ENABLED="NO"):
        with rasterio.open(path, "w", driver="GTiff", width=cols, height=rows, count=bands, dtype="int16",
                           crs=scenes.UTM, transform=from_origin(0.0, 0.0, 1.0, 1.0), tiled=True, blockxsize=1024,
                           blockysize=1024, sparse_ok=True, interleave="pixel"):
            pass


LIMITED_MEMORY = """
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))
from tavlin import _cli
sys.exit(_cli.main(sys.argv[1:]))
"""


def test_a_declared_size_past_the_engines_limit_fails_before_anything_is_allocated(tmp_path):
    bomb = tmp_path / "bomb.tif"
    write_sparse_geotiff(str(bomb), 30000, 30000, 10)  # 9e9 values, 17 GiB, in a few hundred kB
    assert os.path.getsize(bomb) < 2 << 20
    good = tmp_path / "good.tif"
    scenes.write_geotiff(str(good))
    out = tmp_path / "out"
    # Under a 6 GiB address space: an allocation of the declared size fails.
    done = subprocess.run([sys.executable, "-c", LIMITED_MEMORY, "segment", str(bomb), str(good), "-n", "10",
                           "--out", str(out)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 1, done.stderr
    assert (f"tavlin: {bomb}: 30000 x 30000 x 10 bands is 9000000000 values (16.8 GiB to read), more than the "
            "2147483647 values the engine takes in one call") in done.stderr
    assert "Traceback" not in done.stderr
    assert sorted(os.listdir(out)) == ["good.tavlin.json", "good_labels.tif"]


@pytest.mark.parametrize("error, said", [
    (MemoryError("std::bad_alloc"), ""),
    (tavlin.OutOfMemoryError("std::bad_alloc", bytes=3 * 2**30), "; 3.0 GiB asked at once"),
])
def test_out_of_memory_fails_the_scene_alone_and_says_how_much(tmp_path, monkeypatch, capsys, error, said):
    first, second = tmp_path / "first.tif", tmp_path / "second.tif"
    scenes.write_geotiff(str(first))
    scenes.write_geotiff(str(second), seed=4)
    from tavlin import _superpixels
    whole = _superpixels.superpixels

    calls = []

    def short_of_memory(cube, *args, **kwargs):
        calls.append(cube.shape)
        if len(calls) == 1:  # the first scene
            raise error
        return whole(cube, *args, **kwargs)

    monkeypatch.setattr(_superpixels, "superpixels", short_of_memory)
    assert run("segment", first, second, "-n", 10, "--out", tmp_path / "out") == 1
    err = messages(capsys)
    assert any(line.startswith(f"tavlin: {first}: not enough memory for 36 x 30 x 6 bands of int16 (12.7 KiB "
                               f"read{said}); use fewer --bands") for line in err), err
    assert sorted(os.listdir(tmp_path / "out")) == ["second.tavlin.json", "second_labels.tif"]


# ---------------------------------------------------------------------------
# Outputs moved all or none; the --out folder; partial folders of killed runs

def test_a_failed_move_keeps_the_earlier_outputs_and_the_batch_goes_on(tmp_path, monkeypatch, capsys):
    first, second = tmp_path / "a.tif", tmp_path / "b.tif"
    scenes.write_geotiff(str(first))
    scenes.write_geotiff(str(second), seed=4)
    out = tmp_path / "out"
    assert run("segment", first, second, "-n", 6, "--features", "--out", out) == 0
    earlier = {name: (out / name).read_bytes() for name in os.listdir(out)}
    replace = os.replace

    def failing(source, target, *args, **kwargs):
        if str(target).endswith("a_features.csv"):  # a's second output
            raise OSError(5, "Input/output error")
        return replace(source, target, *args, **kwargs)

    monkeypatch.setattr(os, "replace", failing)
    assert run("segment", first, second, "-n", 20, "--features", "--out", out, "--overwrite") == 1
    err = messages(capsys)
    assert any(f"{out / 'a_features.csv'}: the outputs cannot be moved to their names (Input/output error); those "
               "of the earlier run are kept as they were" in line for line in err), err
    now = {name: (out / name).read_bytes() for name in os.listdir(out)}
    assert sorted(now) == sorted(earlier)
    assert all(now[name] == earlier[name] for name in now if name.startswith("a_"))
    assert all(now[name] != earlier[name] for name in now if name.startswith("b_"))


def test_an_out_folder_that_cannot_be_written_is_a_clear_error(tmp_path, monkeypatch, capsys):
    scene = tmp_path / "a.tif"
    scenes.write_geotiff(str(scene))
    out = tmp_path / "out"
    out.mkdir()

    def refused(*args, **kwargs):
        raise PermissionError(13, "Permission denied")

    monkeypatch.setattr(_batch.tempfile, "mkdtemp", refused)
    assert run("segment", scene, "-n", 6, "--out", out) == 1
    assert messages(capsys) == [f"tavlin: --out {out}: cannot write in the folder (Permission denied); choose "
                                "another --out"]


def test_partial_folders_of_killed_runs_are_removed_by_the_next(tmp_path):
    import fcntl
    large = tmp_path / "large.img"
    scenes.write_envi(str(large), rows=400, cols=400, bands=40)
    small = tmp_path / "small.tif"
    scenes.write_geotiff(str(small))
    out = tmp_path / "out"
    out.mkdir()
    process = subprocess.Popen([sys.executable, "-m", "tavlin", "segment", str(large), "-n", "3000", "--distance",
                                "sidtan", "--threads", "1", "--out", str(out)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and process.poll() is None and not any(
            os.path.exists(out / name / "owner.lock") for name in os.listdir(out)):
        time.sleep(0.01)
    process.kill()
    process.wait(timeout=60)
    [stale] = os.listdir(out)
    # A run still going (its owner file locked) keeps its folder.
    live = out / ".tavlin-partial-live"
    live.mkdir()
    (live / "owner.lock").write_text("running")
    with open(live / "owner.lock") as held:
        fcntl.flock(held.fileno(), fcntl.LOCK_EX)
        assert run("segment", small, "-n", 6, "--out", out) == 0
        assert sorted(os.listdir(out)) == [".tavlin-partial-live", "small.tavlin.json", "small_labels.tif"]
    assert stale not in os.listdir(out)


# ---------------------------------------------------------------------------
# Nothing read beyond what was asked: no VRT, no network name

def raw_vrt(path, target, rows, cols):
    """A VRT whose one band is the raw bytes of target, as 8-bit pixels."""
    path.write_text(f"""<VRTDataset rasterXSize="{cols}" rasterYSize="{rows}">
  <VRTRasterBand dataType="Byte" band="1" subClass="VRTRawRasterBand">
    <SourceFilename relativetoVRT="0">{target}</SourceFilename>
    <ImageOffset>0</ImageOffset><PixelOffset>1</PixelOffset><LineOffset>{cols}</LineOffset>
  </VRTRasterBand>
</VRTDataset>
""")


def test_a_vrt_is_read_only_when_allowed(tmp_path, capsys):
    secret = tmp_path / "secret.txt"
    secret.write_bytes(bytes(range(256)) * 16)
    vrt = tmp_path / "peek.vrt"
    raw_vrt(vrt, secret, 64, 64)
    out = tmp_path / "out"
    for command in (["info", vrt], ["segment", vrt, "-n", 4, "--features", "--out", out]):
        assert run(*command) == 1
        assert messages(capsys) == [f"tavlin: {vrt}: a GDAL virtual raster (VRT) is read only with --allow-vrt: it "
                                    "can name any file the user can read"] + (
            [f"tavlin: 1 of 1 inputs failed: {vrt}"] if command[0] == "segment" else [])
    assert not out.exists() or os.listdir(out) == []
    assert run("segment", vrt, "-n", 4, "--distance", "euclidean", "--out", out, "--allow-vrt") == 0
    assert sorted(os.listdir(out)) == ["peek.tavlin.json", "peek_labels.tif"]


def test_network_names_are_read_only_when_allowed(tmp_path, capsys):
    from tavlin._options import ReadingRules
    for name in ("/vsicurl/http://127.0.0.1:9/scene.tif", "/vsizip//vsis3/bucket/a.zip/scene.tif"):
        with pytest.raises(_raster_read.SceneError, match="a network name is read only with --allow-network"):
            _raster_read.scene_info(name)
        with pytest.raises(_raster_read.SceneError, match="read only with --allow-network"):
            _raster_read._open_raster(name)
        assert ReadingRules(allow_network=True).network_name(name)
    # A VRT naming a network file is refused before any request, as a VRT.
    vrt = tmp_path / "remote.vrt"
    raw_vrt(vrt, "/vsicurl/http://127.0.0.1:9/x", 8, 8)
    assert run("info", vrt) == 1
    assert "read only with --allow-vrt" in messages(capsys)[0]


# ---------------------------------------------------------------------------
# The smaller faults: clear one-line messages

def test_a_multi_page_geotiff_reads_its_first_image_with_a_warning_and_its_pages_by_name(tmp_path, capsys):
    path = tmp_path / "pages.tif"
    first = scenes.write_geotiff(str(path))
    second = scenes.reflectance(20, 24, 4, seed=7)
    with rasterio.open(path, "w", driver="GTiff", width=24, height=20, count=4, dtype="int16",
                       APPEND_SUBDATASET="YES") as page:
        page.write(second.transpose(2, 0, 1))
    out = tmp_path / "out"
    assert run("segment", path, "-n", 8, "--out", out) == 0
    err = messages(capsys)
    assert f"tavlin: warning: {path}: holds 2 images; the first is read (give GTIFF_DIR:2:{path} for the second)" in err
    np.testing.assert_array_equal(scenes.read_labels(out / "pages_labels.tif")[0],
                                  tavlin.superpixels(first, 8, nodata=scenes.FILL))
    # The name the warning gives is taken, as is one relative to the folder.
    for name in (f"GTIFF_DIR:2:{path}", "GTIFF_DIR:2:pages.tif"):
        scene = _raster_read.read_scene(name) if name.startswith("GTIFF_DIR:2:/") else None
        if scene is None:
            cwd = os.getcwd()
            os.chdir(tmp_path)
            try:
                scene = _raster_read.read_scene(name)
            finally:
                os.chdir(cwd)
        np.testing.assert_array_equal(scene.cube, second)
        assert scene.info.notes == ()


def test_a_subdataset_name_of_a_variable_is_taken(tmp_path):
    pytest.importorskip("netCDF4")
    path = tmp_path / "granule.hdf"  # a suffix the command reads through GDAL
    cube = scenes.write_netcdf(str(path))
    for name in (f'HDF5:"{path}"://radiance', f"NETCDF:{path}:radiance"):
        scene = _raster_read.read_scene(name)
        assert scene.info.variable == "radiance"
        np.testing.assert_array_equal(scene.cube, cube)


def test_small_faults_give_clear_one_line_messages(tmp_path, capsys):
    envi = tmp_path / "swath.img"
    scenes.write_envi(str(envi), rows=20, cols=24, bands=12)
    bad_bbl = tmp_path / "badbbl.img"
    scenes.write_envi(str(bad_bbl), rows=20, cols=24, bands=3)
    header = (tmp_path / "badbbl.hdr").read_text()
    lines = [line for line in header.splitlines() if not line.lower().startswith("bbl")]
    (tmp_path / "badbbl.hdr").write_text("\n".join(lines + ["bbl = {x, 1, 1}"]) + "\n")
    empty = tmp_path / "empty.npy"
    np.save(empty, np.zeros((0, 5, 3)))
    cases = [  # (arguments, the message's end)
        ([envi, "--bands", "3000nm"], "--bands 3000nm: 3000 nm is outside the file's bands (420 to 1000 nm); choose "
                                      "a wavelength within them"),
        ([envi, "--bands", "1e400"], "--bands 1e400: '1e400' is no band number or wavelength"),
        ([envi, "--bands", "0.3um:1e999nm"], "'1e999nm' is no band number or wavelength"),
        ([bad_bbl], "the ENVI header's bbl list holds 'x', which is no number; fix the header"),
        ([empty], "the scene is 0 x 5: no pixel to segment"),
    ]
    try:
        import netCDF4
    except ImportError:
        netCDF4 = None
    if netCDF4 is not None:
        granule = tmp_path / "granule.nc"
        scenes.write_netcdf(str(granule))
        with netCDF4.Dataset(granule, "a") as dataset:
            dataset["crs"].GeoTransform = "600000 60 0"
        cases.append(([granule], "the GeoTransform of crs is '600000 60 0'; six numbers are needed"))
    calls = []

    def must_not_segment(*args, **kwargs):
        calls.append(args)
        raise AssertionError("segmented")

    from tavlin import _superpixels
    whole = _superpixels.superpixels
    _superpixels.superpixels = must_not_segment
    try:
        for arguments, message in cases:
            assert run("segment", *arguments, "-n", 5, "--out", tmp_path / "out") == 1, arguments
            err = messages(capsys)
            assert any(line.startswith(f"tavlin: {arguments[0]}: ") and line.endswith(message) or message in line
                       for line in err), (arguments, err)
            assert not any("Error" in line for line in err), err
    finally:
        _superpixels.superpixels = whole
    assert calls == []
    # A wavelength just past the last band still takes it.
    assert _raster_read.select_bands(_raster_read.scene_info(str(envi)), "1010nm") == (12,)


def test_workers_bounded_and_a_closed_scheduler_port_fails_soon(tmp_path, capsys):
    scene = tmp_path / "a.tif"
    scenes.write_geotiff(str(scene))
    with pytest.raises(SystemExit) as usage:  # parsed only: nothing starts
        _cli._parser().parse_args(["segment", str(scene), "-n", "5", "--workers", "100000"])
    assert usage.value.code == 2
    assert "--workers: at most" in capsys.readouterr().err
    pytest.importorskip("distributed")
    import socket
    with socket.socket() as probe:  # a port nothing listens on
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    assert run("segment", scene, "-n", 5, "--scheduler", f"tcp://127.0.0.1:{port}", "--out", tmp_path / "out") == 1
    err = messages(capsys)
    assert any(f"--scheduler tcp://127.0.0.1:{port}: no scheduler answered within 5 s" in line for line in err), err


def test_warnings_are_one_line_each(tmp_path):
    plain = tmp_path / "plain.tif"
    with rasterio.open(plain, "w", driver="GTiff", width=20, height=16, count=3, dtype="float32") as dataset:
        dataset.write(scenes.shaded_cube(16, 20, 3).astype(np.float32).transpose(2, 0, 1))
    done = subprocess.run([sys.executable, "-m", "tavlin", "segment", str(plain), "-n", "6", "--out",
                           str(tmp_path / "out")], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stderr.splitlines() == [f"tavlin: warning: {plain}: no CRS: the labels are written without "
                                        "georeferencing"]
