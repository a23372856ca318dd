"""Thread scaling of tavlin.superpixels per kind and superpixel count, and how
far each call is from the machine's floors.

Every call segments one synthetic int16 cube (610 x 340 x 103 by default, in
numpy's C order, read in place), with the spatial weight given explicitly so
that the work per call does not follow a default. Each build runs in a
resident worker process of its own (PYTHONPATH set to its package directory);
for every kind and count the calls at every thread count, and of every build,
take turns within a round, the order reversed from round to round, so that a
shared machine's ups and downs fall on all of them alike. Gives per case the
median of the rounds, the speed-up over the first thread count (1 unless
--threads says otherwise) of the same build in the same rounds, and the
ratio to the floor:

  compute floor  (pixel, seed) pairs x bands x the floating-point operations
                 of one band of a pair, on the busier of the add and the
                 multiply pipes (OPS below, counted from the kernels and the
                 engine's log: additions and subtractions, multiplications;
                 divisions, compares, bit operations and the per-pair work
                 not counted), at --adds and --muls vectors of --lanes
                 doubles a cycle and --ghz, over min(threads, --cores);
  memory floor   the cube's bytes read per call (one read an iteration and
                 one for the pixels' hoisted values for every kind but
                 Euclidean) at min(threads x --bandwidth-one, --bandwidth-all);
  of_floor       the median call over the larger of the two.

The pairs are the seeds' windows (2S x 2S, clipped to the image) over the
final seeds, times the ten iterations: an estimate, since the seeds move.
Every band of every pair is counted, so where early stops skip bands (the
Euclidean limits, the divergences' stop) the floor is above what the call
must do, and of_floor can fall below 1.
The default peaks are those measured on this project's machine (a Zen 3
EPYC at 3.2 GHz, AVX2, 1.85 adds and 1.85 multiplies of 4 doubles a cycle;
read bandwidth 14.6 GB/s on one thread, 52.7 GB/s on 15).

--load N starts N busy processes (a spinning Python loop each, at normal
priority) before the first round and ends them after the last, to see how
the team behaves on a machine whose cores are all taken.

    PYTHONPATH=build/python /usr/bin/python3 bench/thread_scaling.py
    /usr/bin/python3 bench/thread_scaling.py --builds ../base/build/python build/python --load 30

With several builds the last column compares each build with the first one
at the same threads (its median over the first build's), and the labels of
every build are checked to agree.
"""

import argparse
import json
import math
import os
import statistics
import subprocess
import sys

KINDS = ["euclidean", "sam", "sid", "sidtan"]

# Floating-point additions (subtractions included) and multiplications per
# band of one (pixel, seed) pair.
#   euclidean  d = p - c; s += d * d
#   sam        s += p * c
#   sid        q = a / c; log q (the engine's log on its path for normal
#              numbers: 34 additions, 19 multiplications, the polynomial of
#              8 coefficients included); t = log q * (a - c); s += t
#   sidtan     sid, and the dot product of sam for the tangent
OPS = {
    "euclidean": (2, 1),
    "sam": (1, 1),
    "sid": (36, 20),
    "sidtan": (37, 21),
}

WEIGHTS = {"euclidean": 0.3, "sam": 0.3, "sid": 0.3, "sidtan": 0.3}

WORKER = r'''
import json, sys, time
import numpy as np
import tavlin

rows, cols, bands = (int(a) for a in sys.argv[1:4])
rng = np.random.default_rng(0)
blocks = 8
spectra = rng.uniform(0.2, 1.0, size=(blocks * blocks, bands))
r = np.arange(rows)[:, None] * blocks // rows
c = np.arange(cols)[None, :] * blocks // cols
values = spectra[r * blocks + c] * (0.5 + 0.5 * np.linspace(0.0, 1.0, cols)[None, :, None])
values = values + rng.normal(0.0, 0.02, size=(rows, cols, bands))
cube = np.ascontiguousarray(np.round(values / np.abs(values).max() * 30000).astype(np.int16))
print("ready", flush=True)
for line in sys.stdin:
    kind, threads, count, weight = line.split()
    start = time.perf_counter()
    labels, info = tavlin.superpixels(cube, int(count), distance=kind, threads=int(threads),
                                      spatial_weight=float(weight), return_info=True)
    elapsed = time.perf_counter() - start
    seeds = info.seeds[~np.isnan(info.seeds[:, 0])]
    print(json.dumps([elapsed, int(labels.max()), int(labels.astype(np.int64).sum()), seeds.tolist()]),
          flush=True)
'''

BUSY = "while True:\n    pass\n"


def start_worker(build, shape):
    env = dict(os.environ, PYTHONPATH=build)
    worker = subprocess.Popen([sys.executable, "-c", WORKER, *map(str, shape)], env=env,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if worker.stdout.readline().strip() != "ready":
        raise SystemExit(f"the worker of {build} did not start")
    return worker


def timed_call(worker, kind, threads, count):
    worker.stdin.write(f"{kind} {threads} {count} {WEIGHTS[kind]!r}\n")
    worker.stdin.flush()
    elapsed, largest, total, seeds = json.loads(worker.stdout.readline())
    return elapsed, (largest, total), seeds


def grid_step(pixels, count):
    return int(math.sqrt(pixels / count) + 0.5)


def window_pairs(seeds, rows, cols, step):
    """(pixel, seed) pairs of one iteration: each seed's window from the
    truncation of its position - S to that of + S, clipped to the image."""
    pairs = 0
    for y, x in seeds:
        x_lo, x_hi = max(0, min(cols, int(x - step))), max(0, min(cols, int(x + step)))
        y_lo, y_hi = max(0, min(rows, int(y - step))), max(0, min(rows, int(y + step)))
        pairs += max(0, x_hi - x_lo) * max(0, y_hi - y_lo)
    return pairs


def floors(args, kind, threads, pairs):
    rows, cols, bands = args.shape
    adds, muls = OPS[kind]
    busy = max(adds / args.adds, muls / args.muls)
    cycles = 10 * pairs * bands * busy / args.lanes
    compute = cycles / (args.ghz * 1e9) / min(threads, args.cores)
    reads = 10 if kind == "euclidean" else 11
    cube_bytes = rows * cols * bands * 2
    bandwidth = min(threads * args.bandwidth_one, args.bandwidth_all) * 1e9
    memory = reads * cube_bytes / bandwidth
    return compute, memory


def start_load(count):
    return [subprocess.Popen([sys.executable, "-c", BUSY], stdin=subprocess.DEVNULL) for _ in range(count)]


def end_load(load):
    for process in load:
        process.terminate()
    for process in load:
        process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--builds", nargs="+", default=[os.environ.get("PYTHONPATH", "build/python")],
                        help="package directories, one worker each (default: PYTHONPATH)")
    parser.add_argument("--kinds", nargs="+", default=KINDS, choices=KINDS)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8, 15])
    parser.add_argument("--counts", type=int, nargs="+", default=[100, 1000, 20000], help="superpixel counts K")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--shape", type=int, nargs=3, default=[610, 340, 103], metavar=("ROWS", "COLS", "BANDS"))
    parser.add_argument("--load", type=int, default=0, help="busy processes started beside the calls")
    parser.add_argument("--ghz", type=float, default=3.2)
    parser.add_argument("--adds", type=float, default=1.85, help="vector additions a cycle")
    parser.add_argument("--muls", type=float, default=1.85, help="vector multiplications a cycle")
    parser.add_argument("--lanes", type=int, default=4, help="doubles a vector")
    parser.add_argument("--cores", type=int, default=os.cpu_count())
    parser.add_argument("--bandwidth-one", type=float, default=14.6, help="read GB/s of one thread")
    parser.add_argument("--bandwidth-all", type=float, default=52.7, help="read GB/s of all threads")
    args = parser.parse_args()
    rows, cols, bands = args.shape
    workers = [start_worker(build, args.shape) for build in args.builds]
    load = start_load(args.load)
    try:
        print(f"cube {rows} x {cols} x {bands} int16, load {os.getloadavg()[0]:.1f} "
              f"({args.load} busy processes started), {args.rounds} rounds", flush=True)
        columns = "kind       K      build threads  median_ms  fastest  speed_up  floor_ms  of_floor"
        print(columns + ("  vs_first" if len(workers) > 1 else ""), flush=True)
        for kind in args.kinds:
            for count in args.counts:
                run_case(args, workers, kind, count)
        print(f"load {os.getloadavg()[0]:.1f}", flush=True)
    finally:
        end_load(load)
        for worker in workers:
            worker.stdin.close()
            worker.wait()


def run_case(args, workers, kind, count):
    rows, cols, bands = args.shape
    calls = [(w, t) for w in range(len(workers)) for t in args.threads]
    times = {call: [] for call in calls}
    labels = {}
    seeds = None
    for round_number in range(args.rounds):
        for call in (calls if round_number % 2 == 0 else list(reversed(calls))):
            elapsed, labels[call], seeds = timed_call(workers[call[0]], kind, call[1], count)
            times[call].append(elapsed)
    agree = len(set(labels.values())) == 1
    pairs = window_pairs(seeds, rows, cols, grid_step(rows * cols, count))
    for w, t in calls:
        median = statistics.median(times[(w, t)])
        one = statistics.median(times[(w, args.threads[0])])
        compute, memory = floors(args, kind, t, pairs)
        floor = max(compute, memory)
        line = (f"{kind:10s} {count:6d} {w:5d} {t:7d} {median * 1e3:10.1f} {min(times[(w, t)]) * 1e3:8.1f} "
                f"{one / median:10.2f} {floor * 1e3:9.1f} {median / floor:9.2f}")
        if len(workers) > 1:
            line += f" {statistics.median(times[(0, t)]) / median:9.2f}"
        print(line, flush=True)
    print(f"{kind:10s} {count:6d} seeds compared per pixel {pairs / (rows * cols):.2f}, "
          f"labels of every call agree: {agree}", flush=True)


if __name__ == "__main__":
    main()
