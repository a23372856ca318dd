#!/usr/bin/env python3
"""How far the seeds of real and synthetic scenes move, for the drift cap of
the tiled segmentation: for each scene, kind and grid step, every tile of a
grid of cores is clustered in its window (core and the halo of the cap) at
several caps, and the share of tiles whose drift check fails is printed with
the halo each cap gives.

    PYTHONPATH=build/python python3 bench/tile_drift.py [tiles per side]

The sample scenes (../shared/data beside the project) are used when present,
each also as a 3 x 3 mosaic of mirrored copies, so that the windows of its
tiles are smaller than the scene; the synthetic scenes always.
"""

import pathlib
import sys
import time

import numpy as np

from tavlin import _tavlin

DATA = pathlib.Path(__file__).resolve().parents[2] / "shared" / "data"


def mirrored_mosaic(cube):
    row = np.concatenate([cube, cube[:, ::-1], cube], axis=1)
    return np.ascontiguousarray(np.concatenate([row, row[::-1], row], axis=0))


def scenes():
    rng = np.random.default_rng(7)
    found = []
    for name, variable in (("SalinasA_corrected.mat", "salinasA_corrected"), ("Indian_part.mat", "X")):
        path = DATA / name
        if path.exists():
            import scipy.io
            cube = scipy.io.loadmat(path)[variable]
            found.append((name.split(".")[0] + " 3x3 mosaic", mirrored_mosaic(cube)))
    rows, cols, bands = 300, 300, 8
    spectra = rng.uniform(0.2, 1.0, (16 * 16, bands))
    r = np.arange(rows)[:, None] * 16 // rows
    c = np.arange(cols)[None, :] * 16 // cols
    shading = 0.5 + 0.5 * np.linspace(0, 1, cols)[None, :, None]
    blocks = spectra[r * 16 + c] * shading
    found.append(("blocks + noise 0.02", blocks + rng.normal(0, 0.02, blocks.shape)))
    found.append(("blocks + noise 0.005", blocks + rng.normal(0, 0.005, blocks.shape)))
    found.append(("uniform noise", rng.uniform(0.1, 1.0, (rows, cols, bands))))
    return found


def main():
    per_side = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    for name, cube in scenes():
        rows, cols, bands = cube.shape
        largest = float(np.abs(cube.astype(np.float64)).max())
        for kind in (1, 3):
            for step in (3, 5, 8):
                count = rows * cols // (step * step)
                plan = _tavlin._scene_plan(rows, cols, bands, count, kind, None, True, True, largest, rows * cols)
                S = plan["grid_step"]
                row_cuts = np.linspace(0, rows, per_side + 1).astype(int)
                col_cuts = np.linspace(0, cols, per_side + 1).astype(int)
                line = []
                start = time.perf_counter()
                for factor in (0.5, 1, 2, 4):
                    cap = max(1, int(factor * S))
                    halo = _tavlin._halo(S, cap)
                    failed, drifts, smaller = 0, [], 0
                    for r0, r1 in zip(row_cuts[:-1], row_cuts[1:]):
                        for c0, c1 in zip(col_cuts[:-1], col_cuts[1:]):
                            w0, w1 = max(0, r0 - halo), min(rows, r1 + halo)
                            v0, v1 = max(0, c0 - halo), min(cols, c1 + halo)
                            smaller += (w1 - w0) * (v1 - v0) < rows * cols
                            out = _tavlin._segment_window(cube[w0:w1, v0:v1], w0, v0, rows, cols, r0, r1, c0, c1,
                                                          plan, None, cap, 4)
                            failed += not out["drift_ok"]
                            drifts.append(out["largest_drift"])
                    tiles = per_side * per_side
                    line.append(f"D={cap:>2} ({factor:g}S) halo {halo:>4} fails {failed:>2}/{tiles}"
                                f" (windows < scene {smaller:>2}) drift <= {max(drifts):5.2f}")
                print(f"{name:<28} kind {kind} S={S}: " + "; ".join(line) +
                      f"  [{time.perf_counter() - start:.1f} s]", flush=True)


if __name__ == "__main__":
    main()
