"""The tavlin command's main path called many times in one process: the
resident size after each thousand calls, and the growth from call 2000 to
call 8000 (which should stay within 1 MB). Run with the package on
PYTHONPATH (e.g. PYTHONPATH=build/python python3 bench/command_memory_growth.py)."""

import argparse
import gc
import os
import sys
import tempfile

import numpy as np


def resident_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS in /proc/self/status")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--calls", type=int, default=8000)
    arguments = parser.parse_args()
    import rasterio
    from rasterio.transform import from_origin
    from tavlin import _cli
    folder = tempfile.mkdtemp(prefix="tavlin-growth-")
    scene = os.path.join(folder, "scene.tif")
    rng = np.random.default_rng(0)
    with rasterio.Env(GDAL_PAM_ENABLED="NO"):
        with rasterio.open(scene, "w", driver="GTiff", width=12, height=12, count=3, dtype="int16",
                           crs="EPSG:32633", transform=from_origin(0.0, 1200.0, 100.0, 100.0)) as dataset:
            dataset.write(rng.integers(0, 10000, size=(3, 12, 12), dtype=np.int16))
    command = ["segment", scene, "-n", "4", "--out", os.path.join(folder, "out"), "--overwrite"]
    sizes = {}
    with open(os.devnull, "w") as quiet:
        stdout, stderr = sys.stdout, os.dup(2)
        sys.stdout = quiet
        os.dup2(quiet.fileno(), 2)
        try:
            for call in range(1, arguments.calls + 1):
                assert _cli.main(command) == 0
                if call % 1000 == 0:
                    gc.collect()
                    sizes[call] = resident_kib()
        finally:
            sys.stdout = stdout
            os.dup2(stderr, 2)
    for call, size in sizes.items():
        print(f"call {call:5d}: {size} KiB resident")
    if 2000 in sizes and arguments.calls in sizes and arguments.calls > 2000:
        growth = sizes[arguments.calls] - sizes[2000]
        print(f"growth from call 2000 to {arguments.calls}: {growth} KiB "
              f"({growth * 1024 / (arguments.calls - 2000):.0f} bytes a call)")


if __name__ == "__main__":
    main()
