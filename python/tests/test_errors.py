"""Bad arguments raise TypeError or ValueError with the M front end's rules
and messages (in Python's names), before anything is computed."""

import re
import sys

import numpy as np
import pytest

import tavlin
from conftest import shaded_cube

CUBE = shaded_cube(12, 10, 4)

CASES = [
    # (arguments, keywords, error, message)
    ((CUBE.astype(complex), 5), {}, TypeError, "The cube must be a real numeric or logical rows x cols x bands array."),
    ((np.array([["a"]]), 5), {}, TypeError, "real numeric or logical"),
    ((np.empty((2, 2), dtype=object), 1), {}, TypeError, "real numeric or logical"),
    ((np.zeros(5), 1), {}, ValueError, "rows x cols x bands array"),
    ((np.zeros((2, 2, 2, 2)), 1), {}, ValueError, "rows x cols x bands array"),
    ((np.where(np.arange(480).reshape(12, 10, 4) == 7, np.nan, CUBE), 5), {}, ValueError,
     "The cube must hold finite values only (it has NaN or Inf)."),
    ((np.where(CUBE > 0.9, np.inf, CUBE).astype(np.float32), 5), {}, ValueError, "finite values only"),
    ((CUBE, 0), {}, ValueError, "n_segments must be a whole number of 1 or more."),
    ((CUBE, -2**70), {}, ValueError, "n_segments must be a whole number of 1 or more."),
    ((CUBE, 2.5), {}, ValueError, "whole number"),
    ((CUBE, float("inf")), {}, ValueError, "whole number"),
    ((CUBE, float("nan")), {}, ValueError, "whole number"),
    ((CUBE, True), {}, TypeError, "whole number"),
    ((CUBE, "5"), {}, TypeError, "whole number"),
    ((CUBE, 5), dict(distance="cosine"), ValueError,
     "distance must be 'euclidean', 'sam', 'sid', 'sidtan' or 1 to 4."),
    ((CUBE, 5), dict(distance=5), ValueError, "or 1 to 4"),
    ((CUBE, 5), dict(distance=2.5), ValueError, "or 1 to 4"),
    ((CUBE, 5), dict(distance=True), TypeError, "or 1 to 4"),
    ((CUBE, 5), dict(distance=None), TypeError, "or 1 to 4"),
    ((CUBE, 5), dict(spatial_weight=1.5), ValueError, "spatial_weight must be a real number from 0 to 1."),
    ((CUBE, 5), dict(spatial_weight=-0.1), ValueError, "from 0 to 1"),
    ((CUBE, 5), dict(spatial_weight=float("nan")), ValueError, "from 0 to 1"),
    ((CUBE, 5), dict(spatial_weight="0.1"), TypeError, "from 0 to 1"),
    ((CUBE, 5), dict(spatial_weight=False), TypeError, "from 0 to 1"),
    ((CUBE, 5), dict(connectivity=2), ValueError, "connectivity must be True or False."),
    ((CUBE, 5), dict(connectivity="yes"), TypeError, "connectivity must be True or False."),
    ((CUBE, 5), dict(normalize=0.5), ValueError, "normalize must be True or False."),
    ((CUBE, 5), dict(normalize=None), TypeError, "normalize must be True or False."),
    ((CUBE, 5), dict(nonpositive="clip"), ValueError, "nonpositive must be 'floor' or 'keep'."),
    ((CUBE, 5), dict(nonpositive=0), TypeError, "nonpositive must be 'floor' or 'keep'."),
    ((CUBE, 5), dict(threads=0), ValueError, "threads must be None or a whole number of 1 or more."),
    ((CUBE, 5), dict(threads=2.0), TypeError, "threads must be None"),
    ((CUBE, 5), dict(threads=True), TypeError, "threads must be None"),
]


@pytest.mark.parametrize("arguments, keywords, error, message", CASES)
def test_bad_arguments(arguments, keywords, error, message):
    with pytest.raises(error, match=re.escape(message)):
        tavlin.superpixels(*arguments, **keywords)


def test_unknown_keyword_and_positional_options():
    with pytest.raises(TypeError):
        tavlin.superpixels(CUBE, 5, Distance="sam")
    with pytest.raises(TypeError):
        tavlin.superpixels(CUBE, 5, "sam")


def test_accepted_spellings():
    reference = tavlin.superpixels(CUBE, 6, distance="sid")
    for distance in ("SID", "Sid", 3, 3.0, np.int8(3)):
        assert np.array_equal(tavlin.superpixels(CUBE, 6, distance=distance), reference)
    for count in (6.0, np.int64(6), np.float32(6)):
        assert np.array_equal(tavlin.superpixels(CUBE, count, distance="sid"), reference)
    assert np.array_equal(tavlin.superpixels(CUBE, 6, distance="sid", nonpositive="FLOOR"), reference)
    raw = tavlin.superpixels(CUBE, 6, connectivity=False)
    assert np.array_equal(tavlin.superpixels(CUBE, 6, connectivity=0), raw)
    assert np.array_equal(tavlin.superpixels(CUBE, 6, connectivity=np.bool_(False)), raw)


def test_the_extension_checks_what_the_engine_assumes():
    # The compiled entry is reached only through superpixels, but holds its
    # own line: no setting can send the engine outside its range.
    from tavlin import _tavlin
    for kind, m, count, threads in ((0, 0.1, 5, 0), (5, 0.1, 5, 0), (2, 1.5, 5, 0), (2, float("nan"), 5, 0),
                                    (2, 0.1, 0, 0), (2, 0.1, 121, 0), (2, 0.1, 5, -1)):
        with pytest.raises(ValueError):
            _tavlin.segment(CUBE, count, kind, m, True, True, False, threads)
    with pytest.raises(TypeError):
        _tavlin.segment(CUBE.astype(np.float16), 5, 2, 0.1, True, True, False, 0)
    with pytest.raises(ValueError, match="strides"):
        _tavlin.segment(CUBE[::-1], 5, 2, 0.1, True, True, False, 0)
    huge = np.lib.stride_tricks.as_strided(np.zeros(1), shape=(70000, 70000, 1), strides=(0, 0, 0))
    with pytest.raises(ValueError, match="at most 2147483647 values"):
        tavlin.superpixels(huge, 5)


def test_a_count_that_places_no_seed_gives_one_superpixel():
    # A 40 x 1 cube at n_segments = 1: the grid step 6 is wider than the cube.
    labels, info = tavlin.superpixels(np.linspace(0.1, 1.0, 80).reshape(40, 1, 2), 1, return_info=True)
    assert info.count == 1
    assert labels.shape == (40, 1) and np.all(labels == 1)
    assert info.seeds.tolist() == [[19.5, 0.0]]


# ---------------------------------------------------------------------------
# Typed errors: each failure has its class, which is also the built-in class
# it raised before, so that callers tell failures apart by type.

def plan(normalize, largest, count=5):
    from tavlin import _tavlin
    return lambda: _tavlin._scene_plan(12, 10, 4, count, 1, None, normalize, True, largest, 120)


HUGE = CUBE * 1e200
TYPED_ERRORS = [
    # (call, class, built-in class, attributes)
    (lambda: tavlin.superpixels(np.where(CUBE > 0.9, np.nan, CUBE), 5), tavlin.NotFiniteError, ValueError, {}),
    (lambda: tavlin.superpixels(HUGE, 5, normalize=False), tavlin.ValuesTooLargeError, ValueError,
     dict(largest=float(np.abs(HUGE).max()), bands=4)),
    (plan(False, 1e200), tavlin.ValuesTooLargeError, ValueError, dict(largest=1e200, bands=4)),
    (plan(True, 1.0, count=0), tavlin.InvalidArgumentError, ValueError, {}),
    (lambda: tavlin.superpixels(CUBE, 0), tavlin.InvalidArgumentError, ValueError, {}),
    (lambda: tavlin.superpixels(CUBE, 5, distance=None), tavlin.ArgumentTypeError, TypeError, {}),
    (lambda: tavlin.superpixels(CUBE, 5, mask=np.ones((3, 3))), tavlin.InvalidArgumentError, ValueError, {}),
    # Refused by the engine, raised by the extension from its fault.
    (lambda: tavlin.features(CUBE, np.full((12, 10), 121)), tavlin.InvalidArgumentError, ValueError, {}),
    (lambda: tavlin.compactness(np.full((2, 2), "1")), tavlin.ArgumentTypeError, TypeError, {}),
    (lambda: tavlin.boundary_image(CUBE, np.ones((12, 10), int), stretch=(50, 10)), tavlin.InvalidArgumentError,
     ValueError, {}),
]


@pytest.mark.parametrize("call, error, builtin, attributes", TYPED_ERRORS)
def test_failures_raise_the_packages_classes(call, error, builtin, attributes):
    import pickle
    with pytest.raises(error) as raised:
        call()
    found = raised.value
    assert isinstance(found, builtin) and isinstance(found, tavlin.TavlinError)
    for name, value in attributes.items():
        assert getattr(found, name) == value
    # Dask sends a task's error to the client pickled: class, text and
    # attributes survive.
    again = pickle.loads(pickle.dumps(found))
    assert type(again) is type(found) and str(again) == str(found)
    assert all(getattr(again, name) == value for name, value in attributes.items())


OUT_OF_MEMORY = """
import re, resource
import numpy as np
import tavlin
cube = np.lib.stride_tricks.as_strided(np.full(1, 0.5), shape=(200, 200, 4000), strides=(0, 0, 0))
# Room for what the call takes besides the engine's copy of the cube (1.28 GB).
size = int(re.search(r"VmSize:\\s+(\\d+) kB", open("/proc/self/status").read()).group(1)) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + (512 << 20), resource.RLIM_INFINITY))
try:
    tavlin.superpixels(cube, 50, threads=1)
except tavlin.OutOfMemoryError as error:
    assert isinstance(error, MemoryError)
    print(error.bytes, str(error))
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the address space limit is Linux's")
def test_out_of_memory_carries_the_bytes_asked_for():
    import os
    import subprocess
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY], capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    asked, text = done.stdout.split(maxsplit=1)
    image = 200 * 200 * 4000 * 8
    assert image <= int(asked) < image + 4096  # the engine's copy of the cube, and its block's header
    assert text.strip() == "std::bad_alloc"  # the text MemoryError had before it had a class
