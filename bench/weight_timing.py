"""The cost of the scene-fitted spatial weight: tavlin.superpixels at its
default (the weight fitted to the scene) against the same call given that
weight, on the noisy synthetic scene of bench/quality.py (610 x 340 x 103,
the M file's noise times 4) at K = 1000, for every kind, each the fastest
of --repeats calls, the two calls alternated. The difference is the fit's
time; the target is at most 5 % of the call.

    PYTHONPATH=build/python /usr/bin/python3 bench/weight_timing.py --threads 15

With --plain, times the call at the package's own default alone (run it
with another build's package on PYTHONPATH, an older one without the fit,
to compare the calls).
"""

import argparse
import pathlib
import sys
import time

import tavlin

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from quality import synthetic_scene  # noqa: E402


def fastest(call, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--threads", type=int, default=15)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--plain", action="store_true", help="time the default call alone")
    args = parser.parse_args()
    cube, _ = synthetic_scene(610, 340, 103, noise=4.0)
    print(f"scene 610 x 340 x 103, K = {args.count}, {args.threads} threads, fastest of {args.repeats}")
    for kind in tavlin.DISTANCES:
        def default():
            return tavlin.superpixels(cube, args.count, distance=kind, threads=args.threads)
        if args.plain:
            print(f"  {kind:9s} default {fastest(default, args.repeats) * 1000:8.1f} ms")
            continue
        _, info = tavlin.superpixels(cube, args.count, distance=kind, threads=args.threads, return_info=True)

        def given():
            return tavlin.superpixels(cube, args.count, distance=kind, spatial_weight=info.spatial_weight,
                                      threads=args.threads)
        fitted_times, given_times = [], []
        for _ in range(args.repeats):
            fitted_times.append(fastest(default, 1))
            given_times.append(fastest(given, 1))
        fitted, plain = min(fitted_times), min(given_times)
        print(f"  {kind:9s} m = {info.spatial_weight:.4g}: fitted {fitted * 1000:8.1f} ms, given {plain * 1000:8.1f} ms, "
              f"the fit {100 * (fitted - plain) / plain:+.1f} % of the call")
    return 0


if __name__ == "__main__":
    sys.exit(main())
