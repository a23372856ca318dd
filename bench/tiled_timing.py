"""Times tavlin.superpixels_tiled on a Dask LocalCluster of 1, 2 and 4
worker processes (one engine thread each) against tavlin.superpixels on the
whole scene on this machine, on a synthetic int16 scene of at least 1 GB in
a .npy file, and gives the halo's overhead at the tile size used (the pixels
the windows read over the pixels of the scene). With --modes stripes (or
both), the striped mode too (mode="stripes": stripes of all the rows, no
halo), and the pixels its stripes read over the scene's.

Rounds take turns (the whole-scene calls and each cluster size, in turn
first), and each figure is the fastest of the rounds: the machine is shared.
The tiled labels are checked against the whole-scene call's, bit for bit.
Run with the Python the package was built for, e.g.

    PYTHONPATH=build/python /usr/bin/python3 bench/tiled_timing.py
"""

import argparse
import os
import tempfile
import time

import numpy as np

import tavlin
from tavlin import _tiled


def write_scene(path, rows, cols, bands, seed=0, blocks=12):
    """A shaded scene of blocks of distinct spectra plus noise, int16
    reflectance x 10000, written a strip of rows at a time."""
    rng = np.random.default_rng(seed)
    spectra = rng.uniform(0.2, 1.0, size=(blocks * blocks, bands))
    scene = np.lib.format.open_memmap(path, mode="w+", dtype=np.int16, shape=(rows, cols, bands))
    shading = 0.5 + 0.5 * np.linspace(0.0, 1.0, cols)[None, :, None]
    c = np.arange(cols)[None, :] * blocks // cols
    for row0 in range(0, rows, 256):
        row1 = min(rows, row0 + 256)
        r = np.arange(row0, row1)[:, None] * blocks // rows
        strip = spectra[r * blocks + c] * shading + rng.normal(0.0, 0.02, size=(row1 - row0, cols, bands))
        scene[row0:row1] = np.round(strip * 10000).astype(np.int16)
    scene.flush()
    del scene


def halo_overhead(rows, cols, tile, halo):
    """Pixels the cluster windows read over the scene's pixels."""
    cores = _tiled._tiles(rows, cols, tile)
    read = sum((w[1] - w[0]) * (w[3] - w[2]) for w in (_tiled._window(core, halo, rows, cols) for core in cores))
    return read / (rows * cols), len(cores)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--shape", type=int, nargs=3, default=[3000, 2800, 64], metavar=("ROWS", "COLS", "BANDS"))
    parser.add_argument("--segments", type=int, default=None, help="default: a grid step of 10")
    parser.add_argument("--distance", default="sam")
    parser.add_argument("--tile", type=int, default=None, help="default: the call's own")
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--whole-threads", type=int, nargs="+", default=[1, 4])
    parser.add_argument("--modes", nargs="+", choices=["tiles", "stripes"], default=["tiles"])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--folder", default=None, help="where the scene and labels go (default: a temporary one)")
    args = parser.parse_args()
    import distributed

    rows, cols, bands = args.shape
    segments = args.segments or rows * cols // 100
    folder = args.folder or tempfile.mkdtemp(prefix="tavlin_tiled_")
    path = os.path.join(folder, "scene.npy")
    if not os.path.exists(path) or np.load(path, mmap_mode="r").shape != (rows, cols, bands):
        write_scene(path, rows, cols, bands)
    size = os.path.getsize(path)
    print(f"scene {rows} x {cols} x {bands} int16, {size / 1e9:.2f} GB ({path}), n_segments {segments}, "
          f"distance {args.distance}, load average {os.getloadavg()[0]:.1f}")

    scene = np.load(path, mmap_mode="r")
    best = {}
    expected = None
    clusters = {}
    try:
        for workers in args.workers:
            cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                               host="127.0.0.1", dashboard_address=None, worker_dashboard_address=None)
            clusters[workers] = (cluster, distributed.Client(cluster))
        infos = {}
        for round_number in range(args.rounds):
            cases = [("whole", t) for t in args.whole_threads] + [(m, w) for m in args.modes for w in args.workers]
            if round_number % 2:
                cases.reverse()
            for what, n in cases:
                start = time.perf_counter()
                if what == "whole":
                    labels = tavlin.superpixels(scene, segments, distance=args.distance, threads=n)
                    elapsed = time.perf_counter() - start
                    if expected is None:
                        expected = labels
                    else:
                        assert np.array_equal(labels, expected)
                    del labels
                else:
                    out = os.path.join(folder, f"labels_{n}.npy")
                    tile = args.tile if what == "tiles" else None
                    labels, _, found = tavlin.superpixels_tiled(clusters[n][1], path, segments, mode=what,
                                                                distance=args.distance, tile=tile, out=out)
                    infos[what] = found
                    elapsed = time.perf_counter() - start
                    if expected is not None:
                        assert np.array_equal(labels, expected), "the tiled labels differ from the whole scene's"
                    del labels
                best[(what, n)] = min(best.get((what, n), float("inf")), elapsed)
                print(f"  round {round_number + 1}: {what} {n}: {elapsed:.2f} s (load {os.getloadavg()[0]:.1f})",
                      flush=True)
    finally:
        for cluster, client in clusters.values():
            client.close()
            cluster.close()

    if "tiles" in infos:
        info = infos["tiles"]
        overhead, tiles = halo_overhead(rows, cols, info["tile"], info["halo"])
        print(f"tile {info['tile'][0]} x {info['tile'][1]} ({tiles} tiles), grid step {info['grid_step']}, drift "
              f"cap {info['drift_cap']}, halo {info['halo']}: the windows read {overhead:.2f} times the scene's "
              f"pixels; {info['tiles_rerun']} tiles rerun")
    if "stripes" in infos:
        info = infos["stripes"]
        print(f"stripes ({info['stripes']} in the last run): the stripes read "
              f"{info['pixels_read'] / info['scene_pixels']:.2f} times the scene's pixels; chains of "
              f"{min(info['chain_depth'])} to {max(info['chain_depth'])} stripes")
    print(f"{'call':32s} {'seconds':>8s} {'vs whole, 1 thread':>19s}")
    reference = best.get(("whole", 1))
    for (what, n), seconds in best.items():
        name = f"whole scene, {n} thread{'s' if n > 1 else ''}" if what == "whole" else \
            f"{what}, {n} worker{'s' if n > 1 else ''} x 1 thread"
        ratio = f"{seconds / reference:19.2f}" if reference else ""
        print(f"{name:32s} {seconds:8.2f} {ratio}")
    print(f"load average at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
