"""tavlin segment --tile: the same outputs as the whole-scene command, read
by the same rules (bad bands, band selection, fill values, scale, masks),
on an ENVI file with bad bands and a fill border; --tile auto's choice from
the workers' memory; and the tiled call's own windows of such a file, which
leave the bad bands out as the command does."""

import csv
import os
import subprocess
import sys
import warnings

import numpy as np
import pytest

rasterio = pytest.importorskip("rasterio", reason="the tavlin command needs rasterio (Debian: python3-rasterio)")
pytest.importorskip("distributed", reason="--tile needs distributed (Debian: python3-distributed)")

import tavlin  # noqa: E402
from tavlin import _tiled_scene  # noqa: E402

import command_scenes as scenes  # noqa: E402

BAD = tuple(range(5, 31))  # 26 bad bands of 40


@pytest.fixture(scope="module")
def scene(tmp_path_factory):
    """A 300 x 300 x 40 int16 ENVI file, 26 bands marked bad, a fill border
    around a turned swath; a mask file beside it (nonzero inside, values
    other than 1 among them)."""
    folder = tmp_path_factory.mktemp("tiled")
    path = str(folder / "swath.img")
    cube = scenes.write_envi_cube(path, scenes.field_cube(300, 300, 40, border=0.1), bad=BAD)
    mask = np.where(np.arange(300)[:, None] + np.arange(300)[None, :] < 520, 7, 0).astype(np.int16)
    np.save(folder / "mask.npy", mask)
    return path, cube, str(folder / "mask.npy")


def segment(*arguments):
    done = subprocess.run([sys.executable, "-m", "tavlin", "segment"] + [str(a) for a in arguments],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


def outputs(folder):
    labels, profile = scenes.read_labels(os.path.join(folder, "swath_labels.tif"))
    with open(os.path.join(folder, "swath_features.csv"), newline="") as handle:
        table = list(csv.reader(handle))
    with open(os.path.join(folder, "swath_edges.csv"), newline="") as handle:
        edges = list(csv.reader(handle))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", rasterio.errors.NotGeoreferencedWarning)
        with rasterio.open(os.path.join(folder, "swath_quicklook.png")) as dataset:
            quicklook = dataset.read()
    return dict(labels=labels, profile=profile, features=table, edges=edges, quicklook=quicklook,
                layers=scenes.read_layers(os.path.join(folder, "swath_superpixels.gpkg")))


def normalised(layers):
    """The GeoPackage's layers with each geometry in shapely's normal form
    (where shapely is present), attributes as they are."""
    try:
        from shapely.geometry import mapping, shape
    except ImportError:
        return layers
    return {name: [(properties, None if geometry is None else mapping(shape(geometry).normalize()))
                   for properties, geometry in rows] for name, rows in layers.items()}


def numbers(table):
    """A features CSV's body as floats (NaN for empty cells), and its header."""
    return table[0], np.array([[float(v) if v else np.nan for v in row] for row in table[1:]])


# Each case: the options, and the relative tolerance of the mean spectra:
# int16 values unscaled are whole numbers, whose per-tile sums are exact in
# any order; scaled values are not, and a superpixel's sum taken tile by
# tile, then joined, may round otherwise than the whole scene's raster-order
# sum (a sum of n terms differs by at most about n ulps of its largest
# partial sum; 1e-12 is far above that for these few hundred pixels).
CASES = {
    "bad bands and fill": ((), 0.0),
    "bands, scale and mask": (("--bands", "1:4,31:38", "--apply-scale", "--mask", "MASK"), 1e-12),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_tiled_outputs_are_the_whole_scenes(scene, tmp_path, case):
    path, cube, mask = scene
    extra, tolerance = CASES[case]
    extra = tuple(mask if a == "MASK" else a for a in extra)
    common = (path, "-n", 1500, "--polygons", "--features", "--quicklook") + extra
    segment(*common, "--out", tmp_path / "whole")
    segment(*common, "--tile", 64, "--workers", 2, "--out", tmp_path / "tiled")
    whole, tiled = outputs(tmp_path / "whole"), outputs(tmp_path / "tiled")
    assert whole["labels"].max() > 1000 and (whole["labels"] == 0).any()
    np.testing.assert_array_equal(tiled["labels"], whole["labels"])
    assert tiled["profile"] == whole["profile"]
    assert normalised(tiled["layers"]) == normalised(whole["layers"]) if tolerance == 0.0 else \
        normalised(tiled["layers"])["superpixels"] == normalised(whole["layers"])["superpixels"]
    assert tiled["edges"] == whole["edges"]
    np.testing.assert_array_equal(tiled["quicklook"], whole["quicklook"])
    header, values = numbers(tiled["features"])
    whole_header, whole_values = numbers(whole["features"])
    assert header == whole_header
    means = [i for i, name in enumerate(header) if name.startswith("mean_")]
    others = [i for i in range(len(header)) if i not in means]
    np.testing.assert_array_equal(values[:, others], whole_values[:, others])
    if tolerance == 0.0:
        assert tiled["features"] == whole["features"]
    else:
        np.testing.assert_allclose(values[:, means], whole_values[:, means], rtol=tolerance, atol=0.0)
        spectra = [row for row in tiled["layers"]["mean_spectra"]]
        whole_spectra = [row for row in whole["layers"]["mean_spectra"]]
        assert [p["label"] for p, _ in spectra] == [p["label"] for p, _ in whole_spectra]
        np.testing.assert_allclose([list(p.values()) for p, _ in spectra],
                                   [list(p.values()) for p, _ in whole_spectra], rtol=tolerance, atol=0.0)


def test_tile_auto_reports_its_choice_and_gives_the_same_labels(scene, tmp_path):
    path, _, _ = scene
    segment(path, "-n", 900, "--out", tmp_path / "whole")
    done = segment(path, "-n", 900, "--tile", "auto", "--workers", 1, "--out", tmp_path / "auto")
    assert "--tile auto: 300 (windows up to 300 x 300" in done.stderr
    np.testing.assert_array_equal(scenes.read_labels(tmp_path / "auto" / "swath_labels.tif")[0],
                                  scenes.read_labels(tmp_path / "whole" / "swath_labels.tif")[0])


def test_the_tiled_calls_windows_leave_the_bad_bands_out(scene, tmp_path):
    # superpixels_tiled on the file gives tavlin.superpixels' labels of the
    # bands the command reads, not of every band.
    path, cube, _ = scene
    distributed = pytest.importorskip("distributed")
    good = [b for b in range(cube.shape[2]) if b + 1 not in BAD]
    expected = tavlin.superpixels(cube[:, :, good], 1500, nodata=scenes.FILL)
    cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False, protocol="tcp://",
                                       host="127.0.0.1", dashboard_address=None)
    with cluster, distributed.Client(cluster) as client:
        heard = []
        labels, _, info = tavlin.superpixels_tiled(client, path, 1500, tile=100, nodata=scenes.FILL,
                                                   out=tmp_path / "labels.npy",
                                                   progress=lambda *report: heard.append(report))
        np.testing.assert_array_equal(labels, expected)
        assert info["tiles"] == 9
        # Each stage's tasks reported as they end, on the client, in order.
        stages = [stage for stage, _, _ in heard]
        assert sorted(set(stages), key=stages.index) == ["scan", "weight", "cluster", "merge", "write"]
        for stage in ("scan", "cluster", "write"):
            assert [done for s, done, total in heard if s == stage][-10:] == list(range(10))
        with pytest.raises(TypeError, match=r"a callable of \(stage, done, total\)"):
            tavlin.superpixels_tiled(client, path, 1500, progress="yes")
