"""What the algorithms share: the reading switches, the band selection and
the threads as parameters, layers as the package's inputs, outputs written
where they go only once complete, and the package's errors as Processing's."""

import contextlib
import os
import shutil
import tempfile

from qgis.core import (QgsProcessingException, QgsProcessingParameterBoolean, QgsProcessingParameterDefinition,
                       QgsProcessingParameterNumber, QgsProcessingParameterString)

from tavlin import _options
from tavlin._batch import _commit
from tavlin._errors import TavlinError
from tavlin._raster_read import SceneError
from tavlin._raster_write import OutputError

from .progress import Canceled

READING_DEFAULTS = _options.ReadingRules()

BANDS_HELP = ("bands by number or wavelength, comma-separated: 1:50, 10,20:30, 400nm:2400nm, 0.4um:1um (bad bands "
              "are always left out); empty: every band")
THREADS_HELP = "engine threads (empty: TAVLIN_NUM_THREADS, else every core)"
READING_HELP = ("Allow VRT: also read GDAL virtual rasters, which can name any file you can read. Allow network: "
                "also read GDAL network names (/vsicurl/, /vsis3/, ...).")


def advanced(parameter):
    parameter.setFlags(parameter.flags() | QgsProcessingParameterDefinition.FlagAdvanced)
    return parameter


def add_bands(algorithm):
    algorithm.addParameter(QgsProcessingParameterString("BANDS", "Bands (number or wavelength ranges)",
                                                        optional=True))


def add_threads(algorithm):
    algorithm.addParameter(advanced(QgsProcessingParameterNumber(
        "THREADS", "Engine threads", type=QgsProcessingParameterNumber.Integer, optional=True, minValue=1)))


def add_reading_switches(algorithm):
    algorithm.addParameter(advanced(QgsProcessingParameterBoolean(
        "ALLOW_VRT", "Allow VRT (GDAL virtual rasters)", defaultValue=READING_DEFAULTS.allow_vrt)))
    algorithm.addParameter(advanced(QgsProcessingParameterBoolean(
        "ALLOW_NETWORK", "Allow network names (/vsicurl/, /vsis3/, ...)",
        defaultValue=READING_DEFAULTS.allow_network)))


def is_unset(algorithm, parameters, name, context):
    return algorithm.parameterAsString(parameters, name, context).strip() == ""


def bands(algorithm, parameters, context):
    text = algorithm.parameterAsString(parameters, "BANDS", context).strip()
    return text or None


def threads(algorithm, parameters, context):
    if is_unset(algorithm, parameters, "THREADS", context):
        return None
    return checked(_options.check_threads, algorithm.parameterAsInt(parameters, "THREADS", context))


def reading_rules(algorithm, parameters, context):
    return _options.ReadingRules(allow_vrt=algorithm.parameterAsBool(parameters, "ALLOW_VRT", context),
                                 allow_network=algorithm.parameterAsBool(parameters, "ALLOW_NETWORK", context))


def raster_source(algorithm, parameters, name, context, optional=False):
    """The file (or GDAL name) of a raster layer parameter, as the package
    reads it; None for an optional one not given."""
    layer = algorithm.parameterAsRasterLayer(parameters, name, context)
    if layer is None:
        if optional and is_unset(algorithm, parameters, name, context):
            return None
        raise QgsProcessingException(f"{name}: no raster layer ({algorithm.parameterAsString(parameters, name, context)})")
    if layer.providerType() != "gdal":
        raise QgsProcessingException(f"{layer.name()}: a {layer.providerType()} layer; TAVLIN reads the rasters "
                                     "GDAL reads from files")
    return layer.source()


def checked(check, value):
    """value through an option's check of tavlin._options, its message as
    Processing's error."""
    try:
        return check(value)
    except (TypeError, ValueError) as error:
        raise QgsProcessingException(str(error)) from None


def output_path(path, extension, what):
    """A destination as a file of the one format the package writes."""
    if not path.lower().endswith(extension):
        raise QgsProcessingException(f"{path}: {what} are written as {extension} files only; choose a name ending "
                                     f"in {extension}")
    return os.path.abspath(path)


def edges_name(features_path):
    """The region graph beside a features CSV: <stem>_edges.csv (<x>_features.csv gives <x>_edges.csv, as the
    command names them)."""
    root = features_path[:-len(".csv")]
    stem = root[:-len("_features")] if root.endswith("_features") else root
    return stem + "_edges.csv"


@contextlib.contextmanager
def staged(finals):
    """Paths to write {kind: final path}'s outputs at: in a partial folder
    beside each final name, removed on leaving with whatever is left in it.
    commit() moves them to their final names."""
    partials = {}
    try:
        targets = {}
        for kind, final in finals.items():
            folder = os.path.dirname(final)
            if folder not in partials:
                try:
                    os.makedirs(folder, exist_ok=True)
                    partials[folder] = tempfile.mkdtemp(prefix=".tavlin-partial-", dir=folder)
                except OSError as error:
                    raise QgsProcessingException(f"{folder}: cannot write in the folder "
                                                 f"({error.strerror or error}); choose another") from None
            targets[kind] = os.path.join(partials[folder], os.path.basename(final))
        yield targets
    finally:
        for partial in partials.values():
            shutil.rmtree(partial, ignore_errors=True)


def commit(targets, finals):
    """The outputs moved to their final names, all of them or none (those
    there before are replaced)."""
    try:
        _commit(targets, finals, overwrite=True)
    except SceneError as error:
        raise QgsProcessingException(str(error)) from None


@contextlib.contextmanager
def package_errors():
    """The package's errors (a scene that cannot be read, an output that
    cannot be written, an option or array it refuses) as
    QgsProcessingException with the package's message."""
    try:
        yield
    except Canceled:
        raise
    except (SceneError, OutputError, TavlinError) as error:
        raise QgsProcessingException(str(error)) from None
    except MemoryError as error:
        raise QgsProcessingException(f"not enough memory ({error}); choose fewer bands") from None


def forget_outputs(context, paths):
    """Takes the outputs of a canceled run off the layers Processing loads
    when the algorithm ends: none was written."""
    layers = context.layersToLoadOnCompletion()
    kept = {uri: details for uri, details in layers.items()
            if not any(uri == path or uri.startswith(path + "|") for path in paths if path)}
    if len(kept) != len(layers):
        context.setLayersToLoadOnCompletion(kept)


def read_labelled(source, labels_source, selection, rules, progress):
    """The scene of a raster (its bands as selected) and the labels of a
    one-band raster of its size, read by the package's readers."""
    from tavlin._raster_read import read_scene, scene_info
    info = scene_info(source, None, rules)
    labels_info = scene_info(labels_source, None, rules)
    if labels_info.bands != 1:
        raise SceneError(f"{labels_source}: a labels raster has one band, not {labels_info.bands}")
    if (labels_info.rows, labels_info.cols) != (info.rows, info.cols):
        raise SceneError(f"{labels_source}: the labels are {labels_info.rows} x {labels_info.cols}, the scene "
                         f"{info.rows} x {info.cols}; give the labels of this raster")
    scene = read_scene(source, bands=selection, info=info, progress=progress)
    labels = read_scene(labels_source, info=labels_info).cube[:, :, 0]
    return scene, labels


def labelled_parameters(algorithm):
    from qgis.core import QgsProcessingParameterRasterLayer
    algorithm.addParameter(QgsProcessingParameterRasterLayer("INPUT", "Input raster"))
    algorithm.addParameter(QgsProcessingParameterRasterLayer("LABELS", "Superpixel labels"))
    add_bands(algorithm)


LABELLED_HELP = ("Input raster: the raster the labels segment (any raster GDAL reads from a file; bad bands left "
                 "out).\nSuperpixel labels: a one-band raster of the input's size, 0 outside, as Segment "
                 "hyperspectral raster writes it.\nBands: " + BANDS_HELP + ".\n")
