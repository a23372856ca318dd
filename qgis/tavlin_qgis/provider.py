"""The Processing provider "TAVLIN" (id tavlin). Its algorithms need the
package tavlin; where it is missing the provider stays in the toolbox, empty,
its name saying why."""

from qgis.core import QgsProcessingProvider

from .package import missing_message


class TavlinProvider(QgsProcessingProvider):
    def __init__(self):
        super().__init__()
        self._missing = None

    def id(self):
        return "tavlin"

    def name(self):
        return "TAVLIN"

    def longName(self):  # noqa: N802 (QGIS's name)
        if self._missing:
            return "TAVLIN (not available: the Python package tavlin is missing)"
        from tavlin import __version__
        return f"TAVLIN {__version__} (hyperspectral superpixels)"

    def versionInfo(self):  # noqa: N802
        if self._missing:
            return None
        from tavlin import __version__
        return __version__

    def loadAlgorithms(self):  # noqa: N802
        self._missing = missing_message()
        if self._missing is not None:
            return
        from .features_algorithm import FeaturesAlgorithm
        from .hierarchy_algorithm import HierarchyAlgorithm
        from .segment_algorithm import SegmentAlgorithm
        for algorithm in (SegmentAlgorithm(), FeaturesAlgorithm(), HierarchyAlgorithm()):
            self.addAlgorithm(algorithm)

    # The package writes GeoTIFF rasters and GeoPackage vectors only.
    def supportedOutputRasterLayerExtensions(self):  # noqa: N802
        return ["tif"]

    def defaultRasterFileExtension(self):  # noqa: N802
        return "tif"

    def supportedOutputVectorLayerExtensions(self):  # noqa: N802
        return ["gpkg"]

    def defaultVectorFileExtension(self, has_geometry=True):  # noqa: N802
        return "gpkg"
