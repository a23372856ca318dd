"""Times tavlin.superpixels on small scenes at several thread counts and at
the default (threads=None), on a quiet machine and, with --busy N, on one
that N spinning processes of this script's own keep busy.

The default's rule (tavlin._options.default_threads) gives one thread below
a work of pixels x bands x iterations where more threads were measured to
lose to one, and then at most a thread for each such amount of work; this
script reruns the measurement the rule was chosen from. For each scene it
gives the median time of each count over rounds that call every count back
to back (in turn first), the median of the rounds' ratios of the default
over one thread (above 1: the default lost), and the count the rule gives.
Run with the Python the package was built for, e.g.

    PYTHONPATH=build/python /usr/bin/python3 bench/thread_default_timing.py
    PYTHONPATH=build/python /usr/bin/python3 bench/thread_default_timing.py --busy 30
"""

import argparse
import multiprocessing
import os
import signal
import statistics
import sys
import time

import numpy as np

import tavlin
from tavlin import _options

# (rows, cols, bands): the scene of the report (95 x 95 x 156) and its
# neighbours in pixels and in bands.
SCENES = ((48, 48, 156), (64, 64, 100), (95, 95, 156), (128, 128, 156), (150, 150, 200), (200, 200, 156),
          (250, 250, 156), (300, 300, 156), (400, 400, 200))


def shaded_cube(rows, cols, bands, seed=0, blocks=6):
    rng = np.random.default_rng(seed)
    spectra = rng.uniform(0.2, 1.0, size=(blocks * blocks, bands))
    r = np.arange(rows)[:, None] * blocks // rows
    c = np.arange(cols)[None, :] * blocks // cols
    cube = spectra[r * blocks + c] * (0.5 + 0.5 * np.linspace(0.0, 1.0, cols)[None, :, None])
    return cube + rng.normal(0.0, 0.02, size=(rows, cols, bands))


def _spin():
    while True:
        pass


def rounds(cube, segments, distance, counts, repeats):
    """Median time of each thread count (None: the default), and the median
    of the rounds' ratios of the default over one thread."""
    times = {count: [] for count in counts}
    ratios = []
    for number in range(repeats):
        order = counts if number % 2 == 0 else counts[::-1]
        taken = {}
        for count in order:
            start = time.perf_counter()
            tavlin.superpixels(cube, segments, distance=distance, threads=count)
            taken[count] = time.perf_counter() - start
            times[count].append(taken[count])
        ratios.append(taken[None] / taken[1])
    return {count: statistics.median(values) for count, values in times.items()}, statistics.median(ratios)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--busy", type=int, default=0, metavar="N", help="spinning processes during the run")
    parser.add_argument("--segments", type=int, default=200)
    parser.add_argument("--distance", default=_options.DEFAULTS.distance)
    parser.add_argument("--repeats", type=int, default=15)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8, os.cpu_count() or 1])
    arguments = parser.parse_args()
    counts = [None] + sorted(set(arguments.threads) | {1})
    # A SIGTERM (timeout, kill) ends the run through the finally below,
    # which ends the spinning processes too.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    spinners = [multiprocessing.Process(target=_spin, daemon=True) for _ in range(arguments.busy)]
    for spinner in spinners:
        spinner.start()
    try:
        time.sleep(0.5 if spinners else 0.0)
        print(f"{os.cpu_count()} cores, {arguments.busy} busy processes, {arguments.distance}, "
              f"{arguments.segments} segments, median of {arguments.repeats} rounds (ms)")
        print("scene            work (1e6)  rule  " + "  ".join(f"{'default' if c is None else c:>7}" for c in counts)
              + "  default/1")
        for rows, cols, bands in SCENES:
            cube = shaded_cube(rows, cols, bands)
            medians, ratio = rounds(cube, arguments.segments, arguments.distance, counts, arguments.repeats)
            work = rows * cols * bands * tavlin._tavlin.iteration_count
            rule = _options.default_threads(rows, cols, bands)
            print(f"{rows:>4} x {cols:>4} x {bands:>3}  {work / 1e6:>10.1f}  {rule:>4}  "
                  + "  ".join(f"{medians[c] * 1e3:>7.1f}" for c in counts) + f"  {ratio:>9.2f}")
    finally:
        for spinner in spinners:
            spinner.terminate()
        for spinner in spinners:
            spinner.join()


if __name__ == "__main__":
    main()
