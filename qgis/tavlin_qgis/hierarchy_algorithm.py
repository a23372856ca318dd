"""Superpixel hierarchy: the levels of adjacent superpixels merged by
spectral similarity down to each count, a band per level, as ``tavlin
segment --levels`` writes them."""

from qgis.core import (QgsProcessingAlgorithm, QgsProcessingException, QgsProcessingParameterEnum,
                       QgsProcessingParameterRasterDestination, QgsProcessingParameterString)

from tavlin import _options
from tavlin._levels_write import write_levels
from tavlin._progress import scene_costs

from . import common
from .progress import Canceled, run_reported


def parse_counts(text):
    """The levels' counts, comma-separated, as the command's --levels takes
    them, through the package's check."""
    try:
        values = [int(part) for part in text.split(",")]
    except ValueError:
        raise QgsProcessingException(f"Level counts: {text!r} is no list of whole numbers (e.g. 2000,500,100)") \
            from None
    return common.checked(_options.check_counts, values)


class HierarchyAlgorithm(QgsProcessingAlgorithm):
    def name(self):
        return "hierarchy"

    def displayName(self):  # noqa: N802 (QGIS's names)
        return "Superpixel hierarchy"

    def group(self):
        return "Superpixels"

    def groupId(self):  # noqa: N802
        return "superpixels"

    def createInstance(self):  # noqa: N802
        return HierarchyAlgorithm()

    def shortHelpString(self):  # noqa: N802
        return ("Nested levels of a segmentation, the bits of tavlin.hierarchy: adjacent superpixels merged by "
                "spectral similarity (Ward-like: the cheapest merge first, small regions first) down to each "
                "count; each level's regions are unions of the level below.\n\n" + common.LABELLED_HELP +
                "Level counts: comma-separated, strictly decreasing (e.g. 2000,500,100); a count at or above the "
                "superpixels there are takes the superpixels themselves.\n"
                f"Spectral distance: of the regions' mean spectra (default {_options.DEFAULTS.distance}).\n"
                f"Engine threads: {common.THREADS_HELP}.\n{common.READING_HELP}\n\n"
                "Output: an int32 GeoTIFF with a band per level (0 = no data), the input's CRS and geotransform. "
                "Cancel leaves no output.")

    def initAlgorithm(self, config=None):  # noqa: N802
        common.labelled_parameters(self)
        self.addParameter(QgsProcessingParameterString("COUNTS", "Level counts (strictly decreasing)",
                                                       defaultValue="500,100,20"))
        self.addParameter(QgsProcessingParameterEnum(
            "DISTANCE", "Spectral distance", options=list(_options.DISTANCES),
            defaultValue=_options.DISTANCES.index(_options.DEFAULTS.distance)))
        common.add_threads(self)
        common.add_reading_switches(self)
        self.addParameter(QgsProcessingParameterRasterDestination("OUTPUT", "Hierarchy levels"))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        source = common.raster_source(self, parameters, "INPUT", context)
        labels_source = common.raster_source(self, parameters, "LABELS", context)
        counts = parse_counts(self.parameterAsString(parameters, "COUNTS", context))
        distance = _options.DISTANCES[self.parameterAsEnum(parameters, "DISTANCE", context)]
        selection = common.bands(self, parameters, context)
        rules = common.reading_rules(self, parameters, context)
        threads = common.threads(self, parameters, context)
        finals = {"levels": common.output_path(self.parameterAsOutputLayer(parameters, "OUTPUT", context),
                                               ".tif", "levels")}
        def work(progress):
            with common.package_errors():
                scene, labels = common.read_labelled(source, labels_source, selection, rules, progress)
                costs = scene_costs(*scene.cube.shape, scene.cube.itemsize, 1, connectivity=False, levels=True)
                progress.expect({stage: costs[stage] for stage in ("reading", "levels")})
                try:
                    return write_levels(targets["levels"], scene.cube, labels, counts, scene.info, distance,
                                        threads, progress)
                except ValueError as error:
                    raise QgsProcessingException(f"{labels_source}: {error}") from None

        try:
            with common.staged(finals) as targets:
                found = run_reported(feedback, work)
                common.commit(targets, finals)
        except Canceled:
            common.forget_outputs(context, finals.values())
            feedback.pushInfo("Canceled: no output was written.")
            return {}
        feedback.pushInfo("regions of each level: " + ", ".join(str(n) for n in found))
        return {"OUTPUT": finals["levels"]}
