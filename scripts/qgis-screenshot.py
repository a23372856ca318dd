#!/usr/bin/env python3
"""Makes docs/images/qgis-segment-dialog.png: the dialog of the QGIS
plugin's "Segment hyperspectral raster", headless (Qt's offscreen platform),
with a small ENVI scene loaded as the input layer and the bands, polygons
and features filled in as a user would.

    PYTHONPATH=build/python /usr/bin/python3 scripts/qgis-screenshot.py [out.png]

Needs Debian's qgis and python3-qgis, and the package tavlin importable."""

import os
import pathlib
import sys
import tempfile

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
OUT = ROOT / "docs" / "images" / "qgis-segment-dialog.png"
WIDTH, HEIGHT = 1000, 960
RESULTS = "/home/user/results"  # shown in the dialog; nothing is written there


def write_scene(path):
    """An ENVI cube of four fields with wavelengths, in UTM."""
    import rasterio
    from rasterio.transform import from_origin
    rows, cols, bands = 60, 80, 24
    rng = np.random.default_rng(0)
    fields = (np.arange(rows)[:, None] >= rows // 2) * 2 + (np.arange(cols)[None, :] >= cols // 2)
    cube = rng.uniform(500, 5000, (4, bands))[fields] + rng.normal(0, 50, (rows, cols, bands))
    with rasterio.open(path, "w", driver="ENVI", width=cols, height=rows, count=bands, dtype="int16",
                       crs="EPSG:32633", transform=from_origin(500000.0, 4000000.0, 30.0, 30.0)) as dataset:
        dataset.write(np.round(cube).astype(np.int16).transpose(2, 0, 1))
        dataset.update_tags(ns="ENVI", wavelength="{" + ",".join(f"{w:.1f}" for w in np.linspace(400, 2400, bands))
                            + "}", wavelength_units="Nanometers")


def main(out):
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    sys.path += ["/usr/share/qgis/python/plugins", str(ROOT / "qgis")]
    from qgis.core import QgsApplication, QgsProject, QgsRasterLayer
    QgsApplication.setPrefixPath("/usr", True)
    with tempfile.TemporaryDirectory() as folder:
        os.environ["QGIS_CUSTOM_CONFIG_PATH"] = folder  # a profile of its own: the user's is left alone
        application = QgsApplication([], True)
        application.initQgis()
        from processing.core.Processing import Processing
        from processing.gui.AlgorithmDialog import AlgorithmDialog
        Processing.initialize()
        from tavlin_qgis.provider import TavlinProvider
        provider = TavlinProvider()
        QgsApplication.processingRegistry().addProvider(provider)
        if not provider.algorithms():
            sys.exit(f"qgis-screenshot: {provider.longName()}")
        scene = os.path.join(folder, "flightline.img")
        write_scene(scene)
        QgsProject.instance().addMapLayer(QgsRasterLayer(scene, "flightline"))
        dialog = AlgorithmDialog(QgsApplication.processingRegistry().createAlgorithmById("tavlin:segment"))
        dialog.setParameters({"INPUT": scene, "COUNT": 2000, "BANDS": "400nm:2400nm",
                              "POLYGONS": RESULTS + "/flightline_superpixels.gpkg",
                              "FEATURES": RESULTS + "/flightline_features.csv"})
        dialog.setWindowTitle("Segment hyperspectral raster")
        dialog.resize(WIDTH, HEIGHT)
        dialog.show()
        for _ in range(20):
            application.processEvents()
        picture = dialog.grab()
        dialog.close()
        out.parent.mkdir(parents=True, exist_ok=True)
        if not picture.save(str(out), "PNG"):
            sys.exit(f"qgis-screenshot: cannot write {out}")
        QgsProject.instance().clear()
        QgsApplication.processingRegistry().removeProvider(provider)
    print(out)


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else OUT)
