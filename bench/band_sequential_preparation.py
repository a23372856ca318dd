"""Times the preparation of a band-sequential cube: the seconds from the call
of tavlin.superpixels to its first progress report (the scan, the no-data
pixels, the copy into the engine's pixel order and the first iteration), on
the int16 scene of command_outputs_timing.py read band by band (its bands
rows * cols values apart, as GDAL reads a GeoTIFF), against the same values
with their bands side by side. Run with the Python the package was built for:

    PYTHONPATH=build/python /usr/bin/python3 bench/band_sequential_preparation.py
"""

import argparse
import pathlib
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))


def first_report(cube, count, nodata, threads):
    import tavlin

    start = time.monotonic()
    first = []

    def progress(done, total):
        if not first:
            first.append(time.monotonic())
        raise KeyboardInterrupt  # the first report is all this measures

    try:
        tavlin.superpixels(cube, count, nodata=nodata, threads=threads, progress=progress)
    except KeyboardInterrupt:
        pass
    return first[0] - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, nargs=3, default=(1600, 1600, 99), metavar=("ROWS", "COLS", "BANDS"))
    parser.add_argument("--count", type=int, default=20000)
    parser.add_argument("--threads", type=int, default=None)
    parser.add_argument("--repeats", type=int, default=3)
    arguments = parser.parse_args()
    from command_outputs_timing import FILL, field_scene

    rows, cols, bands = arguments.size
    interleaved, _ = field_scene(rows, cols, bands)
    sequential = np.ascontiguousarray(interleaved.transpose(2, 0, 1)).transpose(1, 2, 0)
    for name, cube in (("bands side by side", interleaved), ("band-sequential", sequential)):
        times = [first_report(cube, arguments.count, FILL, arguments.threads) for _ in range(arguments.repeats)]
        print(f"{rows} x {cols} x {bands} int16, {name:<18}: first report after "
              f"{min(times):.3f} s (best of {len(times)}; all {', '.join(f'{t:.3f}' for t in times)})")


if __name__ == "__main__":
    main()
