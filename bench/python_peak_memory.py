"""Peak resident memory of one tavlin.superpixels call above its input.

Writes the cube to a scratch .npy file, then in a fresh Python loads it,
reads the resident set, starts the peak afresh (Linux's clear_refs; else
getrusage's ru_maxrss, which also holds the load's own peak), makes one call
and reads the peak: the growth is what the call held at its busiest, the
cube itself not counted (tracemalloc sees none of the engine's memory).
Run with the Python the package was built for, e.g.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_peak_memory.py
"""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

CHILD = r"""
import re, resource, sys
import numpy as np
import tavlin
cube = np.load(sys.argv[1])
if sys.argv[4] == "fortran":
    cube = np.asfortranarray(cube)
def status(field):
    return int(re.search(field + r":\s*(\d+)", open("/proc/self/status").read()).group(1))
tavlin.superpixels(cube[:8, :8], 2, distance=sys.argv[3])  # the module's own start-up
before = status("VmRSS")
try:
    # Linux: start the peak (VmHWM) afresh from the resident set now.
    open("/proc/self/clear_refs", "w").write("5")
    peak = lambda: status("VmHWM")
except OSError:
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    peak = lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
tavlin.superpixels(cube, int(sys.argv[2]), distance=sys.argv[3])
print(before, peak())
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--shape", type=int, nargs=3, default=[610, 340, 103], metavar=("ROWS", "COLS", "BANDS"))
    parser.add_argument("--segments", type=int, default=1000)
    parser.add_argument("--dtype", default="uint16")
    parser.add_argument("--order", default="c", choices=["c", "fortran"])
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    cube = rng.integers(0, 60000, size=args.shape).astype(args.dtype)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "cube.npy")
        np.save(path, cube)
        print(f"cube {args.shape[0]} x {args.shape[1]} x {args.shape[2]} {args.dtype} ({args.order} order), "
              f"{cube.nbytes / 2**20:.1f} MB; peak resident growth over one call:")
        for distance in ["euclidean", "sam", "sid", "sidtan"]:
            out = subprocess.run([sys.executable, "-c", CHILD, path, str(args.segments), distance, args.order],
                                 check=True, capture_output=True, text=True, env=os.environ).stdout.split()
            before, after = int(out[0]), int(out[1])
            growth = (after - before) * 1024
            print(f"  {distance:10s} {growth / 2**20:8.1f} MB = {growth / cube.nbytes:5.2f} x the cube")


if __name__ == "__main__":
    main()
