"""Times tavlin.hierarchy against the segmentation it starts from, and checks
its levels' quality on the shared scenes.

Timing: a synthetic 1600 x 1600 x 99 int16 scene of irregular fields (each
field its own spectrum, with noise), in band planes as a GeoTIFF reader
gives it; tavlin.superpixels at K = 20000, then the hierarchy from those
labels down to 5000, 1000, 500 and 100 regions, each the fastest of
--repeats calls, at --threads. Gives both times and their ratio (the target:
the hierarchy in under 10 % of the segmentation's time at 15 threads).
With --segment-only, times the segmentation alone: run it with another
build's package on PYTHONPATH to time an older segmentation on the same
scene.

Quality (--quality): on each shared scene with a truth map (../shared/data,
or TAVLIN_DATA_DIR), for every kind, a hierarchy from K = 1000 is compared at
the counts that direct segmentations at K = 300 and 100 deliver: its
achievable accuracy must be at least the direct one's, and its boundary
recall within 0.02 of it. Run with the Python the package was built for:

    PYTHONPATH=build/python /usr/bin/python3 bench/hierarchy_timing.py --threads 15
    PYTHONPATH=build/python /usr/bin/python3 bench/hierarchy_timing.py --quality
"""

import argparse
import os
import pathlib
import sys
import time

import numpy as np

import tavlin


def field_scene(rows, cols, bands, fields=400, seed=1):
    """Irregular fields (the cells of random points, by nearest point found
    on a coarse grid and smoothed edges left ragged by the noise), int16,
    one plane per band: a (rows, cols, bands) view of a (bands, rows, cols)
    array."""
    rng = np.random.default_rng(seed)
    points = rng.uniform(0, 1, size=(fields, 2)) * (rows, cols)
    owner = np.empty((rows, cols), np.int32)
    cc = np.arange(cols)
    for r in range(rows):
        d = (points[:, 0, None] - r) ** 2 + (points[:, 1, None] - cc[None, :]) ** 2
        owner[r] = np.argmin(d, axis=0)
    spectra = rng.uniform(500, 4000, size=(fields, bands))
    planes = np.empty((bands, rows, cols), np.int16)
    for b in range(bands):
        planes[b] = np.clip(spectra[owner, b] + rng.normal(0, 60, size=(rows, cols)), -32768, 32767)
    return planes.transpose(1, 2, 0)


def fastest(call, repeats):
    best, result = float("inf"), None
    for _ in range(repeats):
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
    return best, result


def timing(args):
    cube = field_scene(*args.shape)
    segment_kind = "sam" if args.distance == "all" else args.distance
    seg_time, labels = fastest(lambda: tavlin.superpixels(cube, args.segments, distance=segment_kind,
                                                          threads=args.threads), args.repeats)
    print(f"scene {args.shape[0]} x {args.shape[1]} x {args.shape[2]} int16, K = {args.segments}, "
          f"{args.threads} threads: segmentation {seg_time * 1000:.0f} ms, {labels.max()} superpixels")
    if args.segment_only:
        return
    counts = [c for c in (5000, 1000, 500, 100) if c < labels.max()]
    distances = tavlin.DISTANCES if args.distance == "all" else [args.distance]
    for distance in distances:
        h_time, h = fastest(lambda: tavlin.hierarchy(cube, labels, counts, distance=distance, threads=args.threads),
                            args.repeats)
        print(f"  hierarchy {distance:9s} to {counts}: {h_time * 1000:.0f} ms, {100 * h_time / seg_time:.1f} % "
              f"of the segmentation ({len(h.merges)} merges)")


def scenes():
    folder = pathlib.Path(os.environ.get("TAVLIN_DATA_DIR", pathlib.Path(__file__).resolve().parents[2] / "shared"
                                         / "data"))
    from scipy.io import loadmat
    found = []
    if (folder / "SalinasA_corrected.mat").exists():
        found.append(("SalinasA", loadmat(folder / "SalinasA_corrected.mat")["salinasA_corrected"],
                      loadmat(folder / "SalinasA_gt.mat")["salinasA_gt"]))
    if (folder / "Indian_part.mat").exists():
        data = loadmat(folder / "Indian_part.mat")
        found.append(("Indian_part", data["X"], data["grd"]))
    return found


def quality(args):
    failures = 0
    found = scenes()
    if not found:
        print("no shared scenes found (set TAVLIN_DATA_DIR)")
        return 0
    print("scene        kind       count  ASA hier  ASA direct  BR hier  BR direct  verdict")
    for name, cube, truth in found:
        for distance in tavlin.DISTANCES:
            base = tavlin.superpixels(cube, 1000, distance=distance)
            directs = [tavlin.superpixels(cube, k, distance=distance) for k in (300, 100)]
            counts = [int(d.max()) for d in directs]
            h = tavlin.hierarchy(cube, base, counts, distance=distance)
            for level, direct, count in zip(h.labels, directs, counts):
                asa = tavlin.achievable_accuracy(level, truth), tavlin.achievable_accuracy(direct, truth)
                recall = tavlin.boundary_recall(level, truth), tavlin.boundary_recall(direct, truth)
                ok = asa[0] >= asa[1] and recall[0] >= recall[1] - 0.02
                failures += not ok
                print(f"{name:12s} {distance:9s} {count:6d}  {asa[0]:.4f}    {asa[1]:.4f}      {recall[0]:.4f}   "
                      f"{recall[1]:.4f}     {'ok' if ok else 'BELOW'}")
    print(f"{failures} level(s) below the direct segmentation")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--shape", type=int, nargs=3, default=[1600, 1600, 99], metavar=("ROWS", "COLS", "BANDS"))
    parser.add_argument("--segments", type=int, default=20000)
    parser.add_argument("--distance", default="sam", help="a distance name, or all")
    parser.add_argument("--threads", type=int, default=15)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--segment-only", action="store_true")
    parser.add_argument("--quality", action="store_true", help="the quality check on the shared scenes instead")
    args = parser.parse_args()
    if args.quality:
        sys.exit(quality(args))
    timing(args)


if __name__ == "__main__":
    main()
