"""Times ``tavlin segment`` with labels only against the same command with
``--polygons --features --quicklook``, side by side in one run, on a
synthetic int16 GeoTIFF of irregular fields (1600 x 1600 x 99 by default),
and gives each output's own time.

The scene: a few hundred fields, each the Voronoi cell of a random seed
under a smooth warp of the plane (so their borders curve), each with its own
smooth spectrum, a brightness gradient across it and noise; a fill border
outside a turned swath. The commands run in fresh processes, turns taken
(labels only first in one round, all outputs first in the next), and each
figure is the fastest of the rounds (with the median of each round's
ratio beside it): the machine is shared. The outputs'
times come from an in-process run of the same writers on the same labels.
Run with the Python the package was built for, e.g.

    PYTHONPATH=build/python /usr/bin/python3 bench/command_outputs_timing.py
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

FILL = -9999


def field_scene(rows, cols, bands, fields=400, seed=0):
    """rows x cols x bands int16 (reflectance x 10000) of irregular fields,
    FILL outside a turned swath."""
    rng = np.random.default_rng(seed)
    r, c = np.mgrid[0:rows, 0:cols].astype(np.float32)
    # A smooth warp, so that the cells' borders are curves, not lines.
    warp_r = r + 0.04 * rows * np.sin(c / cols * 7.0 + 1.3) * np.cos(r / rows * 5.0)
    warp_c = c + 0.04 * cols * np.sin(r / rows * 6.0 + 0.4) * np.cos(c / cols * 4.0)
    centres = rng.uniform(0, 1, size=(fields, 2)).astype(np.float32) * np.array([rows, cols], np.float32)
    owner = np.zeros((rows, cols), np.int32)
    best = np.full((rows, cols), np.inf, np.float32)
    for k, (cr, cc) in enumerate(centres):
        d = (warp_r - cr) ** 2 + (warp_c - cc) ** 2
        closer = d < best
        best[closer] = d[closer]
        owner[closer] = k
    wavelengths = np.linspace(400.0, 2500.0, bands)
    # Smooth spectra: a few Gaussian bumps on a slope each.
    spectra = np.empty((fields, bands), np.float32)
    for k in range(fields):
        centre = rng.uniform(400, 2500, 3)
        width = rng.uniform(100, 600, 3)
        height = rng.uniform(0.1, 0.4, 3)
        spectra[k] = 0.1 + rng.uniform(0, 0.2) * wavelengths / 2500 + (
            height[:, None] * np.exp(-((wavelengths[None, :] - centre[:, None]) / width[:, None]) ** 2)).sum(0)
    gradient = 0.8 + 0.4 * (c / cols)
    cube = np.empty((rows, cols, bands), np.int16)
    for row0 in range(0, rows, 200):
        row1 = min(rows, row0 + 200)
        strip = spectra[owner[row0:row1]] * gradient[row0:row1, :, None]
        strip += rng.normal(0.0, 0.01, size=strip.shape).astype(np.float32)
        cube[row0:row1] = np.round(strip * 10000).astype(np.int16)
    u = (r - rows / 2) * np.cos(0.3) + (c - cols / 2) * np.sin(0.3)
    v = -(r - rows / 2) * np.sin(0.3) + (c - cols / 2) * np.cos(0.3)
    cube[~((np.abs(u) < rows * 0.45) & (np.abs(v) < cols * 0.45))] = FILL
    return cube, wavelengths


def write_geotiff(path, cube, wavelengths):
    """A pixel-interleaved, tiled GeoTIFF in UTM with the fill value set."""
    from osgeo import gdal, osr
    rows, cols, bands = cube.shape
    driver = gdal.GetDriverByName("GTiff")
    dataset = driver.Create(path, cols, rows, bands, gdal.GDT_Int16,
                            ["TILED=YES", "INTERLEAVE=PIXEL", "BLOCKXSIZE=256", "BLOCKYSIZE=256"])
    dataset.SetGeoTransform((500000.0, 5.0, 0.0, 4000000.0, 0.0, -5.0))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    dataset.SetProjection(srs.ExportToWkt())
    for b in range(bands):
        band = dataset.GetRasterBand(b + 1)
        band.SetNoDataValue(FILL)
        band.SetDescription(f"{wavelengths[b]:.1f} nm")
        band.WriteArray(cube[:, :, b])
    dataset.FlushCache()
    dataset = None


def command(scene, out, count, outputs, threads):
    arguments = [sys.executable, "-m", "tavlin", "segment", scene, "-n", str(count), "--out", out, "--overwrite"]
    if threads:
        arguments += ["--threads", str(threads)]
    arguments += ["--polygons", "--features", "--quicklook"] if outputs else []
    start = time.perf_counter()
    subprocess.run(arguments, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def stages(scene_path, out, count, threads):
    """Each stage of the command in this process, timed alone, then the
    outputs after the labels side by side as the command writes them."""
    from tavlin import _raster_write as writers
    from tavlin._features import features
    from tavlin._raster_read import read_scene
    from tavlin._superpixels import superpixels
    times = {}
    start = time.perf_counter()
    scene = read_scene(scene_path)
    times["read"] = time.perf_counter() - start
    start = time.perf_counter()
    labels = superpixels(scene.cube, count, nodata=scene.nodata, mask=scene.mask, threads=threads)
    times["segment"] = time.perf_counter() - start
    targets = {kind: os.path.join(out, "stage" + suffix) for kind, suffix in writers.SUFFIXES.items()}
    start = time.perf_counter()
    writers.write_labels(targets["labels"], labels, scene.info)
    times["labels GeoTIFF"] = time.perf_counter() - start
    start = time.perf_counter()
    feats = features(scene.cube, labels, threads=threads)
    times["features (engine)"] = time.perf_counter() - start
    jobs = [(("polygons",), writers.write_polygons, (targets["polygons"], labels, feats, scene)),
            (("features", "edges"), writers.write_features, (targets, labels, feats, scene)),
            (("quicklook",), writers.write_quicklook, (targets["quicklook"], scene.cube, labels, scene.wavelengths))]
    names = ["polygons GeoPackage", "features + edges CSV", "quick-look PNG"]
    for name, (_, function, arguments) in zip(names, jobs):
        start = time.perf_counter()
        function(*arguments)
        times[name] = time.perf_counter() - start
    start = time.perf_counter()
    with writers.SideBySide() as side:
        # As the command: the quick look and the polygonisation first, the
        # others once the features are known.
        side.submit(jobs[2][0], jobs[2][1], *jobs[2][2])
        parts = side.start(writers.polygon_parts, labels, scene.info.transform)
        feats = features(scene.cube, labels, threads=threads)
        side.submit(("polygons",), writers.write_polygons, targets["polygons"], labels, feats, scene, None, parts)
        side.submit(*jobs[1][:2], *jobs[1][2])
    times["features, then the three side by side"] = time.perf_counter() - start
    assert not side.failed, side.failed
    return times, int(labels.max())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--shape", type=int, nargs=3, default=[1600, 1600, 99], metavar=("ROWS", "COLS", "BANDS"))
    parser.add_argument("-n", "--count", type=int, default=20000)
    parser.add_argument("--threads", type=int, default=None, help="engine threads (default: the command's own)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--folder", default=None, help="where the scene and outputs go (default: a temporary one)")
    args = parser.parse_args()
    rows, cols, bands = args.shape
    folder = args.folder or tempfile.mkdtemp(prefix="tavlin_outputs_")
    os.makedirs(folder, exist_ok=True)
    scene = os.path.join(folder, f"fields_{rows}x{cols}x{bands}.tif")
    if not os.path.exists(scene):
        cube, wavelengths = field_scene(rows, cols, bands)
        write_geotiff(scene, cube, wavelengths)
        del cube
    print(f"scene {rows} x {cols} x {bands} int16 GeoTIFF of irregular fields ({scene}), -n {args.count}, "
          f"load average {os.getloadavg()[0]:.1f}")
    best = {False: float("inf"), True: float("inf")}
    ratios = []
    for round_ in range(args.rounds):
        seconds = {}
        for outputs in ((False, True) if round_ % 2 == 0 else (True, False)):
            seconds[outputs] = command(scene, os.path.join(folder, "out"), args.count, outputs, args.threads)
            best[outputs] = min(best[outputs], seconds[outputs])
        ratios.append(seconds[True] / seconds[False])
        print(f"  round {round_ + 1}: labels only {seconds[False]:.2f} s, all outputs {seconds[True]:.2f} s "
              f"({ratios[-1]:.2f}x)")
    print(f"tavlin segment, labels only:                          {best[False]:6.2f} s (fastest of {args.rounds})")
    print(f"tavlin segment --polygons --features --quicklook:     {best[True]:6.2f} s "
          f"({best[True] / best[False]:.2f}x; median of the rounds' ratios {float(np.median(ratios)):.2f}x)")
    stage_folder = os.path.join(folder, "stages")
    os.makedirs(stage_folder, exist_ok=True)
    times, count = stages(scene, stage_folder, args.count, args.threads)
    print(f"stages in one process ({count} superpixels):")
    for name, seconds in times.items():
        print(f"  {name:28s} {seconds:6.2f} s")
    if args.folder is None:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
