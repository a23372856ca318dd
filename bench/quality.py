"""Quality of the segmentation at the front ends' defaults: delivered count,
achievable accuracy, undersegmentation error, boundary recall (1 and 2 px)
and compactness, for every kind and K in 100, 300, 1000.

Scenes: the shared scenes with their truth maps (../shared/data beside the
project, or TAVLIN_DATA_DIR; left out when absent) and the synthetic scene
of tavlin_synthetic_scene.m (six classes, mixed edges, shading and jitter),
ported here (its hash streams exactly; its values within a few ulps of the
M file's, numpy's exp and linspace being not Octave's), at three noise
levels (the M file's noise times 1, 4 and 12).

With scikit-image installed (python3-skimage), its ``slic`` is run as a
black box through its public function on the same cube scaled as the
engine scales it, tuned over its compactness (the best of each measure over
the grid of compactness values), as a reference the defaults should reach.

    PYTHONPATH=build/python /usr/bin/python3 bench/quality.py
    PYTHONPATH=build/python /usr/bin/python3 bench/quality.py --markdown docs/quality-table.md

Each row: the scene, the kind (or "skimage"), K, the delivered count and
its deviation from K, and the measures. --spatial-weight fixes a weight for
every kind (the weight the defaults would be compared with).
"""

import argparse
import os
import pathlib
import sys
import time

import numpy as np

import tavlin

COUNTS = (100, 300, 1000)
NOISE_LEVELS = (1.0, 4.0, 12.0)
SKIMAGE_COMPACTNESS = (0.01, 0.03, 0.1, 0.3, 1.0, 3.0, 10.0, 30.0)


# ---- the synthetic scene (tavlin_synthetic_scene.m, in numpy) -------------

def _mul_mod32(h, k):
    return np.mod(np.mod(np.floor(h / 65536) * k, 2.0**32) * 65536 + np.mod(h, 65536) * k, 2.0**32)


def _hash_uniform(count, stream):
    h = np.mod(np.arange(count, dtype=np.float64) + stream * 2654435769.0, 2.0**32)
    h = np.bitwise_xor(h.astype(np.uint64), np.floor(h / 2**16).astype(np.uint64)).astype(np.float64)
    h = _mul_mod32(h, 2246822507.0)
    h = np.bitwise_xor(h.astype(np.uint64), np.floor(h / 2**13).astype(np.uint64)).astype(np.float64)
    h = _mul_mod32(h, 3266489909.0)
    h = np.bitwise_xor(h.astype(np.uint64), np.floor(h / 2**16).astype(np.uint64)).astype(np.float64)
    return (h + 0.5) / 2.0**32


def _class_spectra(w):
    def bump(centre, width):
        return np.exp(-((w - centre) / width) ** 2)

    def rise(centre, width):
        return 1 / (1 + np.exp(-(w - centre) / width))

    leaf_water = 1 - 0.45 * bump(1.45, 0.07) - 0.60 * bump(1.95, 0.08) - 0.25 * bump(2.5, 0.2)
    soil = (0.10 + 0.26 * (1 - np.exp(-(w - 0.4) / 0.55))) * (1 - 0.12 * bump(2.2, 0.05) - 0.15 * bump(1.92, 0.06))
    vegetation = (0.035 + 0.06 * bump(0.55, 0.04) + 0.45 * rise(0.715, 0.018) * (1 - 0.22 * (w - 0.75))) * leaf_water
    water = 0.02 + 0.07 * np.exp(-(w - 0.4) / 0.18)
    concrete = 0.24 + 0.06 * rise(0.5, 0.08) - 0.03 * (w - 0.4) - 0.02 * bump(2.3, 0.08)
    dry_grass = (0.07 + 0.30 * rise(0.68, 0.09)) * (1 - 0.25 * bump(2.1, 0.07) - 0.2 * bump(1.93, 0.07))
    red_roof = 0.05 + 0.32 * rise(0.60, 0.02) * (1 - 0.15 * (w - 0.6)) + 0.04 * bump(0.45, 0.05)
    return np.stack([soil, vegetation, water, concrete, dry_grass, red_roof])


def synthetic_scene(rows=120, cols=160, bands=64, noise=1.0):
    """(cube, truth) of tavlin_synthetic_scene(rows, cols, bands), its noise
    term times `noise` (1: the M file's scene)."""
    w = np.linspace(0.4, 2.5, bands)
    spectra = _class_spectra(w)
    c, r = np.meshgrid(np.arange(1, cols + 1), np.arange(1, rows + 1))
    u, v = r / rows, c / cols
    truth = np.ones((rows, cols), np.int32)
    truth[((u - 0.36) / 0.27) ** 2 + ((v - 0.30) / 0.25) ** 2 + 0.12 * np.sin(9 * v) * np.cos(7 * u) < 1] = 2
    truth[np.abs(u - (0.72 + 0.09 * np.sin(2 * np.pi * v * 1.3))) < 0.075] = 3
    along = (v - 0.78) * np.cos(0.35) + (u - 0.24) * np.sin(0.35)
    across = -(v - 0.78) * np.sin(0.35) + (u - 0.24) * np.cos(0.35)
    truth[(np.abs(along) < 0.13) & (np.abs(across) < 0.11)] = 4
    truth[((u - 0.80) / 0.14) ** 2 + ((v - 0.86) / 0.10) ** 2 < 1] = 5
    truth[np.abs(u - 0.12) + np.abs(v - 0.52) < 0.08] = 6
    # Abundances: the class indicators box-blurred over 5 x 5, edges replicated.
    abundance = np.empty((rows, cols, spectra.shape[0]))
    for k in range(spectra.shape[0]):
        padded = np.pad((truth == k + 1).astype(np.float64), 2, mode="edge")
        blurred = np.zeros((rows, cols))
        for dr in range(5):
            for dc in range(5):
                blurred += padded[dr:dr + rows, dc:dc + cols]
        abundance[:, :, k] = blurred / 25
    pixels = abundance @ spectra
    shading = 1 + 0.35 * np.sin(2 * np.pi * (u / 0.45 + 0.1)) * np.cos(2 * np.pi * (v / 0.55 - 0.2)) + 0.20 * (v - 0.5)
    shadow = np.abs((u - 0.5) - 0.8 * (v - 0.45)) < 0.12
    shading[shadow] *= 0.5
    # The M file's streams run in its column-major pixel order.
    jitter = 1 + 0.25 * (2 * _hash_uniform(rows * cols, 1) - 1)
    pixels = pixels * (shading * jitter.reshape(cols, rows).T)[:, :, None]
    count = rows * cols * bands
    gauss = np.sqrt(-2 * np.log(_hash_uniform(count, 2))) * np.cos(2 * np.pi * _hash_uniform(count, 3))
    gauss = gauss.reshape(bands, cols, rows).transpose(2, 1, 0)
    pixels = pixels + noise * (2e-3 + 0.01 * pixels) * gauss
    return np.maximum(pixels, 1e-3), truth


# ---- the scenes -------------------------------------------------------------

def shared_scenes():
    folder = pathlib.Path(os.environ.get("TAVLIN_DATA_DIR", pathlib.Path(__file__).resolve().parents[2] / "shared"
                                         / "data"))
    found = []
    try:
        from scipy.io import loadmat
    except ImportError:
        return found
    if (folder / "SalinasA_corrected.mat").exists() and (folder / "SalinasA_gt.mat").exists():
        found.append(("SalinasA", loadmat(folder / "SalinasA_corrected.mat")["salinasA_corrected"],
                      loadmat(folder / "SalinasA_gt.mat")["salinasA_gt"]))
    if (folder / "Indian_part.mat").exists():
        data = loadmat(folder / "Indian_part.mat")
        found.append(("Indian_part", data["X"], data["grd"]))
    return found


def all_scenes(synthetic_shape):
    scenes = shared_scenes()
    for noise in NOISE_LEVELS:
        cube, truth = synthetic_scene(*synthetic_shape, noise=noise)
        scenes.append((f"synthetic x{noise:g}", cube, truth))
    return scenes


# ---- the measures -----------------------------------------------------------

def measures(labels, truth):
    return dict(count=int(labels.max()),
                asa=tavlin.achievable_accuracy(labels, truth, background=0),
                ue=tavlin.undersegmentation_error(labels, truth),
                br1=tavlin.boundary_recall(labels, truth, 1),
                br2=tavlin.boundary_recall(labels, truth, 2),
                co=tavlin.compactness(labels))


def skimage_best(cube, truth, k):
    """scikit-image's slic over its compactness grid: each measure's best,
    the count of the setting with the best accuracy; None without it."""
    try:
        from skimage.segmentation import slic
    except ImportError:
        return None
    scaled = np.asarray(cube, np.float64)
    scaled = scaled / np.max(np.abs(scaled))
    rows = [measures(slic(scaled, n_segments=k, compactness=c, channel_axis=-1, start_label=1,
                          enforce_connectivity=True), truth) for c in SKIMAGE_COMPACTNESS]
    best = max(rows, key=lambda row: row["asa"])
    return dict(count=best["count"], asa=best["asa"], ue=min(r["ue"] for r in rows), br1=max(r["br1"] for r in rows),
                br2=max(r["br2"] for r in rows), co=max(r["co"] for r in rows))


HEADER = ("| scene | method | K | count | dev % | ASA | UE | BR 1 px | BR 2 px | CO |\n"
          "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")


def row_text(scene, method, k, m):
    deviation = 100.0 * (m["count"] - k) / k
    return (f"| {scene} | {method} | {k} | {m['count']} | {deviation:+.1f} | {m['asa']:.4f} | {m['ue']:.4f} | "
            f"{m['br1']:.4f} | {m['br2']:.4f} | {m['co']:.4f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--markdown", help="also write the table to this file")
    parser.add_argument("--spatial-weight", type=float, default=None, help="one weight for every kind")
    parser.add_argument("--counts", type=int, nargs="+", default=list(COUNTS))
    parser.add_argument("--kinds", nargs="+", default=list(tavlin.DISTANCES))
    parser.add_argument("--synthetic", type=int, nargs=3, default=(120, 160, 64), metavar=("ROWS", "COLS", "BANDS"))
    parser.add_argument("--no-skimage", action="store_true", help="leave scikit-image's slic out")
    args = parser.parse_args()

    lines = [HEADER]
    print(HEADER)
    worst = 0.0
    start = time.perf_counter()
    for scene, cube, truth in all_scenes(tuple(args.synthetic)):
        for k in args.counts:
            for kind in args.kinds:
                labels = tavlin.superpixels(cube, k, distance=kind, spatial_weight=args.spatial_weight)
                m = measures(labels, truth)
                worst = max(worst, abs(m["count"] - k) / k)
                lines.append(row_text(scene, kind, k, m))
                print(lines[-1], flush=True)
            best = None if args.no_skimage else skimage_best(cube, truth, k)
            if best is not None:
                lines.append(row_text(scene, "skimage (tuned)", k, best))
                print(lines[-1], flush=True)
    summary = f"Largest deviation of the delivered count from K: {100 * worst:.1f} %."
    print(summary)
    print(f"({time.perf_counter() - start:.0f} s)", file=sys.stderr)
    if args.markdown:
        pathlib.Path(args.markdown).write_text("\n".join(lines) + "\n\n" + summary + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
