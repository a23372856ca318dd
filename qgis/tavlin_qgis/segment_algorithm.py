"""Segment hyperspectral raster: the command's ``tavlin segment`` on one
raster layer, its labels (and, as asked, polygons and features) written
where Processing says and loaded with the input's CRS."""

import dataclasses

from qgis.core import (QgsProcessing, QgsProcessingAlgorithm, QgsProcessingContext, QgsProcessingException,
                       QgsProcessingOutputFile, QgsProcessingOutputNumber, QgsProcessingParameterBoolean,
                       QgsProcessingParameterEnum, QgsProcessingParameterFileDestination,
                       QgsProcessingParameterNumber, QgsProcessingParameterRasterDestination,
                       QgsProcessingParameterRasterLayer, QgsProcessingParameterString,
                       QgsProcessingParameterVectorDestination)

from tavlin import _options
from tavlin._batch import SegmentOptions, segment_file

from . import common
from .progress import Canceled, run_reported

DEFAULT_COUNT = 1000


class SegmentAlgorithm(QgsProcessingAlgorithm):
    def name(self):
        return "segment"

    def displayName(self):  # noqa: N802 (QGIS's names)
        return "Segment hyperspectral raster"

    def group(self):
        return "Superpixels"

    def groupId(self):  # noqa: N802
        return "superpixels"

    def createInstance(self):  # noqa: N802
        return SegmentAlgorithm()

    def shortHelpString(self):  # noqa: N802
        distances = ", ".join(_options.DISTANCES)
        return (
            "Superpixels of a hyperspectral raster: local k-means of the pixels' spectra and positions (SLIC-like), "
            "the same labels, to the bit, as the Python package's tavlin.superpixels, the tavlin command and the "
            "MATLAB/Octave functions on the same values. Values are segmented as stored.\n\n"
            "Input raster: any raster GDAL reads from a file (GeoTIFF, ENVI with its wavelengths and bad bands, "
            "NetCDF/HDF5, ...). Bad bands are always left out; pixels whose every band holds the file's fill "
            "value are outside (label 0).\n"
            "Superpixel count: the count asked for; the count returned is near it.\n"
            f"Spectral distance: {distances} (default {_options.DEFAULTS.distance}).\n"
            "Spatial weight: from 0 (spectra alone) to 1 (compact squares); empty: the distance's own.\n"
            f"Bands: {common.BANDS_HELP}.\n"
            "No-data value: the fill value of every band, in place of the file's (nan allowed).\n"
            "Mask layer: a raster of the input's size, nonzero where the data is (combined with the file's fill "
            "value). Give a no-data value or a mask, not both.\n"
            "Connectivity pass: merges the pieces of a superpixel cut off from it (default "
            f"{'on' if _options.DEFAULTS.connectivity else 'off'}); off, a superpixel may have several parts.\n"
            "Apply the file's scale and offset: segment the scaled values instead of the stored ones.\n"
            f"Engine threads: {common.THREADS_HELP}.\n"
            f"{common.READING_HELP}\n\n"
            "Outputs: the labels (int32 GeoTIFF, 0 = no data, the input's CRS and geotransform); optionally the "
            "superpixels as polygons (a GeoPackage: the layer superpixels with label, pixels, parts, area and "
            "centroid, the table mean_spectra, the table bands) and the features CSV (label, pixels, centroid, "
            "area, box, perimeter, mean of each band) with the region graph beside it (<name>_edges.csv). "
            "Nothing is written unless every output is complete; Cancel leaves no output.")

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterRasterLayer("INPUT", "Input raster"))
        self.addParameter(QgsProcessingParameterNumber(
            "COUNT", "Superpixel count", type=QgsProcessingParameterNumber.Integer, defaultValue=DEFAULT_COUNT,
            minValue=1, maxValue=_options.LARGEST))
        self.addParameter(QgsProcessingParameterEnum(
            "DISTANCE", "Spectral distance", options=list(_options.DISTANCES),
            defaultValue=_options.DISTANCES.index(_options.DEFAULTS.distance)))
        self.addParameter(QgsProcessingParameterNumber(
            "WEIGHT", "Spatial weight (0 to 1; empty: the distance's own)",
            type=QgsProcessingParameterNumber.Double, optional=True, minValue=0.0, maxValue=1.0))
        common.add_bands(self)
        self.addParameter(QgsProcessingParameterString("NODATA", "No-data value (in place of the file's)",
                                                       optional=True))
        self.addParameter(QgsProcessingParameterRasterLayer("MASK", "Mask layer (nonzero inside)", optional=True))
        self.addParameter(QgsProcessingParameterBoolean("CONNECTIVITY", "Connectivity pass",
                                                        defaultValue=_options.DEFAULTS.connectivity))
        self.addParameter(common.advanced(QgsProcessingParameterBoolean(
            "APPLY_SCALE", "Apply the file's scale factor and offset", defaultValue=False)))
        common.add_threads(self)
        common.add_reading_switches(self)
        self.addParameter(QgsProcessingParameterRasterDestination("OUTPUT", "Superpixel labels"))
        self.addParameter(QgsProcessingParameterVectorDestination(
            "POLYGONS", "Superpixel polygons", type=QgsProcessing.TypeVectorPolygon, optional=True,
            createByDefault=False))
        self.addParameter(QgsProcessingParameterFileDestination(
            "FEATURES", "Superpixel features", fileFilter="CSV files (*.csv)", optional=True,
            createByDefault=False))
        self.addOutput(QgsProcessingOutputFile("EDGES", "Region graph (CSV)"))
        self.addOutput(QgsProcessingOutputNumber("COUNT", "Superpixels"))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        source = common.raster_source(self, parameters, "INPUT", context)
        mask = common.raster_source(self, parameters, "MASK", context, optional=True)
        nodata = self._nodata(parameters, context)
        if mask is not None and nodata is not None:
            raise QgsProcessingException("give a no-data value or a mask layer, not both")
        weight = None
        if not common.is_unset(self, parameters, "WEIGHT", context):
            weight = common.checked(_options.check_spatial_weight,
                                    self.parameterAsDouble(parameters, "WEIGHT", context))
        options = SegmentOptions(
            n_segments=common.checked(_options.check_n_segments, self.parameterAsInt(parameters, "COUNT", context)),
            distance=_options.DISTANCES[self.parameterAsEnum(parameters, "DISTANCE", context)],
            spatial_weight=weight, connectivity=self.parameterAsBool(parameters, "CONNECTIVITY", context),
            bands=common.bands(self, parameters, context), nodata=nodata, mask=mask,
            apply_scale=self.parameterAsBool(parameters, "APPLY_SCALE", context),
            threads=common.threads(self, parameters, context),
            reading=common.reading_rules(self, parameters, context))

        finals = {"labels": common.output_path(self.parameterAsOutputLayer(parameters, "OUTPUT", context),
                                               ".tif", "labels")}
        polygons = self._destination(parameters, "POLYGONS", context, vector=True)
        if polygons:
            finals["polygons"] = common.output_path(polygons, ".gpkg", "polygons")
        features = self._destination(parameters, "FEATURES", context)
        if features:
            finals["features"] = common.output_path(features, ".csv", "features")
            finals["edges"] = common.edges_name(finals["features"])
        options = dataclasses.replace(options, polygons="polygons" in finals, features="features" in finals)

        def work(progress):
            with common.package_errors():
                return segment_file(source, options, targets, progress=progress)

        try:
            with common.staged(finals) as targets:
                result = run_reported(feedback, work)
                if result.failed:
                    raise QgsProcessingException("; ".join(f"{' and '.join(kinds)} not written: {message}"
                                                           for kinds, message in result.failed))
                common.commit(targets, finals)
        except Canceled:
            common.forget_outputs(context, finals.values())
            feedback.pushInfo("Canceled: no output was written.")
            return {}
        for warning in result.warnings:
            feedback.pushWarning(warning)
        feedback.pushInfo(f"{source}: {result.count} superpixels ({result.rows} x {result.cols}, {result.bands} "
                          "bands)")
        if "polygons" in finals:
            self._load_spectra(context, finals["polygons"])
        return {"OUTPUT": finals["labels"], "POLYGONS": finals.get("polygons"),
                "FEATURES": finals.get("features"), "EDGES": finals.get("edges"), "COUNT": result.count}

    def _nodata(self, parameters, context):
        text = self.parameterAsString(parameters, "NODATA", context).strip()
        if not text:
            return None
        try:
            value = float(text)
        except ValueError:
            raise QgsProcessingException(f"No-data value: {text!r} is no number (nan allowed)") from None
        return common.checked(_options.check_nodata, value)

    def _destination(self, parameters, name, context, vector=False):
        """An optional destination's path, or None when not asked for."""
        if parameters.get(name) is None:
            return None
        if vector:
            return self.parameterAsOutputLayer(parameters, name, context) or None
        return self.parameterAsFileOutput(parameters, name, context) or None

    @staticmethod
    def _load_spectra(context, path):
        """Where Processing loads the polygons: their layer by name, and the
        mean spectra table beside it."""
        if not context.willLoadLayerOnCompletion(path):
            return
        layers = context.layersToLoadOnCompletion()
        details = layers.pop(path)
        layers[f"{path}|layername=superpixels"] = details
        layers[f"{path}|layername=mean_spectra"] = QgsProcessingContext.LayerDetails(
            "mean spectra", details.project, "POLYGONS")
        context.setLayersToLoadOnCompletion(layers)
