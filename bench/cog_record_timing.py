"""What the cloud-optimised labels and the record cost ``tavlin segment``:
the command with ``--no-cog`` against its default (a COG and the record,
whose hashes are taken over the values read and every output), turns
taken in fresh processes, labels only and with ``--polygons --features
--quicklook``, on synthetic int16 GeoTIFFs of irregular fields (610 x 340 x
103 and 2000 x 2000 x 48 by default); then, in-process, the labels' writer
plain and as a COG and the SHA-256 of each cube. Each figure is the fastest
of the rounds: the machine is shared. Run with the Python the package was
built for, e.g.

    PYTHONPATH=build/python /usr/bin/python3 bench/cog_record_timing.py
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from command_outputs_timing import field_scene, write_geotiff  # noqa: E402


def command(scene, out, count, extra):
    arguments = [sys.executable, "-m", "tavlin", "segment", scene, "-n", str(count), "--out", out, "--overwrite",
                 "-q", *extra]
    start = time.perf_counter()
    subprocess.run(arguments, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def fastest(function, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scenes", default="610x340x103:2000,2000x2000x48:20000",
                        help="ROWSxCOLSxBANDS:COUNT, comma-separated")
    parser.add_argument("--rounds", type=int, default=3)
    arguments = parser.parse_args()
    from tavlin import _provenance, _raster_write
    from tavlin._raster_read import scene_info
    with tempfile.TemporaryDirectory() as folder:
        for text in arguments.scenes.split(","):
            shape, count = text.split(":")
            rows, cols, bands = (int(n) for n in shape.split("x"))
            cube, wavelengths = field_scene(rows, cols, bands)
            scene = os.path.join(folder, f"scene_{rows}x{cols}.tif")
            write_geotiff(scene, cube, wavelengths)
            for outputs in ([], ["--polygons", "--features", "--quicklook"]):
                times = {"--no-cog": [], "default": []}
                for turn in range(arguments.rounds):
                    order = ["--no-cog", "default"] if turn % 2 == 0 else ["default", "--no-cog"]
                    for kind in order:
                        extra = outputs + (["--no-cog"] if kind == "--no-cog" else [])
                        times[kind].append(command(scene, os.path.join(folder, kind.strip("-")), count, extra))
                plain, cog = min(times["--no-cog"]), min(times["default"])
                print(f"{rows} x {cols} x {bands}, -n {count} {' '.join(outputs) or '(labels only)'}: "
                      f"--no-cog {plain:.3f} s, COG and record {cog:.3f} s ({cog / plain:.2f} x)")
            labels, _ = _raster_write_labels(os.path.join(folder, "default", f"scene_{rows}x{cols}_labels.tif"))
            info = scene_info(scene)
            target = os.path.join(folder, "labels.tif")
            plain = fastest(lambda: _raster_write.write_labels(target, labels, info), arguments.rounds + 2)
            cog = fastest(lambda: _raster_write.write_labels(target, labels, info, cog=True), arguments.rounds + 2)
            print(f"  labels' writer: plain {plain:.3f} s, COG {cog:.3f} s ({os.path.getsize(target)} bytes)")
            digest = fastest(lambda: _provenance.digest(cube), arguments.rounds + 2)
            print(f"  SHA-256 of the {cube.nbytes / 1e6:.0f} MB cube: {digest:.3f} s "
                  f"({cube.nbytes / digest / 1e9:.2f} GB/s)")


def _raster_write_labels(path):
    from osgeo import gdal
    dataset = gdal.Open(path)
    return dataset.GetRasterBand(1).ReadAsArray(), dataset


if __name__ == "__main__":
    main()
