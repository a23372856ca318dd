"""tavlin.features and the quality measures give the bits of
tavlin_superpixel_features and the Octave measures on the same cubes and
maps, positions shifted by one."""

import numpy as np
import pytest

import tavlin
from conftest import (OCTAVE_HELPERS, SAMPLE_DATA, octave_build, read_scene_cube, run_octave, shaded_cube,
                      write_cube_file)

TOLERANCES = (0, 2, np.inf)

# After conftest's OCTAVE_HELPERS, whose read_array and load_scene it uses.
OCTAVE_FEATURES = r"""
function write_doubles(folder, file, values)
  fid = fopen(fullfile(folder, file), 'w');
  fwrite(fid, values, 'double');
  fclose(fid);
end
function save_features(folder, name, cube, labels, truth)
  f = tavlin_superpixel_features(cube, labels, 'StdSpectrum', true);
  [i, j, v] = find(triu(f.Adjacency));
  measures = [tavlin_undersegmentation_error(labels, truth); tavlin_boundary_recall(labels, truth, 0);
              tavlin_boundary_recall(labels, truth); tavlin_boundary_recall(labels, truth, Inf);
              tavlin_compactness(labels)];
  write_doubles(folder, [name '.out'], [f.Count; f.Unassigned; numel(i); size(f.MeanSpectrum, 2); f.PixelCount;
                f.MeanSpectrum(:); f.StdSpectrum(:); f.Centroid(:); f.BoundingBox(:); f.Perimeter; i; j; v;
                measures]);
end
function features_file(folder, name, cls, dims)
  cube = read_array(folder, [name '.cube'], cls, dims);
  labels = read_array(folder, [name '.labels'], 'double', dims(1:2));
  truth = read_array(folder, [name '.truth'], 'double', dims(1:2));
  save_features(folder, name, cube, labels, truth);
end
function features_scene(folder, name, path, variable, truth_path, truth_variable, K)
  cube = load_scene(folder, name, path, variable);
  loaded = load(truth_path);
  truth = loaded.(truth_variable);
  labels = tavlin_superpixels(cube, K);
  write_doubles(folder, [name '.labels'], labels(:));
  write_doubles(folder, [name '.truth'], double(truth(:)));
  save_features(folder, name, cube, labels, truth);
end
"""


def octave_features(tmp_path, maps, scenes=()):
    """Runs the Octave features and measures on (name, cube, labels, truth)
    maps and on (name, path, variable, truth path, truth variable, K)
    scenes in one session; returns by name the cube, labels and truth used
    and Octave's results."""
    build, octave = octave_build()
    lines = ["1;", OCTAVE_HELPERS, OCTAVE_FEATURES, f"addpath('{build}');", f"folder = '{tmp_path}';"]
    for name, cube, labels, truth in maps:
        cls, dims = write_cube_file(tmp_path, name, cube)
        for suffix, values in (("labels", labels), ("truth", truth)):
            (tmp_path / f"{name}.{suffix}").write_bytes(np.asarray(values, dtype=np.float64).tobytes(order="F"))
        lines.append(f"features_file(folder, '{name}', '{cls}', {dims});")
    for name, path, variable, truth_path, truth_variable, K in scenes:
        lines.append(f"features_scene(folder, '{name}', '{path}', '{variable}', '{truth_path}', "
                     f"'{truth_variable}', {K});")
    run_octave(octave, tmp_path / "features.m", lines)
    results = {}
    for name, cube, labels, truth in maps:
        results[name] = dict(cube=cube, labels=labels, truth=truth, out=read_out(tmp_path / f"{name}.out"))
    for name, *_ in scenes:
        cube = read_scene_cube(tmp_path, name)
        maps = [np.frombuffer((tmp_path / f"{name}.{s}").read_bytes()).reshape(cube.shape[:2], order="F").astype(np.int64)
                for s in ("labels", "truth")]
        results[name] = dict(cube=cube, labels=maps[0], truth=maps[1], out=read_out(tmp_path / f"{name}.out"))
    return results


def read_out(path):
    """Octave's results, in the order save_features writes them."""
    out = np.frombuffer(path.read_bytes(), dtype=np.float64)
    count, unassigned, edges, bands = (int(v) for v in out[:4])
    at = 4
    fields = {}
    for field, shape in (("pixel_count", (count,)), ("mean", (count, bands)), ("std", (count, bands)),
                         ("centroid", (count, 2)), ("bbox", (count, 4)), ("perimeter", (count,)), ("i", (edges,)),
                         ("j", (edges,)), ("v", (edges,)), ("measures", (5,))):
        size = int(np.prod(shape))
        fields[field] = out[at:at + size].reshape(shape, order="F")
        at += size
    assert at == out.size
    fields.update(count=count, unassigned=unassigned)
    return fields


def same_bits(python, octave):
    python = np.ascontiguousarray(python, dtype=np.float64)
    octave = np.ascontiguousarray(octave, dtype=np.float64)
    assert python.shape == octave.shape
    nan = np.isnan(python)
    assert np.array_equal(nan, np.isnan(octave))
    assert python[~nan].tobytes() == octave[~nan].tobytes()


def check_same(cube, labels, truth, octave):
    f = tavlin.features(cube, labels, std=True)
    assert f.count == octave["count"] and f.unassigned == octave["unassigned"]
    assert np.array_equal(f.pixel_count, octave["pixel_count"])
    same_bits(f.mean, octave["mean"])
    same_bits(f.std, octave["std"])
    same_bits(f.centroid + 1.0, octave["centroid"])
    same_bits(np.where(f.bbox >= 0, f.bbox + 1.0, np.nan), octave["bbox"])
    assert np.array_equal(f.perimeter, octave["perimeter"])
    order = np.lexsort((octave["j"], octave["i"]))
    assert np.array_equal(f.edges + 1, np.column_stack([octave["i"], octave["j"]])[order])
    assert np.array_equal(f.edge_length, octave["v"][order])
    measures = [tavlin.undersegmentation_error(labels, truth)]
    measures += [tavlin.boundary_recall(labels, truth, r) for r in TOLERANCES]
    measures.append(tavlin.compactness(labels))
    same_bits(measures, octave["measures"])
    return f


def synthetic_maps():
    """(name, cube, labels, truth): number classes, unassigned pixels, unused
    labels, and shapes neither square nor one band only."""
    base = shaded_cube(37, 29, 12, seed=1)
    rows, cols = np.indices(base.shape[:2])
    truth = np.where((rows - 18) ** 2 + (cols - 14) ** 2 < 90, 3, 1 + (cols > 20))
    truth[:4] = 0
    clusters = tavlin.superpixels(base, 55, connectivity=False)
    clusters[5:9, 3:11] = 0
    gaps = clusters * 2  # every odd label unused
    signed = np.round((base - 0.6) * 3000).astype(np.int16)
    return [
        ("double", base, tavlin.superpixels(base, 40), truth),
        ("single_unassigned", base.astype(np.float32), clusters, truth),
        ("uint16_gaps", np.round(base * 4000).astype(np.uint16), gaps, truth),
        ("int16_signed", signed, tavlin.superpixels(signed, 30, distance="euclidean"), truth * 7),
        ("logical", base > 0.7, tavlin.superpixels(base, 25), truth),
        ("one_band", base[:, :, 3].copy(), clusters, np.where(truth == 3, 3, 0)),
        ("wide", shaded_cube(11, 64, 5, seed=2), tavlin.superpixels(shaded_cube(11, 64, 5, seed=2), 16),
         np.tile(np.arange(64) // 9, (11, 1))),
    ]


def test_synthetic_maps_match_octave(tmp_path):
    maps = synthetic_maps()
    results = octave_features(tmp_path, maps)
    for name, cube, labels, truth in maps:
        f = check_same(cube, labels, truth, results[name]["out"])
        assert f.count > 0
    assert results["single_unassigned"]["out"]["unassigned"] > 0
    assert (results["uint16_gaps"]["out"]["pixel_count"] == 0).any()


def test_sample_scenes_match_octave(tmp_path):
    if not SAMPLE_DATA.is_dir():
        pytest.skip(f"sample scenes not found at {SAMPLE_DATA}")
    salinas = str(SAMPLE_DATA / "SalinasA_corrected.mat")
    indian = str(SAMPLE_DATA / "Indian_part.mat")
    scenes = [("salinas", salinas, "salinasA_corrected", str(SAMPLE_DATA / "SalinasA_gt.mat"), "salinasA_gt", 100),
              ("indian", indian, "X", indian, "grd", 100)]
    results = octave_features(tmp_path, [], scenes)
    for name, *_ in scenes:
        r = results[name]
        f = check_same(r["cube"], r["labels"], r["truth"], r["out"])
        # The scene as numpy most often holds it: C order, as 32-bit integers.
        same_features_as = tavlin.features(np.ascontiguousarray(r["cube"]).astype(np.int32), r["labels"], std=True)
        assert same_features_as.mean.tobytes() == f.mean.tobytes()
        assert same_features_as.std.tobytes() == f.std.tobytes()
        # Centroids lie in their own superpixels, which seeds need not.
        at = np.round(f.centroid).astype(int)
        own = r["labels"][at[:, 0], at[:, 1]] == np.arange(1, f.count + 1)
        assert own.mean() > 0.9
