"""Times the QGIS plugin's Cancel: how long Segment hyperspectral raster,
run as the dialog runs it (a task on QGIS's task manager thread), takes to
end once canceled in each of the package's stages, on a synthetic int16
GeoTIFF of irregular fields (1600 x 1600 x 99 by default, the scene of
command_outputs_timing.py), with polygons and features asked for. Also
gives the run's time without a Cancel, and checks that a canceled run
leaves no output. Headless; run with the Python the package was built for:

    QT_QPA_PLATFORM=offscreen PYTHONPATH=build/python /usr/bin/python3 bench/qgis_cancel_latency.py
"""

import argparse
import os
import pathlib
import re
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "bench"), str(ROOT / "qgis"), "/usr/share/qgis/python/plugins"]

STAGES = ["reading", "clustering", "connectivity", "labels", "features", "polygons", "spectra", "features.csv"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, nargs=3, default=(1600, 1600, 99), metavar=("ROWS", "COLS", "BANDS"))
    parser.add_argument("--count", type=int, default=20000)
    arguments = parser.parse_args()
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    from command_outputs_timing import field_scene, write_geotiff
    from qgis.core import QgsApplication, QgsProcessingAlgRunnerTask, QgsProcessingContext, QgsProcessingFeedback
    from tavlin._progress import stage_text

    with tempfile.TemporaryDirectory() as folder:
        os.environ["QGIS_CUSTOM_CONFIG_PATH"] = folder
        QgsApplication.setPrefixPath("/usr", True)
        application = QgsApplication([], False)
        application.initQgis()
        from processing.core.Processing import Processing
        Processing.initialize()
        from tavlin_qgis.provider import TavlinProvider
        provider = TavlinProvider()
        QgsApplication.processingRegistry().addProvider(provider)
        scene = os.path.join(folder, "scene.tif")
        rows, cols, bands = arguments.size
        cube, wavelengths = field_scene(rows, cols, bands)
        write_geotiff(scene, cube, wavelengths)
        del cube

        class Feedback(QgsProcessingFeedback):
            def __init__(self, stage):
                super().__init__()
                self.prefix = re.split(r"[,\d]", stage_text(stage, 0, 1))[0].strip() if stage else None
                self.canceled_at = None

            def setProgressText(self, text):  # noqa: N802
                if self.prefix and self.canceled_at is None and text.startswith(self.prefix):
                    self.canceled_at = time.monotonic()
                    self.cancel()
                super().setProgressText(text)

        def run(stage, out):
            feedback = Feedback(stage)
            algorithm = QgsApplication.processingRegistry().createAlgorithmById("tavlin:segment")
            context = QgsProcessingContext()
            parameters = {"INPUT": scene, "COUNT": arguments.count, "OUTPUT": os.path.join(out, "labels.tif"),
                          "POLYGONS": os.path.join(out, "p.gpkg"), "FEATURES": os.path.join(out, "f.csv")}
            task = QgsProcessingAlgRunnerTask(algorithm, parameters, context, feedback)
            ended = []
            task.executed.connect(lambda ok, results: ended.append(time.monotonic()))
            start = time.monotonic()
            QgsApplication.taskManager().addTask(task)
            while not ended:
                QgsApplication.processEvents()
                time.sleep(0.002)
            return start, ended[0], feedback.canceled_at

        start, end, _ = run(None, os.path.join(folder, "whole"))
        print(f"{rows} x {cols} x {bands}, -n {arguments.count}: the whole run {end - start:.2f} s")
        print(f"{'canceled in':<14} {'after (s)':>10} {'to end (s)':>11}  left")
        for stage in STAGES:
            out = os.path.join(folder, stage)
            start, end, canceled = run(stage, out)
            if canceled is None:
                print(f"{stage:<14} {'(stage not reached before the end)':>22}")
                continue
            left = sorted(os.listdir(out)) if os.path.isdir(out) else []
            print(f"{stage:<14} {canceled - start:>10.2f} {end - canceled:>11.2f}  {left or 'nothing'}")
        QgsApplication.processingRegistry().removeProvider(provider)


if __name__ == "__main__":
    main()
