"""Superpixel features: the features CSV and region graph of a labels
raster over a raster, as ``tavlin segment --features`` writes them."""

from qgis.core import (QgsProcessingAlgorithm, QgsProcessingException, QgsProcessingOutputFile,
                       QgsProcessingParameterFileDestination)

from tavlin._features import features
from tavlin._progress import report, scene_costs
from tavlin._raster_write import write_features

from . import common
from .progress import Canceled, run_reported


class FeaturesAlgorithm(QgsProcessingAlgorithm):
    def name(self):
        return "features"

    def displayName(self):  # noqa: N802 (QGIS's names)
        return "Superpixel features"

    def group(self):
        return "Superpixels"

    def groupId(self):  # noqa: N802
        return "superpixels"

    def createInstance(self):  # noqa: N802
        return FeaturesAlgorithm()

    def shortHelpString(self):  # noqa: N802
        return ("The features of every superpixel of a labels raster over a raster, and the region graph, as CSV "
                "files, the bits of tavlin.features.\n\n" + common.LABELLED_HELP +
                f"Engine threads: {common.THREADS_HELP}.\n{common.READING_HELP}\n\n"
                "Outputs: the features (a row a label from 1 to the largest: pixels, centroid as row/col and in map "
                "coordinates, area, box, perimeter in pixel sides, mean of each band) and the region graph (a row "
                "a pair of neighbouring superpixels and the pixel sides they share), by default <name>_edges.csv "
                "beside the features. Cancel leaves no output.")

    def initAlgorithm(self, config=None):  # noqa: N802
        common.labelled_parameters(self)
        common.add_threads(self)
        common.add_reading_switches(self)
        self.addParameter(QgsProcessingParameterFileDestination("OUTPUT", "Superpixel features",
                                                                fileFilter="CSV files (*.csv)"))
        self.addParameter(QgsProcessingParameterFileDestination(
            "EDGES", "Region graph (empty: <name>_edges.csv beside the features)", fileFilter="CSV files (*.csv)",
            optional=True, createByDefault=False))
        self.addOutput(QgsProcessingOutputFile("EDGES", "Region graph"))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        source = common.raster_source(self, parameters, "INPUT", context)
        labels_source = common.raster_source(self, parameters, "LABELS", context)
        selection = common.bands(self, parameters, context)
        rules = common.reading_rules(self, parameters, context)
        threads = common.threads(self, parameters, context)
        path = common.output_path(self.parameterAsFileOutput(parameters, "OUTPUT", context), ".csv",
                                  "features")
        edges = None
        if parameters.get("EDGES") is not None:
            edges = self.parameterAsFileOutput(parameters, "EDGES", context) or None
        finals = {"features": path,
                  "edges": common.output_path(edges, ".csv", "edges") if edges else common.edges_name(path)}

        def work(progress):
            with common.package_errors():
                scene, labels = common.read_labelled(source, labels_source, selection, rules, progress)
                costs = scene_costs(*scene.cube.shape, scene.cube.itemsize, max(int(labels.max(initial=0)), 1),
                                    connectivity=False, features=True)
                progress.expect({stage: costs[stage] for stage in ("reading", "features", "features.csv")})
                report(progress, "features", 0, 1)
                try:
                    feats = features(scene.cube, labels, threads=threads)
                except ValueError as error:
                    raise QgsProcessingException(f"{labels_source}: {error}") from None
                write_features(targets, labels, feats, scene, progress)
                return feats.count

        try:
            with common.staged(finals) as targets:
                count = run_reported(feedback, work)
                common.commit(targets, finals)
        except Canceled:
            common.forget_outputs(context, finals.values())
            feedback.pushInfo("Canceled: no output was written.")
            return {}
        feedback.pushInfo(f"{labels_source}: features of {count} labels")
        return {"OUTPUT": finals["features"], "EDGES": finals["edges"]}
