"""Times tavlin.superpixels of two builds of the package on the same cube.

Each build runs in a resident worker process of its own (PYTHONPATH set to
the build's package directory), both on the same integer cube in C order;
the workers take turns call by call, the order alternating from round to
round, so that a shared machine's ups and downs fall on both alike. Gives
each build's median call and their ratio per kind, and whether the two
builds' last labels agree (their largest label and their sum). For the
state before a change, build the old commit in a worktree of its own, e.g.

    git worktree add ../tavlin-before 618fc0b
    cmake -S ../tavlin-before -B ../tavlin-before/build -DCMAKE_BUILD_TYPE=Release
    cmake --build ../tavlin-before/build -j
    /usr/bin/python3 bench/python_compare_builds.py ../tavlin-before/build/python build/python

(the labels of 'sam' and 'sidtan' differ from builds before the engine's own
acos and tan, which changed their bits on purpose).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

WORKER = r'''
import json, sys, time
import numpy as np
import tavlin
sys.path.insert(0, sys.argv[1])
from python_timing import shaded_cube

rows, cols, bands = (int(a) for a in sys.argv[2:5])
data = np.ascontiguousarray(np.round(shaded_cube(rows, cols, bands) * 8000).astype(sys.argv[5]))
print("ready", flush=True)
for line in sys.stdin:
    kind, threads, count = line.split()
    start = time.perf_counter()
    out = tavlin.superpixels(data, int(count), distance=kind, threads=(None if threads == "0" else int(threads)))
    elapsed = time.perf_counter() - start
    labels = out[0] if isinstance(out, tuple) else out
    print(json.dumps([elapsed, int(labels.max()), float(labels.astype(np.float64).sum())]), flush=True)
'''


def start_worker(build, shape, dtype):
    env = dict(os.environ, PYTHONPATH=build)
    bench = os.path.dirname(os.path.abspath(__file__))
    worker = subprocess.Popen([sys.executable, "-c", WORKER, bench, *shape, dtype], env=env,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if worker.stdout.readline().strip() != "ready":
        raise SystemExit(f"the worker of {build} did not start")
    return worker


def timed_call(worker, kind, threads, count):
    worker.stdin.write(f"{kind} {threads} {count}\n")
    worker.stdin.flush()
    elapsed, largest, total = json.loads(worker.stdout.readline())
    return elapsed, (largest, total)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("before", help="package directory of the first build (A)")
    parser.add_argument("after", help="package directory of the second build (B)")
    parser.add_argument("--kinds", nargs="+", default=["euclidean", "sam", "sid", "sidtan"])
    parser.add_argument("--threads", type=int, default=0, help="threads of every call (0: the default)")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--shape", default="610,340,103", help="rows,cols,bands")
    parser.add_argument("--dtype", default="int16")
    args = parser.parse_args()
    shape = args.shape.split(",")
    workers = [start_worker(build, shape, args.dtype) for build in (args.before, args.after)]
    print(f"cube {args.shape} {args.dtype}, K = {args.count}, threads {args.threads or 'default'}, "
          f"load {os.getloadavg()[0]:.1f}", flush=True)
    for kind in args.kinds:
        times = ([], [])
        labels = [None, None]
        for round_number in range(args.rounds):
            for i in ((0, 1) if round_number % 2 == 0 else (1, 0)):
                elapsed, labels[i] = timed_call(workers[i], kind, args.threads, args.count)
                times[i].append(elapsed)
        a, b = statistics.median(times[0]), statistics.median(times[1])
        print(f"{kind:10s} A {a * 1e3:8.1f} ms  B {b * 1e3:8.1f} ms  A/B {a / b:5.2f}  "
              f"label sums agree {labels[0] == labels[1]}", flush=True)
    print(f"load {os.getloadavg()[0]:.1f}")
    for worker in workers:
        worker.stdin.close()
        worker.wait()


if __name__ == "__main__":
    main()
