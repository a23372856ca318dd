"""Cloud-optimised labels and the provenance record: the command's labels
pass GDAL's own COG check (whole scene and --tile) and read back to the
bits of tavlin.superpixels; the record's hashes are those of the outputs'
contents as read back from the files, a rerun by --from gives the same
hashes, and the Python calls' info holds the same record whatever the
cube's layout."""

import csv
import hashlib
import json
import os
import struct
import subprocess
import sys
import warnings

import numpy as np
import pytest

rasterio = pytest.importorskip("rasterio", reason="the tavlin command needs rasterio (Debian: python3-rasterio)")
gdal = pytest.importorskip("osgeo.gdal", reason="the outputs need GDAL's bindings (Debian: python3-gdal)")

import tavlin  # noqa: E402
from tavlin import _cli  # noqa: E402

import command_scenes as scenes  # noqa: E402


def cog_errors(path):
    """GDAL's own check of a cloud-optimised GeoTIFF: (errors, warnings)."""
    validator = pytest.importorskip("osgeo_utils.samples.validate_cloud_optimized_geotiff",
                                    reason="GDAL's COG check comes with python3-gdal")
    try:
        notes, errors, _ = validator.validate(path, full_check=True)
    except validator.ValidateCloudOptimizedGeoTIFFException as error:
        return [str(error)], []
    return errors, notes


@pytest.fixture(scope="module")
def scene(tmp_path_factory):
    """A 600 x 560 x 10 int16 ENVI scene (large enough for overviews), a
    fill border, two bad bands."""
    folder = tmp_path_factory.mktemp("cog")
    path = str(folder / "field.img")
    cube = scenes.write_envi_cube(path, scenes.field_cube(600, 560, 10, border=0.1), bad=(3, 4))
    return path, cube


def segment(*arguments):
    done = subprocess.run([sys.executable, "-m", "tavlin", "segment"] + [str(a) for a in arguments],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


def expected_labels(cube):
    kept = [b for b in range(cube.shape[2]) if b + 1 not in (3, 4)]
    return tavlin.superpixels(cube[:, :, kept], 300, nodata=scenes.FILL)


# --- Cloud-optimised labels -------------------------------------------------

@pytest.mark.parametrize("tiled", [False, True], ids=["whole", "tiled"])
def test_labels_are_a_valid_cog_with_mode_overviews(scene, tmp_path, tiled):
    path, cube = scene
    extra = ["--tile", "256", "--workers", "2"] if tiled else []
    segment(path, "-n", 300, "--out", tmp_path, "-q", *extra)
    written = str(tmp_path / "field_labels.tif")
    errors, notes = cog_errors(written)
    assert errors == [] and notes == []
    labels, _ = scenes.read_labels(written)
    expected = expected_labels(cube)
    assert labels.dtype == np.int32 and np.array_equal(labels, expected)
    dataset = gdal.Open(written)
    band = dataset.GetRasterBand(1)
    assert dataset.GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE") == "COG"
    assert band.GetOverviewCount() >= 1 and band.GetNoDataValue() == 0
    # Mode, not a mean: every overview pixel is a label of the full raster
    # (or 0 outside), and most keep the label of the block they stand for.
    present = set(np.unique(expected).tolist())
    for level in range(band.GetOverviewCount()):
        overview = band.GetOverview(level).ReadAsArray()
        assert set(np.unique(overview).tolist()) <= present
    half = band.GetOverview(0).ReadAsArray()
    corner = expected[:2 * half.shape[0]:2, :2 * half.shape[1]:2]
    assert np.mean(half == corner) > 0.5


def test_no_cog_writes_the_plain_geotiff(scene, tmp_path):
    path, cube = scene
    segment(path, "-n", 300, "--no-cog", "--out", tmp_path, "-q")
    written = str(tmp_path / "field_labels.tif")
    errors, notes = cog_errors(written)
    assert errors or any("overview" in warning for warning in notes)
    dataset = gdal.Open(written)
    assert dataset.GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE") is None
    assert dataset.GetRasterBand(1).GetOverviewCount() == 0
    assert np.array_equal(scenes.read_labels(written)[0], expected_labels(cube))


# --- The command's record ---------------------------------------------------

def sha256(array, dtype):
    return hashlib.sha256(np.ascontiguousarray(array, dtype=np.dtype(dtype).newbyteorder("<")).tobytes()).hexdigest()


def csv_digest(path):
    """The hash of a CSV table's values as the record states it, from the file."""
    with open(path, newline="") as handle:
        rows = list(csv.reader(handle))[1:]
    values = np.array([[float(v) if v else np.nan for v in row] for row in rows], dtype=np.float64)
    return sha256(np.where(np.isnan(values), np.nan, values), np.float64)


def geopackage_digest(path, levels=None):
    """The hash of the polygons as the record states it, from the file: the
    layer superpixels, or the layers level_1 to level_<levels>, each after
    its number."""
    from osgeo import ogr
    dataset = ogr.Open(path)
    hasher = hashlib.sha256()
    for number, name in ([(None, "superpixels")] if levels is None else
                         [(n, f"level_{n}") for n in range(1, levels + 1)]):
        if number is not None:
            hasher.update(struct.pack("<q", number))
        rows = sorted((feature.GetField("label"), feature.GetGeometryRef().ExportToWkb(ogr.wkbNDR))
                      for feature in dataset.GetLayer(name))
        for label, wkb in rows:
            hasher.update(struct.pack("<q", label))
            hasher.update(bytes(wkb))
    return hasher.hexdigest()


def test_record_names_every_output_and_hashes_its_contents(scene, tmp_path):
    path, cube = scene
    segment(path, "-n", 300, "--polygons", "--features", "--quicklook", "--levels", "100,20", "--out", tmp_path,
            "-q")
    record = json.loads((tmp_path / "field.tavlin.json").read_text())
    assert record["tavlin_record"] == 1 and record["tavlin_version"] == tavlin.__version__
    assert record["simd_level"] == tavlin.simd_level()
    files = {kind: entry["file"] for kind, entry in record["outputs"].items()}
    assert sorted(files.values()) == sorted(name for name in os.listdir(tmp_path) if name != "field.tavlin.json")
    # Defaults filled in: the distance's own weight.
    default = tavlin.superpixels(cube[:4, :4], 1, return_info=True)[1].spatial_weight
    assert record["options"]["spatial_weight"] == default
    kept = [b for b in range(cube.shape[2]) if b + 1 not in (3, 4)]
    assert record["input"]["bands_read"] == "1-2, 5-10"
    assert record["input"]["sha256"] == sha256(cube[:, :, kept], np.int16)
    assert record["input"]["rows"] == 600 and record["input"]["dtype"] == "int16"
    # Each output's hash, taken again from what its file holds.
    labels, _ = scenes.read_labels(str(tmp_path / files["labels"]))
    assert record["outputs"]["labels"]["sha256"] == sha256(labels, np.int32)
    with rasterio.open(tmp_path / files["levels"]) as dataset:
        assert record["outputs"]["levels"]["sha256"] == sha256(dataset.read(), np.int32)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", rasterio.errors.NotGeoreferencedWarning)
        dataset = rasterio.open(tmp_path / files["quicklook"])
    with dataset:
        assert record["outputs"]["quicklook"]["sha256"] == sha256(np.moveaxis(dataset.read(), 0, -1), np.uint8)
    assert record["outputs"]["features"]["sha256"] == csv_digest(tmp_path / files["features"])
    assert record["outputs"]["edges"]["sha256"] == csv_digest(tmp_path / files["edges"])
    assert record["outputs"]["polygons"]["sha256"] == geopackage_digest(str(tmp_path / files["polygons"]))
    levels = geopackage_digest(str(tmp_path / files["level_polygons"]), 2)
    assert record["outputs"]["level_polygons"]["sha256"] == levels
    for kind in ("level_features", "level_edges"):
        assert record["outputs"][kind]["sha256"] == csv_digest(tmp_path / files[kind])
    assert all(len(entry["sha256"]) == 64 for entry in record["outputs"].values())
    assert set(record["hashed"]) == {"input", "mask", *record["outputs"]}


def test_record_leaves_out_an_output_that_failed(scene, tmp_path, monkeypatch, capsys):
    from tavlin import _batch, _raster_write

    def full_disk(*arguments):
        raise _raster_write.OutputError("No space left on device")

    monkeypatch.setattr(_batch, "write_quicklook", full_disk)
    path, _ = scene
    assert _cli.main(["segment", path, "-n", "300", "--features", "--quicklook", "--out", str(tmp_path), "-q"]) == 1
    assert "field_quicklook.png not written" in capsys.readouterr().err
    record = json.loads((tmp_path / "field.tavlin.json").read_text())
    assert list(record["outputs"]) == ["labels", "features", "edges"]
    assert "quicklook" not in record["hashed"]
    assert sorted(entry["file"] for entry in record["outputs"].values()) == sorted(
        name for name in os.listdir(tmp_path) if name != "field.tavlin.json")


def hashes(record):
    return {"input": record["input"]["sha256"],
            **{kind: entry["sha256"] for kind, entry in record["outputs"].items()}}


@pytest.mark.parametrize("extra", [[], ["--tile", "256", "--workers", "2"]], ids=["whole", "tiled"])
def test_rerun_from_the_record_gives_its_hashes(scene, tmp_path, extra):
    path, _ = scene
    first, second = tmp_path / "first", tmp_path / "second"
    segment(path, "-n", 300, "--bands", "1:8", "--polygons", "--features", "--quicklook", "--out", first, "-q",
            *extra)
    segment("--from", first / "field.tavlin.json", "--out", second, "-q",
            *(["--workers", "2"] if extra else []))
    old = json.loads((first / "field.tavlin.json").read_text())
    new = json.loads((second / "field.tavlin.json").read_text())
    assert hashes(new) == hashes(old) and len(hashes(old)) == 6
    assert new["options"] == old["options"]
    assert sorted(os.listdir(second)) == sorted(os.listdir(first))
    # Without --out the outputs go where the record is: they exist there.
    assert _cli.main(["segment", "--from", str(first / "field.tavlin.json"), "-q"]) == 1


def test_tiled_and_whole_records_agree(scene, tmp_path):
    path, _ = scene
    segment(path, "-n", 300, "--out", tmp_path / "whole", "-q")
    segment(path, "-n", 300, "--tile", "200", "--workers", "2", "--out", tmp_path / "tiled", "-q")
    whole = json.loads((tmp_path / "whole" / "field.tavlin.json").read_text())
    tiled = json.loads((tmp_path / "tiled" / "field.tavlin.json").read_text())
    assert hashes(whole) == hashes(tiled)
    assert tiled["options"]["tile"] == 200 and whole["options"]["tile"] is None


@pytest.mark.parametrize("arguments, message", [
    (["in.img"], "give no INPUT"),
    (["-n", "10"], "give no -n"),
    (["--bands", "1:3"], "give no --bands"),
    (["--no-cog"], "give no --cog"),
])
def test_from_refuses_options_of_its_own(tmp_path, capsys, arguments, message):
    with pytest.raises(SystemExit) as stop:
        _cli.main(["segment", "--from", str(tmp_path / "r.tavlin.json"), *arguments])
    assert stop.value.code == 2 and message in capsys.readouterr().err


@pytest.mark.parametrize("content, message", [
    ("{", "no JSON record"),
    (json.dumps({"tavlin_record": 1, "call": "tavlin.superpixels"}), "no record of tavlin segment"),
    (json.dumps({"tavlin_record": 2, "call": "tavlin segment"}), "of version 2"),
    (json.dumps({"tavlin_record": 1, "call": "tavlin segment", "input": {"path": "x"}}), "lacks a field"),
])
def test_from_refuses_a_bad_record(tmp_path, capsys, content, message):
    record = tmp_path / "r.tavlin.json"
    record.write_text(content)
    assert _cli.main(["segment", "--from", str(record), "--out", str(tmp_path)]) == 1
    assert message in capsys.readouterr().err


# --- The Python calls' info -------------------------------------------------

def test_call_record_is_the_same_for_every_layout_of_the_cube():
    cube = scenes.field_cube(80, 70, 6).astype(np.float32)
    _, info = tavlin.superpixels(cube, 40, return_info=True)
    record = info.provenance
    assert record["input"] == {"shape": [80, 70, 6], "dtype": "float32", "sha256": sha256(cube, np.float32)}
    labels = tavlin.superpixels(cube, 40)
    assert record["outputs"]["labels"]["sha256"] == sha256(labels, np.int32)
    assert record["options"]["spatial_weight"] == info.spatial_weight and record["options"]["mask"] is None
    pixels_down_columns = np.ascontiguousarray(cube.transpose(1, 0, 2)).transpose(1, 0, 2)
    for layout in (np.asfortranarray(cube), cube.astype(">f4"), pixels_down_columns):
        assert tavlin.superpixels(layout, 40, return_info=True)[1].provenance == record
    bands_first = np.ascontiguousarray(np.moveaxis(cube, -1, 0))
    assert tavlin.superpixels(bands_first, 40, band_axis=0, return_info=True)[1].provenance == record
    changed = cube.copy()
    changed[79, 69, 5] += 1
    other = tavlin.superpixels(changed, 40, return_info=True)[1].provenance
    assert other["input"]["sha256"] != record["input"]["sha256"]
    mask = np.ones((80, 70), bool)
    mask[:5] = False
    masked = tavlin.superpixels(cube, 40, mask=mask, return_info=True)[1].provenance
    assert masked["options"]["mask"] == sha256(mask, np.uint8)
    assert masked["outputs"] != record["outputs"]
    json.dumps(record)  # as JSON takes it


def test_info_repr_stays_one_short_line():
    _, info = tavlin.superpixels(scenes.field_cube(60, 60, 4), 30, return_info=True)
    text = repr(info)
    assert "\n" not in text and len(text) < 400
    assert f"input {info.provenance['input']['sha256'][:8]}" in text and "sha256" not in text


def test_tiled_call_record_equals_the_whole_calls(tmp_path):
    distributed = pytest.importorskip("distributed")
    da = pytest.importorskip("dask.array")
    cube = scenes.field_cube(130, 110, 5)
    np.save(tmp_path / "cube.npy", cube)
    whole = tavlin.superpixels(cube, 60, return_info=True)[1].provenance
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False, protocol="tcp://",
                                       host="127.0.0.1", dashboard_address=None)
    with cluster, distributed.Client(cluster) as client:
        for source in (str(tmp_path / "cube.npy"), cube, da.from_array(cube, chunks=(50, 40, 5))):
            _, _, info = tavlin.superpixels_tiled(client, source, 60, tile=64)
            record = info["provenance"]
            assert record["input"] == whole["input"] and record["outputs"] == whole["outputs"]
            assert record["options"]["tile"] == [64, 64] and record["call"] == "tavlin.superpixels_tiled"
