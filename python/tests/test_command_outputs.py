"""The command's writers: the GeoPackage and the CSV files hold what the
1.1.0 writers (fiona, the csv module) wrote, any band count fits the
GeoPackage, an output that fails leaves the others, and a full disk or a
file-size limit fails the scene with nothing half-written."""

import csv
import math
import os
import shutil
import signal
import subprocess
import sys

import numpy as np
import pytest

pytest.importorskip("rasterio", reason="the tavlin command needs rasterio (Debian: python3-rasterio)")
pytest.importorskip("osgeo", reason="the outputs need GDAL's bindings (Debian: python3-gdal)")

import tavlin  # noqa: E402
from tavlin import _batch, _cli, _pictures, _raster_write, _tavlin  # noqa: E402
from tavlin._raster_read import read_scene  # noqa: E402

import command_scenes as scenes  # noqa: E402


def run(*arguments):
    return _cli.main([str(a) for a in arguments])


# --- The 1.1.0 writers, as references -------------------------------------

def polygons_as_in_1_1_0(path, labels, feats, scene):
    """The GeoPackage as 1.1.0 wrote it, through fiona."""
    fiona = pytest.importorskip("fiona", reason="the 1.1.0 writer needs fiona (Debian: python3-fiona)")
    import rasterio.features
    from rasterio.transform import Affine
    info = scene.info
    transform = Affine(*info.transform) if info.transform is not None else Affine.identity()
    image = labels.astype(np.int32)
    parts = {}
    for geometry, value in rasterio.features.shapes(image, mask=image > 0, connectivity=4, transform=transform):
        parts.setdefault(int(value), []).append(geometry["coordinates"])
    area = _raster_write.pixel_area(info.transform)
    x, y = _raster_write.map_centroids(feats, info.transform)
    schema = {"geometry": "MultiPolygon",
              "properties": {"label": "int", "pixels": "int", "parts": "int", "area": "float",
                             "centroid_x": "float", "centroid_y": "float"}}
    crs = fiona.crs.CRS.from_wkt(info.crs) if info.crs is not None else None
    with fiona.Env(GDAL_PAM_ENABLED="NO"):
        with fiona.open(path, "w", driver="GPKG", layer="superpixels", schema=schema, crs=crs) as layer:
            layer.writerecords(
                {"geometry": {"type": "MultiPolygon", "coordinates": parts[label]},
                 "properties": {"label": label, "pixels": int(feats.pixel_count[label - 1]),
                                "parts": len(parts[label]), "area": float(feats.pixel_count[label - 1]) * area,
                                "centroid_x": float(x[label - 1]), "centroid_y": float(y[label - 1])}}
                for label in sorted(parts))
        columns = _raster_write.band_columns(scene)
        with fiona.open(path, "w", driver="GPKG", layer="mean_spectra",
                        schema={"geometry": "None",
                                "properties": dict([("label", "int")] + [(c, "float") for c in columns])}) as table:
            table.writerecords({"geometry": None, "properties": dict(
                [("label", label)] + list(zip(columns, map(float, feats.mean[label - 1]))))} for label in sorted(parts))
        with fiona.open(path, "w", driver="GPKG", layer="bands",
                        schema={"geometry": "None",
                                "properties": {"column": "str", "band": "int", "wavelength_nm": "float"}}) as table:
            wavelengths = scene.wavelengths or (None,) * len(columns)
            table.writerecords({"geometry": None, "properties": {"column": c, "band": n, "wavelength_nm": w}}
                               for c, n, w in zip(columns, scene.band_numbers, wavelengths))


def features_as_in_1_1_0(paths, feats, scene):
    """The two CSV files as 1.1.0 wrote them, through the csv module."""
    def number(value):
        value = float(value)
        return "" if math.isnan(value) else repr(value)

    info = scene.info
    x, y = _raster_write.map_centroids(feats, info.transform)
    area = _raster_write.pixel_area(info.transform)
    columns = _raster_write.band_columns(scene)
    with open(paths["features"], "w", newline="") as handle:
        writer = csv.writer(handle)
        writer.writerow(["label", "pixels", "centroid_row", "centroid_col", "centroid_x", "centroid_y", "area",
                         "top", "left", "bottom", "right", "perimeter"] + ["mean_" + name for name in columns])
        for i in range(feats.count):
            writer.writerow([i + 1, int(feats.pixel_count[i]), number(feats.centroid[i, 0]),
                             number(feats.centroid[i, 1]), number(x[i]), number(y[i]),
                             number(feats.pixel_count[i] * area)] + [int(v) for v in feats.bbox[i]] +
                            [int(feats.perimeter[i])] + [number(v) for v in feats.mean[i]])
    with open(paths["edges"], "w", newline="") as handle:
        writer = csv.writer(handle)
        writer.writerow(["label_a", "label_b", "shared_sides"])
        for (a, b), length in zip(feats.edges, feats.edge_length):
            writer.writerow([int(a) + 1, int(b) + 1, int(length)])


def assert_valid_geopackage(path):
    """GDAL's GeoPackage checker (in python3-gdal's samples, where shipped)
    finds nothing wrong with the file."""
    try:
        from osgeo_utils.samples import validate_gpkg
    except ImportError:
        return
    validate_gpkg.check(str(path), abort_at_first_error=True, extra_checks=True)


def geopackage(path):
    """(layer names in order, {layer: (SRS as WKT or None, field names and
    types, [(fid, attributes, geometry normalised as WKB)])})."""
    from osgeo import ogr
    dataset = ogr.Open(str(path))
    names, layers = [], {}
    for i in range(dataset.GetLayerCount()):
        layer = dataset.GetLayer(i)
        definition = layer.GetLayerDefn()
        fields = [(definition.GetFieldDefn(k).GetName(), definition.GetFieldDefn(k).GetTypeName())
                  for k in range(definition.GetFieldCount())]
        rows = []
        for feature in layer:
            geometry = feature.GetGeometryRef()
            if geometry is not None:
                geometry = geometry.Clone()
                geometry.Normalize()
                geometry = bytes(geometry.ExportToWkb(ogr.wkbNDR))
            rows.append((feature.GetFID(), [feature.GetField(k) for k in range(len(fields))], geometry))
        srs = layer.GetSpatialRef()
        names.append(layer.GetName())
        layers[layer.GetName()] = (None if srs is None else srs.ExportToWkt(), layer.GetGeomType(), fields, rows)
    return names, layers


@pytest.fixture(scope="module")
def scene_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("writers")
    envi = str(folder / "swath.img")
    scenes.write_envi(envi, rows=60, cols=70, bands=12)
    npy = str(folder / "plain.npy")
    np.save(npy, scenes.shaded_cube(30, 40, 5, seed=3) - 0.4)  # no CRS, negative values
    return {"envi": envi, "npy": npy}


def segmented(path, count, **options):
    scene = read_scene(path)
    labels = tavlin.superpixels(scene.cube, count, nodata=scene.nodata, mask=scene.mask, **options)
    return scene, labels


@pytest.mark.parametrize("kind, options", [("envi", {}), ("envi", dict(connectivity=False, spatial_weight=0.01)),
                                           ("npy", {})])
def test_geopackage_holds_what_the_1_1_0_writer_wrote(scene_files, tmp_path, kind, options):
    scene, labels = segmented(scene_files[kind], 40, **options)
    if kind == "envi" and options:
        labels[labels == 5] = 0  # a hole in the scene, and a label without pixels
    feats = tavlin.features(scene.cube, labels)
    polygons_as_in_1_1_0(str(tmp_path / "old.gpkg"), labels, feats, scene)
    _raster_write.write_polygons(str(tmp_path / "new.gpkg"), labels, feats, scene)
    old_names, old = geopackage(tmp_path / "old.gpkg")
    new_names, new = geopackage(tmp_path / "new.gpkg")
    assert_valid_geopackage(tmp_path / "new.gpkg")
    assert new_names == old_names == ["superpixels", "mean_spectra", "bands"]
    for name in old_names:
        assert new[name][:3] == old[name][:3], name  # SRS, geometry type, fields
        assert new[name][3] == old[name][3], name  # every row: fid, attributes, geometry
    polygons = new["superpixels"][3]
    if options:
        assert any(attributes[2] > 1 for _, attributes, _ in polygons)  # superpixels in pieces
        assert 5 not in [attributes[0] for _, attributes, _ in polygons]
    assert ("UTM zone 11N" in new["superpixels"][0]) == (kind == "envi")  # without a CRS, GDAL's undefined one


def test_geopackage_layers_without_fiona(scene_files, tmp_path):
    # What the file holds, read back by GDAL alone: one MultiPolygon a
    # superpixel with pixels, its spectrum in mean_spectra, the count GDAL
    # keeps of each table's rows.
    import sqlite3
    scene, labels = segmented(scene_files["envi"], 40)
    feats = tavlin.features(scene.cube, labels)
    path = str(tmp_path / "s.gpkg")
    _raster_write.write_polygons(path, labels, feats, scene)
    layers = scenes.read_layers(path)
    present = np.unique(labels[labels > 0])
    assert [p["label"] for p, _ in layers["superpixels"]] == list(present)
    spectra = layers["mean_spectra"]
    for properties, geometry in spectra:
        assert geometry is None
        assert [properties[name] for name in _raster_write.band_columns(scene)] == \
            list(feats.mean[properties["label"] - 1])
    with sqlite3.connect(path) as connection:
        counts = dict(connection.execute("SELECT table_name, feature_count FROM gpkg_ogr_contents"))
    assert counts == {"superpixels": len(present), "mean_spectra": len(present), "bands": len(scene.band_numbers)}


@pytest.mark.parametrize("compiled", [True, False])
def test_csv_files_hold_the_csv_modules_text(scene_files, tmp_path, monkeypatch, compiled):
    if compiled and not _tavlin.csv_rows_available:
        pytest.skip("this build's C++ library has no shortest std::to_chars of doubles")
    monkeypatch.setattr(_tavlin, "csv_rows_available", compiled and _tavlin.csv_rows_available)
    for kind in ("envi", "npy"):
        scene, labels = segmented(scene_files[kind], 30)
        labels[labels == 3] = 0  # an empty superpixel: NaN spectrum and centroid, a box of -1s
        feats = tavlin.features(scene.cube, labels)
        old = {"features": str(tmp_path / f"{kind}_old_f.csv"), "edges": str(tmp_path / f"{kind}_old_e.csv")}
        new = {"features": str(tmp_path / f"{kind}_new_f.csv"), "edges": str(tmp_path / f"{kind}_new_e.csv")}
        features_as_in_1_1_0(old, feats, scene)
        _raster_write.write_features(new, labels, feats, scene)
        for part in ("features", "edges"):
            with open(old[part], "rb") as a, open(new[part], "rb") as b:
                assert b.read() == a.read(), (kind, part)


@pytest.mark.parametrize("compiled", [True, False])
def test_csv_cells_are_pythons_repr(monkeypatch, compiled):
    if compiled and not _tavlin.csv_rows_available:
        pytest.skip("this build's C++ library has no shortest std::to_chars of doubles")
    monkeypatch.setattr(_tavlin, "csv_rows_available", compiled and _tavlin.csv_rows_available)
    rng = np.random.default_rng(7)
    bits = rng.integers(0, 2 ** 64, size=200000, dtype=np.uint64).view(np.float64)
    edges = [1e16, 9999999999999998.0, 1e15, 123456789012345.6, 1e-5, 1e-4, 0.0001234, -0.0, 0.0, math.inf,
             -math.inf, math.nan, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 1e22, 0.1, 1 / 3,
             100000.0, 2.5e-7, -1.5e-300, 2.0 ** 53, 2.0 ** 63]
    values = np.concatenate([edges, bits, rng.normal(size=20000), np.arange(-500, 500) / 8.0])
    text = _raster_write._csv_rows(values.reshape(-1, 1), [False]).decode("ascii")
    assert text.split("\r\n")[:-1] == ["" if v != v else repr(v) for v in values.tolist()]
    # Whole-number columns as integers, cells joined by commas.
    block = np.array([[1, -2.5, 7, np.nan], [2 ** 40, 1e-7, -3, 4]], dtype=np.float64)
    assert _raster_write._csv_rows(block, [True, False, True, False]) == \
        b"1,-2.5,7,\r\n1099511627776,1e-07,-3,4.0\r\n"


@pytest.mark.parametrize("bands", [1998, 1999, 2100])
def test_any_band_count_with_polygons(tmp_path, capsys, bands):
    # SQLite's tables end at 2000 columns: mean_spectra has a column a band
    # up to 1998 bands (with fid and label), a row a superpixel and band above.
    rng = np.random.default_rng(bands)
    cube = rng.uniform(0.1, 1.0, size=(9, 8, bands)) + np.arange(8)[None, :, None] * 0.3
    np.save(tmp_path / "wide.npy", cube)
    out = tmp_path / "out"
    assert run("segment", tmp_path / "wide.npy", "-n", 4, "--polygons", "--features", "--out", out) == 0
    assert sorted(os.listdir(out)) == ["wide.tavlin.json", "wide_edges.csv", "wide_features.csv", "wide_labels.tif",
                                       "wide_superpixels.gpkg"]
    labels, _ = scenes.read_labels(out / "wide_labels.tif")
    np.testing.assert_array_equal(labels, tavlin.superpixels(cube, 4))
    feats = tavlin.features(cube, labels)
    present = np.unique(labels[labels > 0])
    layers = scenes.read_layers(out / "wide_superpixels.gpkg")
    spectra = [properties for properties, _ in layers["mean_spectra"]]
    if bands <= 1998:
        assert [row["label"] for row in spectra] == list(present)
        assert all([row[f"band_{b + 1}"] for b in range(bands)] == list(feats.mean[row["label"] - 1])
                   for row in spectra)
    else:
        assert sorted(spectra[0]) == ["band", "label", "value"]
        assert [(row["label"], row["band"]) for row in spectra] == [(label, b + 1) for label in present
                                                                    for b in range(bands)]
        assert [row["value"] for row in spectra] == feats.mean[present - 1].ravel().tolist()
    assert [row["band"] for row, _ in layers["bands"]] == list(range(1, bands + 1))
    if bands > 1998:  # (the checker's own queries on a table of 2000 columns pass SQLite's limit)
        assert_valid_geopackage(out / "wide_superpixels.gpkg")


@pytest.mark.parametrize("failure", [_raster_write.OutputError("the disk said no"), RuntimeError("a bug")])
def test_an_output_that_fails_leaves_the_others(scene_files, tmp_path, monkeypatch, capsys, failure):
    def fail(*arguments):
        raise failure

    monkeypatch.setattr(_batch, "write_quicklook", fail)
    out = tmp_path / "out"
    assert run("segment", scene_files["envi"], "-n", 30, "--polygons", "--features", "--quicklook",
               "--out", out) == 1
    err = capsys.readouterr().err
    expected = "the disk said no" if isinstance(failure, _raster_write.OutputError) else "RuntimeError: a bug"
    assert (f"tavlin: {scene_files['envi']}: swath_quicklook.png not written: {expected} (the scene's other "
            "outputs were written)") in err
    assert sorted(os.listdir(out)) == ["swath.tavlin.json", "swath_edges.csv", "swath_features.csv",
                                       "swath_labels.tif", "swath_superpixels.gpkg"]
    labels, _ = scenes.read_labels(out / "swath_labels.tif")
    assert labels.max() > 0 and len(scenes.read_layers(out / "swath_superpixels.gpkg")["superpixels"]) > 0


def test_the_features_failing_fails_only_the_outputs_that_need_them(scene_files, tmp_path, monkeypatch, capsys):
    def fail(*arguments, **keywords):
        raise MemoryError

    monkeypatch.setattr(tavlin._features, "features", fail)
    out = tmp_path / "out"
    assert run("segment", scene_files["envi"], "-n", 30, "--polygons", "--features", "--quicklook",
               "--out", out) == 1
    assert ("swath_superpixels.gpkg and swath_features.csv and swath_edges.csv not written: not enough memory for "
            "the features (the scene's other outputs were written)") in capsys.readouterr().err
    assert sorted(os.listdir(out)) == ["swath.tavlin.json", "swath_labels.tif", "swath_quicklook.png"]


def test_gdal_messages_are_one_short_line():
    cases = [  # (GDAL's message, what the command says)
        ("_tiffWriteProc:No space left on device", "No space left on device"),
        ('sqlite3_exec(CREATE TABLE "t" (' + ", ".join(f'"band_{b}" REAL' for b in range(3000)) +
         ")) failed: database or disk is full", "SQLite: database or disk is full"),
        ("libpng: Write Error", "libpng: Write Error"),
        ("x" * 150 + "\n" + "y" * 150, "x" * 140 + " ... " + "y" * 60),
    ]
    for message, said in cases:
        assert _raster_write._short(message) == said


def test_stretch_by_partition_is_the_stable_sorts():
    # The quick look's percentiles are found by partition; they equal those of
    # a stable sort in column order, down to which zero a place holds.
    def by_sort(plane, low_percent, high_percent):
        ordered = np.sort(plane.T[np.isfinite(plane.T)], kind="stable")
        low = ordered[_pictures._percentile_index(ordered.size, low_percent)]
        high = ordered[_pictures._percentile_index(ordered.size, high_percent)]
        channel = (plane - low) / (high - low) if high > low else np.full(plane.shape, 0.5)
        channel[~np.isfinite(channel)] = 0.0
        channel = np.where(channel >= 0.0, channel, 0.0)
        return np.where(channel <= 1.0, channel, 1.0)

    rng = np.random.default_rng(11)
    for _ in range(2000):
        plane = rng.choice([-0.0, 0.0, -0.0, 0.0, 1.0, -1.0, 2.0, np.nan, np.inf], size=tuple(rng.integers(1, 9, 2)))
        low, high = sorted(rng.uniform(0, 100, 2))
        if not np.isfinite(plane).any() or low == high:
            continue
        got, expected = _pictures._stretched(plane, low, high), by_sort(plane, low, high)
        assert np.array_equal(got, expected) and np.array_equal(np.signbit(got), np.signbit(expected))


# --- Full disks and file-size limits --------------------------------------

def _limited_run(scene, out, limit):
    """The command in a process whose files may not grow past limit bytes
    (SIGXFSZ ignored: a write past it fails with EFBIG)."""
    import resource

    def limit_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    return subprocess.run([sys.executable, "-m", "tavlin", "segment", scene, "-n", "200", "--out", str(out)],
                          preexec_fn=limit_files, capture_output=True, text=True, timeout=300)


@pytest.fixture(scope="module")
def larger(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("larger") / "field.img")
    scenes.write_envi(path, rows=200, cols=200, bands=12)
    return path


def test_a_file_size_limit_fails_the_scene_and_leaves_nothing(larger, tmp_path):
    resource = pytest.importorskip("resource", reason="file-size limits need POSIX resource limits")
    if not hasattr(signal, "SIGXFSZ"):
        pytest.skip("no SIGXFSZ here")
    complete = tmp_path / "complete"
    done = _limited_run(larger, complete, resource.RLIM_INFINITY)
    assert done.returncode == 0, done.stderr
    size = os.path.getsize(complete / "field_labels.tif")
    for limit in (size // 4, size // 2, size - 1):
        out = tmp_path / f"limit{limit}"
        out.mkdir()
        done = _limited_run(larger, out, limit)
        assert done.returncode == 1, (limit, done.stderr)
        assert f"tavlin: {larger}: the labels could not be written: " in done.stderr
        assert "File too large" in done.stderr or "incomplete" in done.stderr or "differs" in done.stderr
        assert os.listdir(out) == [], limit


@pytest.fixture
def small_disk(tmp_path):
    """A 2 MiB tmpfs (root only; skipped where mounting is not allowed)."""
    folder = tmp_path / "disk"
    folder.mkdir()
    if shutil.which("mount") is None or not hasattr(os, "geteuid") or os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root and mount(8)")
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(folder)], capture_output=True)
    if done.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {done.stderr.decode(errors='replace').strip()}")
    try:
        yield folder
    finally:
        subprocess.run(["umount", str(folder)], check=True)


def fill(folder, leave):
    """Fills the disk of folder until about leave bytes are free."""
    stat = os.statvfs(folder)
    with open(folder / "filler", "wb") as handle:
        handle.write(b"\0" * max(0, stat.f_bavail * stat.f_frsize - leave))


def test_a_full_disk_fails_the_scene_and_leaves_nothing(larger, small_disk, capsys):
    fill(small_disk, 6 * 1024)
    assert run("segment", larger, "-n", 200, "--out", small_disk) == 1
    err = capsys.readouterr().err
    assert f"tavlin: {larger}: the labels could not be written: " in err and "free on its disk" in err
    assert os.listdir(small_disk) == ["filler"]


def test_a_disk_full_after_the_labels_keeps_them_and_only_whole_files(larger, small_disk, capsys):
    fill(small_disk, 48 * 1024)
    assert run("segment", larger, "-n", 200, "--polygons", "--features", "--quicklook", "--out", small_disk) == 1
    err = capsys.readouterr().err
    assert "not written" in err and "(the scene's other outputs were written)" in err
    written = sorted(os.listdir(small_disk))
    assert "field_labels.tif" in written and not any(name.startswith(".tavlin-partial") for name in written)
    labels, _ = scenes.read_labels(small_disk / "field_labels.tif")
    scene = read_scene(larger)
    np.testing.assert_array_equal(labels, tavlin.superpixels(scene.cube, 200, nodata=scene.nodata))
    # Whatever else was kept is whole.
    for name in written:
        if name.endswith(".gpkg"):
            assert len(scenes.read_layers(small_disk / name)["superpixels"]) == labels.max()
        elif name.endswith(".png"):
            import rasterio
            with rasterio.open(small_disk / name) as image:
                assert image.read().shape == (3, 200, 200)
        elif name.endswith(".csv"):
            with open(small_disk / name, newline="") as handle:
                rows = list(csv.reader(handle))
            assert len(rows) > 1 and all(len(row) == len(rows[0]) for row in rows)
