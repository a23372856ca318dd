"""The QGIS plugin (qgis/tavlin_qgis), headless: its algorithms run through
Processing on small rasters written here and give the package's bits, keep
the georeferencing, stop on Cancel leaving nothing, and say the package's
errors; one runs through qgis_process with the plugin installed from its zip
into a fresh profile. Skipped where QGIS's Python bindings (Debian's
python3-qgis) are absent."""

import csv
import os
import pathlib
import re
import shutil
import subprocess
import sys
import threading
import zipfile

import numpy as np
import pytest

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
qgis_core = pytest.importorskip("qgis.core", reason="QGIS's Python bindings (python3-qgis) are not installed")

import command_scenes as scenes  # noqa: E402
import tavlin  # noqa: E402
from conftest import PROJECT_ROOT  # noqa: E402
from tavlin._raster_read import SceneError, scene_info, select_bands  # noqa: E402

PROCESSING_PLUGINS = "/usr/share/qgis/python/plugins"  # Debian's, where Processing itself lives
if not (PROJECT_ROOT / "qgis" / "tavlin_qgis").is_dir():
    pytest.skip("the QGIS plugin's folder is not beside the tests", allow_module_level=True)


@pytest.fixture(scope="module")
def qgis(tmp_path_factory):
    """QgsApplication without a GUI on a profile of its own, Processing
    initialised and the provider registered from the source folder."""
    os.environ["QGIS_CUSTOM_CONFIG_PATH"] = str(tmp_path_factory.mktemp("qgis-profile"))
    for folder in (PROCESSING_PLUGINS, str(PROJECT_ROOT / "qgis")):
        if folder not in sys.path:
            sys.path.append(folder)
    qgis_core.QgsApplication.setPrefixPath("/usr", True)
    application = qgis_core.QgsApplication([], False)
    application.initQgis()
    from processing.core.Processing import Processing
    Processing.initialize()
    from tavlin_qgis.provider import TavlinProvider
    provider = TavlinProvider()
    assert qgis_core.QgsApplication.processingRegistry().addProvider(provider)
    import processing
    yield processing
    qgis_core.QgsApplication.processingRegistry().removeProvider(provider)


class Feedback(qgis_core.QgsProcessingFeedback):
    """Records the progress, the stage lines and the errors; cancels as the
    stage line starting with ``cancel_at`` comes."""

    def __init__(self, cancel_at=None):
        super().__init__()
        self.cancel_at = cancel_at
        self.texts = []
        self.errors = []
        self.percents = []
        self.threads = set()  # those the feedback is told from
        self.progressChanged.connect(self.percents.append)

    def setProgressText(self, text):  # noqa: N802 (QGIS's name)
        self.threads.add(threading.current_thread())
        self.texts.append(text)
        if self.cancel_at is not None and text.startswith(self.cancel_at):
            self.cancel()
        super().setProgressText(text)

    def reportError(self, error, fatalError=False):  # noqa: N802
        self.errors.append(error)
        super().reportError(error, fatalError)


def run(processing, name, parameters, feedback=None):
    feedback = feedback if feedback is not None else Feedback()
    return processing.run(f"tavlin:{name}", parameters, feedback=feedback), feedback


def failure(processing, name, parameters):
    """The message an algorithm fails with."""
    with pytest.raises(qgis_core.QgsProcessingException) as raised:
        processing.run(f"tavlin:{name}", parameters, feedback=Feedback())
    return str(raised.value)


@pytest.fixture(scope="module")
def envi(tmp_path_factory):
    """An ENVI cube with wavelengths, two bad bands and a fill border."""
    path = tmp_path_factory.mktemp("envi") / "scene.img"
    cube = scenes.write_envi(str(path))
    keep = [b for b in range(cube.shape[2]) if b + 1 not in scenes.ENVI_BAD]
    return path, cube, keep


@pytest.fixture(scope="module")
def geotiff(tmp_path_factory):
    """A GeoTIFF with a CRS on a rotated geotransform."""
    path = tmp_path_factory.mktemp("geotiff") / "scene.tif"
    cube = scenes.write_geotiff(str(path))
    return path, cube, list(range(cube.shape[2]))


def georeferencing(path):
    _, profile = scenes.read_labels(str(path))
    return profile["crs"], profile["transform"]


def csv_rows(path):
    with open(path, newline="") as handle:
        return list(csv.reader(handle))


@pytest.mark.parametrize("scene", ["envi", "geotiff"])
def test_segment_gives_the_package_labels_polygons_and_features(qgis, scene, request, tmp_path):
    path, cube, keep = request.getfixturevalue(scene)
    results, feedback = run(qgis, "segment", {
        "INPUT": str(path), "COUNT": 24, "OUTPUT": str(tmp_path / "labels.tif"),
        "POLYGONS": str(tmp_path / "superpixels.gpkg"), "FEATURES": str(tmp_path / "features.csv")})
    labels, _ = scenes.read_labels(results["OUTPUT"])
    expected = tavlin.superpixels(cube[:, :, keep], 24, nodata=scenes.FILL)
    np.testing.assert_array_equal(labels, expected)
    assert results["COUNT"] == expected.max()
    assert georeferencing(results["OUTPUT"]) == georeferencing(path)

    from osgeo import ogr
    gpkg = ogr.Open(results["POLYGONS"])
    polygons = gpkg.GetLayerByName("superpixels")
    assert polygons.GetFeatureCount() == np.unique(expected[expected > 0]).size == expected.max()
    assert sorted(feature.GetField("label") for feature in polygons) == list(range(1, expected.max() + 1))
    assert gpkg.GetLayerByName("mean_spectra").GetFeatureCount() == expected.max()
    features = csv_rows(results["FEATURES"])
    assert len(features) == expected.max() + 1
    assert features[0][-len(keep):] == [f"mean_band_{b + 1}" for b in keep]
    assert results["EDGES"] == str(tmp_path / "features_edges.csv")
    assert csv_rows(results["EDGES"])[0] == ["label_a", "label_b", "shared_sides"]

    # The package's stages reached the feedback, from this thread alone: a percentage that never goes
    # back and ends full, and each stage's line.
    assert feedback.threads == {threading.main_thread()}
    assert feedback.percents == sorted(feedback.percents) and feedback.percents[-1] == pytest.approx(100.0)
    assert any(text.startswith("clustering") for text in feedback.texts)
    assert any(text.startswith("writing polygons") for text in feedback.texts)
    assert sorted(os.listdir(tmp_path)) == ["features.csv", "features_edges.csv", "labels.tif", "superpixels.gpkg"]


# (parameters, the package's call on the ENVI scene's good bands)
OPTION_CASES = {
    "distance_weight": ({"DISTANCE": tavlin._options.DISTANCES.index("euclidean"), "WEIGHT": 0.3},
                        dict(distance="euclidean", spatial_weight=0.3)),
    "no_connectivity": ({"CONNECTIVITY": False}, dict(connectivity=False)),
    "wavelength_range": ({"BANDS": "500nm:800nm"}, dict(bands=(500.0, 800.0))),
    "band_numbers": ({"BANDS": "2:5,9"}, dict(band_numbers=(2, 3, 4, 5, 9))),
    "nodata_nan": ({"NODATA": "nan"}, dict(nodata=np.nan)),
    "threads": ({"THREADS": 2}, dict(threads=2)),
}


@pytest.mark.parametrize("case", OPTION_CASES)
def test_segment_options_are_the_packages(qgis, envi, case, tmp_path):
    path, cube, keep = envi
    parameters, call = OPTION_CASES[case]
    call = dict(call)
    if "bands" in call:
        low, high = call.pop("bands")
        wavelengths = scenes.envi_wavelengths(cube.shape[2])
        keep = [b for b in keep if low <= wavelengths[b] <= high]
        assert 0 < len(keep) < cube.shape[2] - len(scenes.ENVI_BAD)
    if "band_numbers" in call:
        keep = [n - 1 for n in call.pop("band_numbers") if n not in scenes.ENVI_BAD]
    values = cube[:, :, keep]
    call.setdefault("nodata", scenes.FILL)  # NaN in place of the file's fill: the border is then data
    results, _ = run(qgis, "segment", {"INPUT": str(path), "COUNT": 30, "OUTPUT": str(tmp_path / "labels.tif"),
                                       **parameters})
    labels, _ = scenes.read_labels(results["OUTPUT"])
    np.testing.assert_array_equal(labels, tavlin.superpixels(values, 30, **call))


def test_segment_mask_layer(qgis, geotiff, tmp_path):
    import rasterio
    path, cube, keep = geotiff
    inside = np.zeros(cube.shape[:2], np.uint8)
    inside[5:30, 4:25] = 1
    with rasterio.open(path) as source:
        profile = dict(source.profile, count=1, dtype="uint8", nodata=None)
    with rasterio.open(tmp_path / "mask.tif", "w", **profile) as target:
        target.write(inside, 1)
    results, _ = run(qgis, "segment", {"INPUT": str(path), "COUNT": 12, "MASK": str(tmp_path / "mask.tif"),
                                       "OUTPUT": str(tmp_path / "labels.tif")})
    labels, _ = scenes.read_labels(results["OUTPUT"])
    expected = tavlin.superpixels(cube, 12, nodata=scenes.FILL, mask=inside)
    np.testing.assert_array_equal(labels, expected)
    assert not labels[inside == 0].any()


def test_segment_results_loaded_with_the_input_crs(qgis, geotiff, tmp_path):
    path, _, _ = geotiff
    project = qgis_core.QgsProject.instance()
    project.clear()
    qgis.runAndLoadResults("tavlin:segment", {
        "INPUT": str(path), "COUNT": 10, "OUTPUT": str(tmp_path / "labels.tif"),
        "POLYGONS": str(tmp_path / "superpixels.gpkg")}, feedback=Feedback())
    layers = {layer.source(): layer for layer in project.mapLayers().values()}
    crs = qgis_core.QgsRasterLayer(str(path), "input").crs()
    assert crs.isValid()
    labels = layers[str(tmp_path / "labels.tif")]
    polygons = layers[f"{tmp_path / 'superpixels.gpkg'}|layername=superpixels"]
    spectra = layers[f"{tmp_path / 'superpixels.gpkg'}|layername=mean_spectra"]
    assert labels.crs() == crs and polygons.crs() == crs
    assert polygons.featureCount() == spectra.featureCount() == scenes.read_labels(str(tmp_path / "labels.tif"))[0].max()
    project.clear()


@pytest.fixture
def held(qgis, monkeypatch):
    """held(stage): the package's work waits in its first report of that
    stage until the Cancel reaches it, so that the Cancel comes in mid-stage
    on any machine; the feedback cancels as that stage's line arrives."""
    from tavlin._progress import stage_text
    from tavlin_qgis import progress
    report = progress.FeedbackProgress.__call__

    def hold(stage):
        def reported(self, name, done, total):
            report(self, name, done, total)
            if name == stage:
                assert self.canceled.wait(60), "the Cancel did not reach the package's work"
                self.check()
        monkeypatch.setattr(progress.FeedbackProgress, "__call__", reported)
        return Feedback(cancel_at=re.split(r"[,\d]", stage_text(stage, 0, 1))[0].strip())
    return hold


CANCELED_STAGES = ["reading", "clustering", "connectivity", "labels", "features", "polygons", "spectra",
                   "features.csv"]


WRITERS_SIDE_BY_SIDE = ("polygons", "spectra", "features.csv")


@pytest.mark.parametrize("stage", CANCELED_STAGES)
def test_cancel_leaves_no_output(qgis, envi, held, stage, tmp_path):
    path, _, _ = envi
    out = tmp_path / "out"
    feedback = held(stage)
    results, _ = run(qgis, "segment", {
        "INPUT": str(path), "COUNT": 24, "OUTPUT": str(out / "labels.tif"), "POLYGONS": str(out / "p.gpkg"),
        "FEATURES": str(out / "f.csv")}, feedback)
    assert feedback.isCanceled() and any(text.startswith(feedback.cancel_at) for text in feedback.texts)
    if stage not in WRITERS_SIDE_BY_SIDE:  # stopped there: no later stage began
        assert feedback.texts[-1].startswith(feedback.cancel_at)
    assert results == {}
    assert not out.exists() or os.listdir(out) == []  # no output, no partial folder


def test_cancel_while_the_engine_prepares_the_cube_leaves_no_output(qgis, envi, monkeypatch, tmp_path):
    """The engine asks the plugin's cancel check (interrupt=) from the
    package's thread, off QGIS's main thread, from the preparation of the
    cube on: a Cancel that reaches its first question ends the run before
    any iteration is reported, and nothing is written."""
    from tavlin import _batch
    from tavlin_qgis import progress
    path, _, _ = envi
    out = tmp_path / "out"
    questions, iterations = [], []
    report = progress.FeedbackProgress.__call__

    def reported(self, name, done, total):
        if name == "clustering" and done > 0:
            iterations.append(done)
        report(self, name, done, total)

    def held_check(tracker):
        def ask():
            questions.append(len(iterations))
            assert tracker.canceled.wait(60), "the Cancel did not reach the engine's question"
            tracker.check()
        return ask

    monkeypatch.setattr(progress.FeedbackProgress, "__call__", reported)
    monkeypatch.setattr(_batch, "interrupt_of", held_check)
    feedback = Feedback(cancel_at="clustering")
    results, _ = run(qgis, "segment", {
        "INPUT": str(path), "COUNT": 24, "OUTPUT": str(out / "labels.tif"), "POLYGONS": str(out / "p.gpkg"),
        "FEATURES": str(out / "f.csv")}, feedback)
    assert feedback.isCanceled()
    assert questions == [0] and iterations == []
    assert results == {}
    assert not out.exists() or os.listdir(out) == []


def test_cancel_replaces_nothing(qgis, envi, held, tmp_path):
    """A canceled run over the outputs of an earlier one leaves them as they were."""
    path, _, _ = envi
    labels = tmp_path / "labels.tif"
    run(qgis, "segment", {"INPUT": str(path), "COUNT": 24, "OUTPUT": str(labels)})
    before = labels.read_bytes()
    results, _ = run(qgis, "segment", {"INPUT": str(path), "COUNT": 60, "OUTPUT": str(labels)}, held("labels"))
    assert results == {} and labels.read_bytes() == before
    assert os.listdir(tmp_path) == ["labels.tif"]


@pytest.mark.parametrize("name, stage", [("features", "features.csv"), ("hierarchy", "levels")])
def test_cancel_features_and_hierarchy(qgis, envi, segmented, held, name, stage, tmp_path):
    path, _, _ = envi
    parameters = {"INPUT": str(path), "LABELS": segmented["OUTPUT"], "OUTPUT": str(tmp_path / f"out.{name}")}
    parameters["OUTPUT"] = str(tmp_path / ("f.csv" if name == "features" else "levels.tif"))
    if name == "hierarchy":
        parameters["COUNTS"] = "10,3"
    results, _ = run(qgis, name, parameters, held(stage))
    assert results == {} and os.listdir(tmp_path) == []


def package_message(path, selection):
    with pytest.raises(SceneError) as raised:
        select_bands(scene_info(str(path)), selection)
    return str(raised.value)


@pytest.mark.parametrize("selection", ["3000nm:4000nm", "40:50", "6:7"])
def test_bad_band_selection_gives_the_package_message(qgis, envi, selection, tmp_path):
    path, _, _ = envi
    errors = failure(qgis, "segment", {"INPUT": str(path), "COUNT": 10, "BANDS": selection,
                                       "OUTPUT": str(tmp_path / "labels.tif")})
    assert errors == package_message(path, selection)
    assert os.listdir(tmp_path) == []


def test_refused_settings_give_the_package_messages(qgis, envi, tmp_path):
    path, _, _ = envi
    labels = str(tmp_path / "labels.tif")
    with pytest.raises(ValueError) as counts:
        tavlin._options.check_counts([10, 20])
    cases = [
        ("segment", {"INPUT": str(path), "COUNT": 10, "NODATA": "-9999", "MASK": str(path), "OUTPUT": labels},
         "give a no-data value or a mask layer, not both"),
        ("segment", {"INPUT": str(path), "COUNT": 10, "NODATA": "fill", "OUTPUT": labels},
         "No-data value: 'fill' is no number (nan allowed)"),
        ("segment", {"INPUT": str(path), "COUNT": 10, "OUTPUT": str(tmp_path / "labels.png")},
         f"{tmp_path / 'labels.png'}: labels are written as .tif files only; choose a name ending in .tif"),
        ("segment", {"INPUT": str(path), "COUNT": 10, "OUTPUT": labels, "POLYGONS": str(tmp_path / "p.shp")},
         f"{tmp_path / 'p.shp'}: polygons are written as .gpkg files only; choose a name ending in .gpkg"),
        ("hierarchy", {"INPUT": str(path), "LABELS": str(path), "COUNTS": "10,20", "OUTPUT": labels},
         str(counts.value)),
        ("hierarchy", {"INPUT": str(path), "LABELS": str(path), "COUNTS": "10", "OUTPUT": labels},
         f"{path}: a labels raster has one band, not 12"),
    ]
    for name, parameters, message in cases:
        assert failure(qgis, name, parameters) == message, (name, parameters)
    assert os.listdir(tmp_path) == []


@pytest.fixture(scope="module")
def segmented(qgis, envi, tmp_path_factory):
    """The ENVI scene's labels and features written by the segment algorithm."""
    path, cube, keep = envi
    folder = tmp_path_factory.mktemp("segmented")
    results, _ = run(qgis, "segment", {"INPUT": str(path), "COUNT": 40, "OUTPUT": str(folder / "labels.tif"),
                                       "FEATURES": str(folder / "features.csv")})
    return results


def test_features_algorithm_writes_the_segment_features(qgis, envi, segmented, tmp_path):
    path, _, _ = envi
    results, _ = run(qgis, "features", {"INPUT": str(path), "LABELS": segmented["OUTPUT"],
                                        "OUTPUT": str(tmp_path / "scene_features.csv")})
    assert results["EDGES"] == str(tmp_path / "scene_edges.csv")
    assert pathlib.Path(results["OUTPUT"]).read_bytes() == pathlib.Path(segmented["FEATURES"]).read_bytes()
    assert pathlib.Path(results["EDGES"]).read_bytes() == pathlib.Path(segmented["EDGES"]).read_bytes()


def test_hierarchy_algorithm_gives_the_package_levels(qgis, envi, segmented, tmp_path):
    import rasterio
    path, cube, keep = envi
    counts = [20, 8, 3]
    results, _ = run(qgis, "hierarchy", {"INPUT": str(path), "LABELS": segmented["OUTPUT"],
                                         "COUNTS": ",".join(map(str, counts)),
                                         "DISTANCE": tavlin._options.DISTANCES.index("euclidean"),
                                         "OUTPUT": str(tmp_path / "levels.tif")})
    labels, _ = scenes.read_labels(segmented["OUTPUT"])
    expected = tavlin.hierarchy(cube[:, :, keep], labels, counts, distance="euclidean")
    with rasterio.open(results["OUTPUT"]) as levels:
        np.testing.assert_array_equal(levels.read(), expected.labels)
    assert georeferencing(results["OUTPUT"]) == georeferencing(path)


def test_provider_defaults_are_the_packages(qgis):
    registry = qgis_core.QgsApplication.processingRegistry()
    assert {a.id() for a in registry.providerById("tavlin").algorithms()} == {
        "tavlin:segment", "tavlin:features", "tavlin:hierarchy"}
    segment = registry.algorithmById("tavlin:segment")
    distance = segment.parameterDefinition("DISTANCE")
    assert distance.options()[distance.defaultValue()] == tavlin._options.DEFAULTS.distance
    assert segment.parameterDefinition("CONNECTIVITY").defaultValue() == tavlin._options.DEFAULTS.connectivity
    rules = tavlin._options.ReadingRules()
    assert segment.parameterDefinition("ALLOW_VRT").defaultValue() == rules.allow_vrt
    assert segment.parameterDefinition("ALLOW_NETWORK").defaultValue() == rules.allow_network


def qgis_process_command():
    """qgis_process itself: Debian's wrapper passes the desktop's options from /etc/default/qgis, which
    qgis_process 3.22 refuses."""
    for name in ("qgis_process.bin", "qgis_process"):
        found = shutil.which(name)
        if found:
            return found
    pytest.skip("qgis_process is not installed")


def test_qgis_process_runs_the_installed_plugin(envi, tmp_path):
    """As a user's script: the plugin's zip installed into a fresh profile,
    enabled, and an algorithm run by qgis_process."""
    path, cube, keep = envi
    program = qgis_process_command()
    dist = tmp_path / "dist"
    subprocess.run(["bash", str(PROJECT_ROOT / "scripts" / "package.sh"), "--out", str(dist), "qgis"], check=True,
                   capture_output=True)
    profile = tmp_path / "config"
    plugins = profile / "profiles" / "default" / "python" / "plugins"
    plugins.mkdir(parents=True)
    (archive,) = (dist / "qgis").glob("tavlin_qgis-*.zip")
    with zipfile.ZipFile(archive) as plugin:
        plugin.extractall(plugins)
    assert f"version={tavlin.__version__}" in (plugins / "tavlin_qgis" / "metadata.txt").read_text().splitlines()
    package = os.path.dirname(os.path.dirname(os.path.abspath(tavlin.__file__)))  # as QGIS's Python finds it
    environment = dict(os.environ, QGIS_CUSTOM_CONFIG_PATH=str(profile), QT_QPA_PLATFORM="offscreen",
                       PYTHONPATH=os.pathsep.join([package] + os.environ.get("PYTHONPATH", "").split(os.pathsep)))

    def qgis_process(*arguments):
        done = subprocess.run([program, *arguments], env=environment, capture_output=True, text=True,
                              cwd=tmp_path, timeout=300)
        assert done.returncode == 0, done.stdout + done.stderr
        return done.stdout

    qgis_process("plugins", "enable", "tavlin_qgis")
    assert "tavlin:segment" in qgis_process("list")
    labels_path = tmp_path / "out" / "labels.tif"
    qgis_process("run", "tavlin:segment", "--", f"INPUT={path}", "COUNT=24", "BANDS=450nm:900nm",
                 f"OUTPUT={labels_path}")
    wavelengths = scenes.envi_wavelengths(cube.shape[2])
    keep = [b for b in keep if 450.0 <= wavelengths[b] <= 900.0]
    labels, _ = scenes.read_labels(str(labels_path))
    np.testing.assert_array_equal(labels, tavlin.superpixels(cube[:, :, keep], 24, nodata=scenes.FILL))
    assert georeferencing(labels_path) == georeferencing(path)


def run_in_task(name, parameters, feedback):
    """The algorithm as the dialog runs it: a QgsProcessingAlgRunnerTask on
    the task manager's worker thread, this thread running Qt's events until
    it has ended. (ok, results)."""
    import time
    algorithm = qgis_core.QgsApplication.processingRegistry().createAlgorithmById(f"tavlin:{name}")
    context = qgis_core.QgsProcessingContext()
    task = qgis_core.QgsProcessingAlgRunnerTask(algorithm, parameters, context, feedback)
    ended = []
    task.executed.connect(lambda ok, results: ended.append((ok, results)))
    qgis_core.QgsApplication.taskManager().addTask(task)
    waited = 0
    while not ended:
        qgis_core.QgsApplication.processEvents()
        time.sleep(0.01)
        waited += 1
        assert waited < 30000, "the task did not end"
    return ended[0]


def test_segment_on_a_worker_thread(qgis, envi, held, tmp_path):
    """On the task manager's thread, as from the dialog: the package's bits,
    and a Cancel in mid-run that leaves no output."""
    path, cube, keep = envi
    feedback = Feedback()
    ok, results = run_in_task("segment", {"INPUT": str(path), "COUNT": 24, "OUTPUT": str(tmp_path / "labels.tif")},
                              feedback)
    assert ok
    (told,) = feedback.threads  # the algorithm's thread alone, not the package's
    assert told is not threading.main_thread() and not told.name.startswith(("tavlin", "ThreadPool"))
    labels, _ = scenes.read_labels(results["OUTPUT"])
    np.testing.assert_array_equal(labels, tavlin.superpixels(cube[:, :, keep], 24, nodata=scenes.FILL))
    feedback = held("clustering")
    out = tmp_path / "canceled"
    ok, results = run_in_task("segment", {"INPUT": str(path), "COUNT": 24, "OUTPUT": str(out / "labels.tif"),
                                          "POLYGONS": str(out / "p.gpkg")}, feedback)
    assert feedback.isCanceled() and feedback.texts[-1].startswith("clustering")
    assert not out.exists() or os.listdir(out) == []


def test_a_missing_package_is_said(qgis, monkeypatch):
    """Where QGIS's Python cannot import the package, the provider has no
    algorithms and its name and the message say what to do."""
    from tavlin_qgis import package, provider
    monkeypatch.setitem(sys.modules, "tavlin._batch", None)  # as if it were not installed
    message = package.missing_message()
    assert message.startswith("the Python package tavlin cannot be imported") and "docs/qgis.md" in message
    empty = provider.TavlinProvider()
    empty.refreshAlgorithms()
    assert empty.algorithms() == [] and "the Python package tavlin is missing" in empty.longName()
    monkeypatch.undo()
    assert package.missing_message() is None


def test_a_model_chains_segment_and_hierarchy(qgis, envi, tmp_path):
    """In a model of the graphical modeller: the hierarchy of the segment's
    labels, the temporary labels passed from one to the other."""
    import rasterio
    from qgis.core import (QgsProcessingModelAlgorithm, QgsProcessingModelChildAlgorithm,
                           QgsProcessingModelChildParameterSource, QgsProcessingModelOutput,
                           QgsProcessingModelParameter, QgsProcessingParameterRasterLayer)
    path, cube, keep = envi
    model = QgsProcessingModelAlgorithm("superpixel levels", "tests")
    model.addModelParameter(QgsProcessingParameterRasterLayer("scene", "Scene"), QgsProcessingModelParameter("scene"))
    scene = QgsProcessingModelChildParameterSource.fromModelParameter("scene")
    segment = QgsProcessingModelChildAlgorithm("tavlin:segment")
    segment.setChildId("segment")
    segment.addParameterSources("INPUT", [scene])
    segment.addParameterSources("COUNT", [QgsProcessingModelChildParameterSource.fromStaticValue(24)])
    model.addChildAlgorithm(segment)
    hierarchy = QgsProcessingModelChildAlgorithm("tavlin:hierarchy")
    hierarchy.setChildId("hierarchy")
    hierarchy.addParameterSources("INPUT", [scene])
    hierarchy.addParameterSources("LABELS", [QgsProcessingModelChildParameterSource.fromChildOutput("segment",
                                                                                                     "OUTPUT")])
    hierarchy.addParameterSources("COUNTS", [QgsProcessingModelChildParameterSource.fromStaticValue("10,3")])
    levels = QgsProcessingModelOutput("levels")
    levels.setChildId("hierarchy")
    levels.setChildOutputName("OUTPUT")
    hierarchy.setModelOutputs({"levels": levels})
    model.addChildAlgorithm(hierarchy)
    results = qgis.run(model, {"scene": str(path), "hierarchy:levels": str(tmp_path / "levels.tif")},
                       feedback=Feedback())
    labels = tavlin.superpixels(cube[:, :, keep], 24, nodata=scenes.FILL)
    expected = tavlin.hierarchy(cube[:, :, keep], labels, [10, 3])
    with rasterio.open(results["hierarchy:levels"]) as written:
        np.testing.assert_array_equal(written.read(), expected.labels)
