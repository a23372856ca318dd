"""tavlin segment --levels: a band per level, each tavlin.hierarchy's level
over the command's own labels, nested, georeferenced as the labels; with
--polygons a GeoPackage layer per level with each region's parent and a
table of its mean spectra, with --features their features and region graphs;
counts refused as the library refuses them."""

import numpy as np
import pytest

rasterio = pytest.importorskip("rasterio", reason="the tavlin command needs rasterio (Debian: python3-rasterio)")

import tavlin  # noqa: E402
from tavlin import _cli  # noqa: E402
from tavlin._raster_read import read_scene  # noqa: E402

import command_scenes as scenes  # noqa: E402


def test_levels_are_the_hierarchys_of_the_labels(tmp_path):
    source = tmp_path / "scaled.tif"
    scenes.write_geotiff(str(source))
    out = tmp_path / "out"
    # 500 is above the superpixels the segmentation gives: that level is the superpixels.
    assert _cli.main(["segment", str(source), "-n", "40", "--levels", "500,12,3", "--out", str(out)]) == 0
    labels, profile = scenes.read_labels(out / "scaled_labels.tif")
    with rasterio.open(out / "scaled_levels.tif") as dataset:
        levels = dataset.read()
        assert dataset.count == 3 and dataset.dtypes[0] == "int32"
        assert dataset.transform == profile["transform"] and dataset.crs == profile["crs"]
        assert "12 asked" in dataset.descriptions[1]
    scene = read_scene(str(source))
    regions = np.unique(labels[labels > 0]).size
    h = tavlin.hierarchy(scene.cube, labels, [regions, 12, 3])
    assert np.array_equal(levels, h.labels)
    for below, above in zip(levels[:-1], levels[1:]):
        pairs = np.unique(np.stack([below.ravel(), above.ravel()]), axis=1)
        assert np.unique(pairs[0]).size == pairs.shape[1]  # each region has one parent


def test_levels_as_polygons_with_their_parents_and_mean_spectra(tmp_path):
    osgeo = pytest.importorskip("osgeo", reason="the command writes through GDAL's bindings (python3-gdal)")
    ogr = osgeo.ogr
    source = tmp_path / "scaled.tif"
    scenes.write_geotiff(str(source))
    out = tmp_path / "out"
    assert _cli.main(["segment", str(source), "-n", "40", "--levels", "12,3", "--polygons", "--out", str(out)]) == 0
    with rasterio.open(out / "scaled_levels.tif") as dataset:
        levels = dataset.read()
        crs = dataset.crs
    scene = read_scene(str(source))
    labels, profile = scenes.read_labels(out / "scaled_labels.tif")
    transform = profile["transform"]
    h = tavlin.hierarchy(scene.cube, labels, [12, 3])
    dataset = ogr.Open(str(out / "scaled_levels.gpkg"))
    names = [dataset.GetLayer(i).GetName() for i in range(dataset.GetLayerCount())]
    assert sorted(names) == ["bands", "level_1", "level_1_mean_spectra", "level_2", "level_2_mean_spectra"]
    for number, level in enumerate(levels, start=1):
        layer = dataset.GetLayerByName(f"level_{number}")
        assert layer.GetSpatialRef().GetAuthorityCode(None) == str(crs.to_epsg())
        rows = {f.GetField("label"): f for f in layer}
        assert sorted(rows) == list(range(1, int(level.max()) + 1))
        for label, feature in rows.items():
            inside = level == label
            assert feature.GetField("pixels") == inside.sum()
            # Its parent holds it whole; the last level has none.
            if number < len(levels):
                assert np.all(levels[number][inside] == feature.GetField("parent"))
            else:
                assert feature.IsFieldNull("parent")
        # The polygons cover the level's regions: their areas add up to the pixels'.
        area = abs(transform.a * transform.e - transform.b * transform.d)
        assert sum(f.GetGeometryRef().GetArea() for f in rows.values()) == pytest.approx(np.count_nonzero(level) * area)
        spectra = dataset.GetLayerByName(f"level_{number}_mean_spectra")
        means = {f.GetField("label"): [f.GetField(i) for i in range(1, f.GetFieldCount())] for f in spectra}
        expected = h.mean[number - 1]
        assert all(np.array_equal(means[label], expected[label - 1]) for label in rows)
    assert dataset.GetLayerByName("bands").GetFeatureCount() == scene.cube.shape[2]


def test_levels_features_and_edges_per_level(tmp_path):
    import csv
    source = tmp_path / "scaled.tif"
    scenes.write_geotiff(str(source))
    out = tmp_path / "out"
    assert _cli.main(["segment", str(source), "-n", "40", "--levels", "12,3", "--features", "--out", str(out)]) == 0
    with rasterio.open(out / "scaled_levels.tif") as dataset:
        levels = dataset.read()
    scene = read_scene(str(source))
    labels, _ = scenes.read_labels(out / "scaled_labels.tif")
    h = tavlin.hierarchy(scene.cube, labels, [12, 3])
    with open(out / "scaled_levels_features.csv", newline="") as handle:
        rows = list(csv.DictReader(handle))
    with open(out / "scaled_levels_edges.csv", newline="") as handle:
        edges = [tuple(int(v) for v in row.values()) for row in csv.DictReader(handle)]
    assert [int(r["level"]) for r in rows] == [1] * int(levels[0].max()) + [2] * int(levels[1].max())
    for number, level in enumerate(levels, start=1):
        mine = [r for r in rows if int(r["level"]) == number]
        feats = tavlin.features(scene.cube, level)
        for row in mine:
            label = int(row["label"])
            inside = level == label
            assert int(row["pixels"]) == inside.sum() == feats.pixel_count[label - 1]
            assert [int(row[k]) for k in ("top", "left", "bottom", "right")] == feats.bbox[label - 1].tolist()
            assert int(row["parent"]) == (levels[number][inside][0] if number < len(levels) else 0)
            if number < len(levels):
                assert np.all(levels[number][inside] == int(row["parent"]))
            means = [float(row[k]) for k in row if k.startswith("mean_")]
            assert means == h.mean[number - 1][label - 1].tolist()
            np.testing.assert_allclose(means, feats.mean[label - 1], rtol=1e-12)
        expected = [(number, int(a) + 1, int(b) + 1, int(n)) for (a, b), n in zip(feats.edges, feats.edge_length)]
        assert [e for e in edges if e[0] == number] == expected


@pytest.mark.parametrize("given", ["12,40", "12,x", "0"])
def test_counts_refused(given, tmp_path, capsys):
    source = tmp_path / "scaled.tif"
    scenes.write_geotiff(str(source))
    with pytest.raises(SystemExit):
        _cli.main(["segment", str(source), "-n", "40", "--levels", given, "--out", str(tmp_path / "out")])
    assert "--levels" in capsys.readouterr().err


def test_levels_with_tile_refused_before_anything_is_written(tmp_path, capsys):
    source = tmp_path / "scaled.tif"
    scenes.write_geotiff(str(source))
    out = tmp_path / "out"
    with pytest.raises(SystemExit) as stop:
        _cli.main(["segment", str(source), "-n", "40", "--levels", "12,3", "--tile", "32", "--out", str(out)])
    assert stop.value.code == 2
    assert "--tile" in capsys.readouterr().err and not out.exists()
