"""Peak resident memory of one Dask worker running tavlin.superpixels_tiled,
against the window it read: the window's values in their own type plus
48 bytes a window pixel (the engine's scratch and the task's outputs) is
what the call's own tile choice counts on (tavlin._tiled.tile_for_memory).

One worker process (one thread, so one window at a time) on a LocalCluster;
the synthetic int16 scene of bench/tiled_timing.py, written to a .npy file
once. The worker's high-water mark (Linux's VmHWM, started afresh from its
resident set just before the call) gives its peak; less the resident set it
started from (the idle worker, the package imported), the call's growth.
The labels go to a .npy file (out=), as a large scene's would, and are
checked against the whole-scene call's when --check is given. Linux only.
Run with the Python the package was built for, e.g.

    PYTHONPATH=build/python /usr/bin/python3 bench/tiled_peak_memory.py
"""

import argparse
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tiled_timing import write_scene  # noqa: E402

import tavlin  # noqa: E402
from tavlin import _tiled  # noqa: E402


def _status(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise OSError(f"/proc/self/status has no {field}")


def start_peak():
    """On the worker: its resident set, with the high-water mark set to it."""
    import tavlin  # noqa: F401  (the package's own memory belongs to the idle worker)
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    return _status("VmRSS")


def read_peak():
    return _status("VmHWM")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--shape", type=int, nargs=3, default=[3000, 2800, 64], metavar=("ROWS", "COLS", "BANDS"))
    parser.add_argument("--segments", type=int, default=None, help="default: a grid step of 10")
    parser.add_argument("--distance", default="sam")
    parser.add_argument("--tile", default="2048", help="a whole number, or auto")
    parser.add_argument("--threads", type=int, default=4, help="engine threads of the task")
    parser.add_argument("--memory-limit", default="auto", help="the worker's (Dask's own words: auto, 6GiB, ...)")
    parser.add_argument("--folder", default=None, help="where the scene and labels go (default: a temporary one)")
    parser.add_argument("--check", action="store_true", help="compare the labels with the whole-scene call's")
    args = parser.parse_args()
    import dask
    import distributed

    rows, cols, bands = args.shape
    segments = args.segments or rows * cols // 100
    folder = args.folder or tempfile.mkdtemp(prefix="tavlin_tiled_memory_")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "scene.npy")
    if not os.path.exists(path) or np.load(path, mmap_mode="r").shape != (rows, cols, bands):
        write_scene(path, rows, cols, bands)
    tile = args.tile if args.tile == "auto" else int(args.tile)
    out = os.path.join(folder, "labels.npy")
    print(f"scene {rows} x {cols} x {bands} int16 ({path}), n_segments {segments}, distance {args.distance}, "
          f"tile {tile}, {args.threads} engine threads")
    # The worker's memory is measured, not managed: nothing spilled, paused
    # or ended on its account.
    settings = {"distributed.worker.memory.target": False, "distributed.worker.memory.spill": False,
                "distributed.worker.memory.pause": False, "distributed.worker.memory.terminate": False}
    with dask.config.set(settings):
        cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                                           memory_limit=args.memory_limit, dashboard_address=None,
                                           worker_dashboard_address=None)
        with cluster, distributed.Client(cluster) as client:
            [before] = client.run(start_peak).values()
            _, _, info = tavlin.superpixels_tiled(client, path, segments, tile=tile, distance=args.distance,
                                                  threads=args.threads, out=out)
            [peak] = client.run(read_peak).values()
    halo = info["largest_halo"]
    window_pixels = max((w[1] - w[0]) * (w[3] - w[2])
                        for w in (_tiled._window(core, halo, rows, cols) for core in _tiled._tiles(rows, cols,
                                                                                                  info["tile"])))
    values = window_pixels * bands * np.dtype(np.int16).itemsize
    # (An older build, without the tile choice, is measured by the same rule.)
    pixel_bytes = getattr(_tiled, "WINDOW_PIXEL_BYTES", 48)
    target = values + pixel_bytes * window_pixels
    gib = 2**30
    print(f"tile {info['tile']}, {info['tiles']} tiles, grid step {info['grid_step']}, halo {halo}; "
          f"tile choice: {info.get('tile_choice', {}).get('bound', 'none')}")
    print(f"largest window {window_pixels} pixels: its values {values / gib:.2f} GiB, "
          f"values + {pixel_bytes} B a pixel {target / gib:.2f} GiB")
    print(f"worker resident before {before / gib:.2f} GiB, peak {peak / gib:.2f} GiB, "
          f"growth {(peak - before) / gib:.2f} GiB = values + {(peak - before - values) / window_pixels:.1f} B a "
          f"window pixel")
    if args.check:
        expected = tavlin.superpixels(np.load(path, mmap_mode="r"), segments, distance=args.distance, threads=8)
        same = np.array_equal(np.load(out, mmap_mode="r"), expected)
        print("labels equal the whole-scene call's" if same else "LABELS DIFFER from the whole-scene call's")


if __name__ == "__main__":
    main()
