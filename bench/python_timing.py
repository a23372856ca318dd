"""Times tavlin.superpixels against the bare engine on the same input.

The bare engine is the extension's raw entry on the engine's own dense image
(prepared beforehand, untimed): the difference is what the Python call adds
(checks, the scan for finiteness and scale, the conversion pass, the label
reordering). Gives the fastest of several calls each, their ratio, and the
median of the ratios of rounds that time both calls back to back, the figure
that holds still on a shared machine. Run with the Python the package was
built for, e.g.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_timing.py
"""

import argparse
import statistics
import time

import numpy as np

import tavlin
from tavlin import _tavlin


def shaded_cube(rows, cols, bands, seed=0, blocks=8):
    rng = np.random.default_rng(seed)
    spectra = rng.uniform(0.2, 1.0, size=(blocks * blocks, bands))
    r = np.arange(rows)[:, None] * blocks // rows
    c = np.arange(cols)[None, :] * blocks // cols
    cube = spectra[r * blocks + c] * (0.5 + 0.5 * np.linspace(0.0, 1.0, cols)[None, :, None])
    return cube + rng.normal(0.0, 0.02, size=(rows, cols, bands))


def paired_rounds(calls, repeats):
    """Times the calls round after round, each round calling them back to back
    (in turn first), so that both see the same machine: it is shared, and its
    speed moves by a third or more from one second to the next. Gives the
    fastest time of each, the median of the rounds' ratios (first call over
    second) and the last results."""
    best = [float("inf")] * len(calls)
    ratios = []
    results = [None] * len(calls)
    for round_number in range(repeats):
        order = range(len(calls)) if round_number % 2 == 0 else reversed(range(len(calls)))
        times = [0.0] * len(calls)
        for i in order:
            start = time.perf_counter()
            results[i] = calls[i]()
            times[i] = time.perf_counter() - start
            best[i] = min(best[i], times[i])
        ratios.append(times[0] / times[1])
    return best, statistics.median(ratios), results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--shape", type=int, nargs=3, default=[610, 340, 103], metavar=("ROWS", "COLS", "BANDS"))
    parser.add_argument("--segments", type=int, default=2000)
    parser.add_argument("--distance", default="sam", help="a distance name, or all")
    parser.add_argument("--threads", type=int, default=None)
    parser.add_argument("--repeats", type=int, default=11)
    parser.add_argument("--inputs", default="float64,uint16,float64-raw",
                        help="comma-separated inputs: float64, uint16, int16, float32, float64-raw (normalize off)")
    args = parser.parse_args()
    distances = tavlin.DISTANCES if args.distance == "all" else [args.distance]
    for distance in distances:
        time_distance(args, distance)


def time_distance(args, distance):

    values = shaded_cube(*args.shape)
    scaled = values / np.abs(values).max()
    inputs = {
        "float64": ("float64 C order", lambda: np.ascontiguousarray(values), True),
        "uint16": ("uint16 C order", lambda: np.round(scaled * 60000).astype(np.uint16), True),
        "int16": ("int16 C order", lambda: np.round(scaled * 30000).astype(np.int16), True),
        "float32": ("float32 C order", lambda: values.astype(np.float32), True),
        "float64-raw": ("float64 C order, normalize=False", lambda: np.ascontiguousarray(values), False),
    }
    cases = [(inputs[name][0], inputs[name][1](), inputs[name][2]) for name in args.inputs.split(",")]
    args.distance = distance
    kind = tavlin.DISTANCES.index(args.distance) + 1
    threads = args.threads or 0
    print(f"cube {args.shape[0]} x {args.shape[1]} x {args.shape[2]}, n_segments {args.segments}, "
          f"distance {args.distance}, threads {args.threads or 'default'}, {args.repeats} paired rounds")
    print(f"{'input':34s} {'python (s)':>11s} {'engine (s)':>11s} {'ratio':>7s} {'median':>7s}")
    for name, cube, normalize in cases:
        floor = kind >= 3
        dense, _, _ = _tavlin.prepare(cube, normalize, floor, threads)
        _, info = tavlin.superpixels(cube, args.segments, distance=args.distance, normalize=normalize,
                                     threads=args.threads, return_info=True)
        m = info.spatial_weight
        (python_time, engine_time), median, (labels, (engine_labels, _)) = paired_rounds([
            lambda: tavlin.superpixels(cube, args.segments, distance=args.distance, normalize=normalize,
                                       threads=args.threads),
            lambda: _tavlin.segment_prepared(dense, args.segments, kind, m, True, threads),
        ], args.repeats)
        assert np.array_equal(labels, engine_labels), "the two calls disagree"
        print(f"{name:34s} {python_time:11.3f} {engine_time:11.3f} {python_time / engine_time:7.3f} {median:7.3f}")


if __name__ == "__main__":
    main()
