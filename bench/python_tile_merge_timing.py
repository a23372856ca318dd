"""Times the tiled connectivity pass: the tables of a grid of tile cores
(_connectivity_pieces, one call a tile) and their merge (_merge_pieces), on a
cluster map of many small pieces, against the pass over the whole map
(_whole_map_connectivity) on the same map, whose labels it checks the tiled
pass's against. Gives the fastest and the median of several rounds, each
round timing the three back to back. Run with the Python the package was
built for, e.g.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_tile_merge_timing.py
"""

import argparse
import os
import statistics
import time

import numpy as np

from tavlin import _tavlin
from tavlin import _tiles_merge


def blob_clusters(rows, cols, step, seed=0):
    """Labels of a seed grid of `step` pixels, each pixel's label that of a
    grid cell near it (the cell shifted by noise): regions of about step^2
    pixels with ragged edges and many fragments, as clustering leaves them."""
    rng = np.random.default_rng(seed)
    r = np.arange(rows)[:, None] + rng.integers(-step // 2, step // 2 + 1, size=(rows, cols))
    c = np.arange(cols)[None, :] + rng.integers(-step // 2, step // 2 + 1, size=(rows, cols))
    r = np.clip(r // step, 0, (rows - 1) // step)
    c = np.clip(c // step, 0, (cols - 1) // step)
    return (r * ((cols - 1) // step + 1) + c).astype(np.int64), int(r.max() + 1) * int(c.max() + 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=3000)
    parser.add_argument("--cols", type=int, default=3000)
    parser.add_argument("--tile", type=int, default=750, help="tile core side")
    parser.add_argument("--step", type=int, default=12, help="seed grid step of the cluster map")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    cluster, seeds = blob_clusters(args.rows, args.cols, args.step)
    row_cuts = list(range(0, args.rows, args.tile)) + [args.rows]
    col_cuts = list(range(0, args.cols, args.tile)) + [args.cols]
    cores = [(r0, r1, c0, c1) for r0, r1 in zip(row_cuts, row_cuts[1:]) for c0, c1 in zip(col_cuts, col_cuts[1:])]

    tables_times, merge_times, whole_times = [], [], []
    for _ in range(args.repeats):
        start = time.perf_counter()
        tables = [_tavlin._connectivity_pieces(cluster[r0:r1, c0:c1], r0, c0, args.rows, args.cols)
                  for r0, r1, c0, c1 in cores]
        tables_times.append(time.perf_counter() - start)
        light = [_tiles_merge.table_for_merge(t) for t in tables]
        start = time.perf_counter()
        merged = _tavlin._merge_pieces(light, args.rows, args.cols, seeds)
        merge_times.append(time.perf_counter() - start)
        start = time.perf_counter()
        whole, whole_count = _tavlin._whole_map_connectivity(cluster, seeds)
        whole_times.append(time.perf_counter() - start)

    labels = np.empty_like(cluster)
    for (r0, r1, c0, c1), table, final in zip(cores, tables, merged["labels"]):
        labels[r0:r1, c0:c1] = _tiles_merge.relabel(table["piece"], final)
    same = np.array_equal(labels, whole) and merged["label_count"] == whole_count
    pieces = sum(len(t["first"]) for t in tables)
    print(f"{args.rows} x {args.cols} map, {len(cores)} tiles of {args.tile}, {seeds} seeds: {pieces} pieces, "
          f"{merged['segments']} segments, L = {merged['label_count']}; tiled labels equal the whole pass: {same}")
    print(f"load average {os.getloadavg()[0]:.2f}")
    for name, times in (("tables, all tiles", tables_times), ("merge", merge_times),
                        ("whole-map pass", whole_times)):
        print(f"  {name:18s} fastest {min(times):.3f} s, median {statistics.median(times):.3f} s")
    if not same:
        raise SystemExit("the tiled pass differs from the whole-map pass")


if __name__ == "__main__":
    main()
