"""Each option of the package is checked, defaulted and worded in one place,
tavlin._options: the sources are read for every message's text, for checks
of an option written elsewhere and for defaults written as literals."""

import ast
import inspect
import pathlib
import re
import string

import pytest

import tavlin
from tavlin import _errors, _options

PACKAGE = pathlib.Path(tavlin.__file__).resolve().parent
SOURCES = pathlib.Path(__file__).resolve().parents[1]
OPTIONS_FILE = "_options.py"


def package_sources():
    """{file name: parsed module} of the package's Python sources, read from
    the source tree (the staged copies are the same files)."""
    folder = SOURCES / "tavlin" if (SOURCES / "tavlin" / OPTIONS_FILE).exists() else PACKAGE
    return {path.name: ast.parse(path.read_text(encoding="utf-8")) for path in sorted(folder.glob("*.py"))}


def literal_texts(tree):
    """The text of every string literal (adjacent literals joined, as Python
    joins them) and of every f-string's literal parts."""
    texts = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Constant) and isinstance(node.value, str):
            texts.append(node.value)
    return texts


def fixed_parts(template):
    """The literal stretches of a format template, longest first."""
    parts = [text for text, _, _, _ in string.Formatter().parse(template) if text]
    return sorted(parts, key=len, reverse=True)


TEXTS = {name: literal_texts(tree) for name, tree in package_sources().items()}

# Every message a check or the extension's errors raise, with the file that
# must hold its one definition.
DEFINED = [(key, template, OPTIONS_FILE) for key, template in _options.MESSAGES.items()]
DEFINED += [("one-band warning", _options.ONE_BAND_WARNING, OPTIONS_FILE),
            ("not finite", _errors.NotFiniteError.TEXT, "_errors.py"),
            ("values too large", str(_errors.ValuesTooLargeError(1.0, 2)).replace("1 over 2", "{largest} over {bands}"),
             "_errors.py")]


def probes(template):
    """A template's longest literal stretch, and of a long one its first and
    last 40 characters: a copy of the message, whole or in part, holds one
    of them."""
    fragment = fixed_parts(template)[0]
    return {fragment} if len(fragment) <= 60 else {fragment[:40], fragment[-40:]}


@pytest.mark.parametrize("key, template, home", DEFINED, ids=[d[0] for d in DEFINED])
def test_each_message_is_written_once(key, template, home):
    holders = [(name, text) for name, texts in TEXTS.items() for text in texts
               if any(probe in text for probe in probes(template))]
    assert [name for name, _ in holders] == [home], holders


def test_the_extension_writes_no_text_of_the_packages_errors():
    # The C++ half raises the package's classes, whose texts are Python's:
    # none of them is spelled out again there (adjacent literals joined).
    sources = sorted((SOURCES / "src").glob("*.cpp")) if (SOURCES / "src").exists() else []
    if not sources:
        pytest.skip("the extension's sources are not beside the tests")
    joined = {path.name: re.sub(r'"\s*"', "", path.read_text(encoding="utf-8")) for path in sources}
    for _, template, home in DEFINED:
        if home == "_errors.py":
            assert not [name for name, text in joined.items() if any(probe in text for probe in probes(template))]


# The options whose checks live in tavlin._options, by the name their
# messages start with.
OPTION_NAMES = ["n_segments", "distance", "spatial_weight", "connectivity", "normalize", "nonpositive", "threads",
                "mask", "nodata", "progress", "tile", "drift_cap", "std"]


@pytest.mark.parametrize("option", OPTION_NAMES)
def test_no_check_of_an_option_is_written_outside_the_options_module(option):
    starts = re.compile(rf"^{option} must\b")
    elsewhere = [(name, text) for name, texts in TEXTS.items() if name != OPTIONS_FILE
                 for text in texts if starts.match(text)]
    assert elsewhere == []
    # The switches' one message names its option when it is raised.
    if option in ("connectivity", "normalize", "std"):
        assert _options.message("switch", name=option) == f"{option} must be True or False."
    else:
        assert any(starts.match(text) for text in TEXTS[OPTIONS_FILE])


def keyword_defaults():
    """(file, function, keyword, default node) of every keyword with a
    default in the package's functions."""
    found = []
    for name, tree in package_sources().items():
        for node in ast.walk(tree):
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                arguments = node.args
                pairs = list(zip(arguments.kwonlyargs, arguments.kw_defaults))
                pairs += list(zip(arguments.args[len(arguments.args) - len(arguments.defaults):], arguments.defaults))
                found += [(name, node.name, argument.arg, default) for argument, default in pairs if default is not None]
            if isinstance(node, ast.ClassDef):  # dataclass fields: SegmentOptions and the like
                for item in node.body:
                    if isinstance(item, ast.AnnAssign) and item.value is not None:
                        found.append((name, node.name, item.target.id, item.value))
    return found


# The segmentation's options, which several calls take.
SEGMENT_OPTIONS = {"distance", "spatial_weight", "connectivity", "normalize", "nonpositive", "threads", "mask",
                   "nodata", "progress", "tile", "drift_cap"}


def test_every_default_of_an_option_is_the_options_modules():
    # A keyword of an option is absent (None) or takes tavlin._options'
    # default; only the Defaults class itself writes a value.
    options = SEGMENT_OPTIONS
    wrong = []
    for name, function, keyword, default in keyword_defaults():
        if keyword not in options or function == "Defaults":
            continue
        absent = isinstance(default, ast.Constant) and default.value is None
        shared = isinstance(default, ast.Attribute) and default.attr in (keyword, "task_threads") and \
            ast.unparse(default.value).endswith("DEFAULTS")
        if not (absent or shared):
            wrong.append(f"{name}: {function}({keyword}={ast.unparse(default)})")
    assert wrong == []


def test_the_calls_share_the_defaults():
    shown = {call.__name__: inspect.signature(call).parameters
             for call in (tavlin.superpixels, tavlin.superpixels_tiled, _options.check_options)}
    for parameters in shown.values():
        assert parameters["distance"].default == _options.DEFAULTS.distance == "sam"
        assert parameters["nonpositive"].default == _options.DEFAULTS.nonpositive
        assert parameters["connectivity"].default is True and parameters["normalize"].default is True
    assert inspect.signature(tavlin.map_scenes).parameters["threads"].default == _options.DEFAULTS.task_threads
    assert inspect.signature(tavlin.superpixels_tiled).parameters["threads"].default == 1


def test_settings_tell_what_a_call_uses():
    settings = _options.check_options(12.0, distance="SIDTAN", connectivity=0, nonpositive="KEEP", threads=10**6)
    assert (settings.requested_n_segments, settings.distance_kind, settings.distance) == (12, 4, "sidtan")
    assert settings.connectivity is False and settings.normalize is True and not settings.floor_nonpositive
    assert settings.threads == tavlin._tavlin.maximum_threads
    assert settings.n_segments(5) == 5 and settings.n_segments(0) == 1 and settings.n_segments(50) == 12
    assert settings.weight(3) == tavlin._tavlin.default_spatial_weight(4, 3)
    assert _options.check_options(3, spatial_weight=0).weight(3) == 0.0
    with pytest.raises(AttributeError):
        settings.distance_kind = 1  # frozen
