"""tavlin.hierarchy: nested levels on random scenes, a merge by hand to the
bit, every kind, masks, a single region, the counts and options refused,
the same thread-count bits, and Octave's tavlin_hierarchy to the bit."""

import numpy as np
import pytest

import tavlin
from conftest import OCTAVE_HELPERS, octave_build, run_octave, shaded_cube, write_cube_file


def random_scene(seed, rows=30, cols=40, bands=5, segments=60, mask=None):
    cube = shaded_cube(rows, cols, bands, seed=seed)
    labels = tavlin.superpixels(cube, segments, mask=mask, threads=1)
    return cube, labels


def check_nested(h, base):
    """Each level's regions are unions of the level below's (a region maps
    to one region above), the parents say which, and 0 stays 0."""
    below = base
    for level, parents, count in zip(h.labels, h.parents, h.counts):
        assert np.array_equal(level == 0, base == 0)
        inside = below > 0
        assert np.array_equal(parents[below[inside] - 1], level[inside])
        assert level.max() == count == np.unique(level[level > 0]).size
        # Labels follow the raster order of first pixels.
        firsts = np.unique(level.ravel(), return_index=True)[1][1 if (level == 0).any() else 0:]
        assert np.all(np.diff(level.ravel()[np.sort(firsts)]) == 1)
        below = level


@pytest.mark.parametrize("distance", tavlin.DISTANCES)
def test_levels_nest_on_random_scenes_for_every_kind(distance):
    for seed in range(3):
        cube, labels = random_scene(seed)
        regions = np.unique(labels[labels > 0]).size
        counts = [regions - 5, regions // 2, 7, 1]
        h = tavlin.hierarchy(cube, labels, counts, distance=distance, shape=0.3 * seed)
        assert h.labels.shape == (4,) + labels.shape and h.labels.dtype == np.int32
        assert h.counts.tolist() == counts
        assert h.base_regions == regions and len(h.merges) == regions - 1
        check_nested(h, labels)


def test_a_merge_by_hand_gives_the_same_sums_to_the_bit():
    rng = np.random.default_rng(4)
    cube = rng.uniform(0.1, 2.0, size=(3, 5, 4))
    labels = np.array([[1, 1, 2, 2, 2], [1, 2, 2, 3, 3], [1, 1, 3, 3, 3]])
    h = tavlin.hierarchy(cube, labels, [2], distance="euclidean")
    a, b = h.merges[0]
    # Raster-order running sums, one a band, then the smaller label's first.
    sums = {}
    for r in range(3):
        for c in range(5):
            sums.setdefault(labels[r, c], np.zeros(4))
            for k in range(4):
                sums[labels[r, c]][k] = sums[labels[r, c]][k] + cube[r, c, k]
    merged = np.array([sums[a][k] + sums[b][k] for k in range(4)])
    n = np.count_nonzero((labels == a) | (labels == b))
    region = h.labels[0][labels == a][0]
    assert h.mean[0][region - 1].tobytes() == (merged / n).tobytes()
    assert h.pixel_count[0][region - 1] == n


def test_the_outside_of_a_mask_stays_zero_and_islands_never_merge():
    cube = shaded_cube(20, 30, 4, seed=2)
    mask = np.ones((20, 30), bool)
    mask[:, 14:16] = False  # two islands
    labels = tavlin.superpixels(cube, 40, mask=mask)
    h = tavlin.hierarchy(cube, labels, [10, 1])
    check_nested(h, labels)
    assert h.counts.tolist() == [10, 2]
    assert not h.labels[:, ~mask].any()


def test_a_single_region_and_the_counts_refused():
    cube = shaded_cube(6, 7, 3)
    labels = np.ones((6, 7), int)
    h = tavlin.hierarchy(cube, labels, 1)
    assert h.counts.tolist() == [1] and h.parents[0].tolist() == [1] and h.merges.shape == (0, 2)
    assert np.array_equal(h.labels[0], labels)
    with pytest.raises(tavlin.InvalidArgumentError, match="above the base segmentation's 1 regions"):
        tavlin.hierarchy(cube, labels, 2)
    labels = np.arange(42).reshape(6, 7) % 5 + 1
    cases = [([3, 3], "strictly decreasing"), ([2, 4], "but 4 follows 2"), ([0], "1 or more"), ([], "sequence"),
             ([2.5], "whole number"), ([6], "above the base segmentation's 5 regions")]
    for counts, says in cases:
        with pytest.raises(tavlin.InvalidArgumentError, match=says):
            tavlin.hierarchy(cube, labels, counts)
    for bad, error in (("three", TypeError), ([1, "x"], TypeError)):
        with pytest.raises(error):
            tavlin.hierarchy(cube, labels, bad)
    for options, error in ((dict(shape=-1), ValueError), (dict(shape="round"), TypeError),
                           (dict(distance="cosine"), ValueError), (dict(nonpositive="drop"), ValueError),
                           (dict(threads=0), ValueError)):
        with pytest.raises(error):
            tavlin.hierarchy(cube, labels, [2], **options)


def test_same_bits_for_every_thread_count_and_layout():
    cube, labels = random_scene(9, rows=40, cols=35, bands=7, segments=80)
    reference = tavlin.hierarchy(cube, labels, [40, 10, 3], distance="sid", threads=1)
    for threads in (2, 5, 16):
        for layout in (cube, np.asfortranarray(cube), (cube * 1000).astype(np.int16) / 1000.0):
            h = tavlin.hierarchy(layout, labels.astype(np.int32).T.copy().T, [40, 10, 3], distance="sid",
                                 threads=threads)
            assert np.array_equal(h.labels, reference.labels)
            if layout is not cube and layout.dtype == cube.dtype and np.array_equal(layout, cube):
                assert h.merge_cost.tobytes() == reference.merge_cost.tobytes()
                assert all(x.tobytes() == y.tobytes() for x, y in zip(h.mean, reference.mean))


OCTAVE_HIERARCHY = r"""
function hierarchy_file(folder, name, cls, dims, counts, distance, shape)
  cube = read_array(folder, [name '.cube'], cls, dims);
  labels = read_array(folder, [name '.labels'], 'double', dims(1:2));
  [levels, info] = tavlin_hierarchy(cube, labels, counts, 'Distance', distance, 'Shape', shape);
  fid = fopen(fullfile(folder, [name '.out']), 'w');
  fwrite(fid, [levels(:); info.Counts(:); vertcat(info.Parents{:}); info.Merges(:); info.MergeCost(:)], 'double');
  fclose(fid);
end
"""


def test_octave_gives_the_same_levels_to_the_bit(tmp_path):
    build, octave = octave_build()
    lines = ["1;", OCTAVE_HELPERS, OCTAVE_HIERARCHY, f"addpath('{build}');", f"folder = '{tmp_path}';"]
    calls = []
    for number, distance in enumerate(tavlin.DISTANCES):
        cube, labels = random_scene(number, rows=25, cols=33, bands=4 + number)
        if number == 1:
            cube = (cube * 1000).astype(np.int16)
        regions = np.unique(labels).size
        counts, shape = [regions - 3, 12, 2], 0.25 * number
        name = f"h{number}"
        cls, dims = write_cube_file(tmp_path, name, cube)
        (tmp_path / f"{name}.labels").write_bytes(np.asarray(labels, np.float64).tobytes(order="F"))
        lines.append(f"hierarchy_file(folder, '{name}', '{cls}', {dims}, {counts}, '{distance}', {shape});")
        calls.append((name, cube, labels, counts, distance, shape))
    run_octave(octave, tmp_path / "hierarchy.m", lines)
    for name, cube, labels, counts, distance, shape in calls:
        h = tavlin.hierarchy(cube, labels, counts, distance=distance, shape=shape)
        out = np.frombuffer((tmp_path / f"{name}.out").read_bytes())
        size = h.labels.size
        levels = out[:size].reshape((labels.shape[0], labels.shape[1], len(counts)), order="F").transpose(2, 0, 1)
        assert np.array_equal(levels, h.labels), name
        at = size + len(counts)
        assert out[size:at].tolist() == h.counts.tolist()
        parents = np.concatenate(h.parents)
        assert np.array_equal(out[at:at + parents.size], parents)
        at += parents.size
        m = len(h.merges)
        assert np.array_equal(out[at:at + 2 * m].reshape((m, 2), order="F"), h.merges)
        assert out[at + 2 * m:].tobytes() == h.merge_cost.tobytes(), name
