"""Times tavlin.features and the quality measures against the segmentation.

Segments a synthetic cube (by default 610 x 340 x 103, the size of the Pavia
University scene) into 1000 superpixels with the default 'sam' distance,
then times the features of its labels in several layouts and dtypes and the
three measures against the cube's block map as truth; the calls take turns
and the fastest of each is reported. Run with the Python the package was
built for, e.g.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_features_timing.py
"""

import argparse

import numpy as np

import tavlin
from python_timing import paired_rounds, shaded_cube


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--shape", type=int, nargs=3, default=[610, 340, 103], metavar=("ROWS", "COLS", "BANDS"))
    parser.add_argument("--segments", type=int, default=1000)
    parser.add_argument("--threads", type=int, default=None)
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()

    rows, cols, _ = args.shape
    cube = np.ascontiguousarray(shaded_cube(*args.shape))
    planar = np.asfortranarray(cube)
    single = cube.astype(np.float32)
    truth = (np.arange(rows)[:, None] * 8 // rows) * 8 + np.arange(cols)[None, :] * 8 // cols + 1
    labels = tavlin.superpixels(cube, args.segments, threads=args.threads)
    steps = [
        (f"segmentation (n_segments {args.segments}, sam)",
         lambda: tavlin.superpixels(cube, args.segments, threads=args.threads)),
        ("features, float64 C order", lambda: tavlin.features(cube, labels, threads=args.threads)),
        ("features, float64 C order, std", lambda: tavlin.features(cube, labels, std=True, threads=args.threads)),
        ("features, float64 Fortran order", lambda: tavlin.features(planar, labels, threads=args.threads)),
        ("features, float32 C order", lambda: tavlin.features(single, labels, threads=args.threads)),
        ("undersegmentation_error", lambda: tavlin.undersegmentation_error(labels, truth)),
        ("boundary_recall", lambda: tavlin.boundary_recall(labels, truth)),
        ("compactness", lambda: tavlin.compactness(labels)),
    ]
    times, _, _ = paired_rounds([call for _, call in steps], args.repeats)
    print(f"cube {rows} x {cols} x {args.shape[2]}, threads {args.threads or 'default'}, "
          f"fastest of {args.repeats}, taking turns")
    print(f"{'step':42s} {'seconds':>8s} {'of segmentation':>16s}")
    for (name, _), seconds in zip(steps, times):
        print(f"{name:42s} {seconds:8.3f} {seconds / times[0]:16.3f}")


if __name__ == "__main__":
    main()
