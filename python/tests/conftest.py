"""Shared cubes and helpers of the Python tests."""

import os
import pathlib
import shutil
import subprocess
import threading
import time

import numpy as np
import pytest

PROJECT_ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLE_DATA = PROJECT_ROOT.parent / "shared" / "data"


def shaded_cube(rows, cols, bands, seed=0, blocks=4):
    """A cube of blocks of distinct spectra under a brightness ramp, with
    noise: enough structure for the superpixels to follow, and no two
    pixels alike (flat areas would leave the angle kinds' ties to chance)."""
    rng = np.random.default_rng(seed)
    spectra = rng.uniform(0.2, 1.0, size=(blocks * blocks, bands))
    r = np.arange(rows)[:, None] * blocks // max(rows, 1)
    c = np.arange(cols)[None, :] * blocks // max(cols, 1)
    cube = spectra[r * blocks + c]
    shading = 0.5 + 0.5 * np.linspace(0.0, 1.0, cols)[None, :, None]
    return cube * shading + rng.normal(0.0, 0.02, size=(rows, cols, bands))


def engine_order(cube):
    """The cube's values in the engine's own layout (a pixel's bands side by
    side, pixels down each column), the one layout read without a copy."""
    return np.ascontiguousarray(cube.transpose(1, 0, 2)).transpose(1, 0, 2)


def same_result(first, second):
    """Two (labels, info) results are identical to the bit."""
    labels_a, info_a = first
    labels_b, info_b = second
    assert labels_a.dtype == labels_b.dtype == np.int64
    assert np.array_equal(labels_a, labels_b)
    assert info_a.count == info_b.count
    assert info_a.seeds.tobytes() == info_b.seeds.tobytes()
    assert info_a.scale == info_b.scale and info_a.floored_values == info_b.floored_values


def longest_stall(work, tick=0.005):
    """Runs work() on another thread while this one ticks; returns the
    longest gap between ticks during the call and the call's length. Had
    the call held the GIL, this thread would have stood still from its start
    to its end: one gap as long as the call."""
    times = {}

    def call():
        times["start"] = time.perf_counter()
        work()
        times["end"] = time.perf_counter()

    caller = threading.Thread(target=call)
    stamps = []
    caller.start()
    while caller.is_alive():
        stamps.append(time.perf_counter())
        time.sleep(tick)
    caller.join()
    during = [t for t in stamps if times["start"] < t < times["end"]]
    gaps = np.diff([times["start"], *during, times["end"]])
    return gaps.max(), times["end"] - times["start"]


def octave_build():
    """The Octave build folder and octave-cli, or a skip when either is missing."""
    build = os.environ.get("TAVLIN_OCTAVE_BUILD", "")
    octave = os.environ.get("TAVLIN_OCTAVE_CLI", "") or shutil.which("octave-cli")
    if not build or not (pathlib.Path(build) / "TAVLIN.mex").exists() or not octave:
        pytest.skip("the Octave build (TAVLIN_OCTAVE_BUILD with TAVLIN.mex) or octave-cli is missing")
    return build, octave


def run_octave(octave, script, lines):
    """Runs the lines as one Octave script, in one session."""
    script.write_text("\n".join(lines) + "\n")
    done = subprocess.run([octave, "--no-gui", "--norc", "--quiet", str(script)], capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.fixture(scope="session")
def octave_runner(tmp_path_factory):
    """Runs tavlin_superpixels in Octave on a batch of cubes in one session.

    Calls are given as (name, cube or None, K, options, scene) where options
    are Octave name-value pairs; a scene (a .mat file and variable) is loaded
    by Octave, which writes it out for the Python side. Returns, by name, the
    cube Octave segmented and its labels, count, seeds and info fields."""
    build, octave = octave_build()
    folder = tmp_path_factory.mktemp("octave")

    def run(calls):
        lines = ["1;", OCTAVE_HELPERS, f"addpath('{build}');", f"folder = '{folder}';"]
        for name, cube, K, options, scene in calls:
            pairs = "".join(f", {octave_value(v)}" for v in options)
            if scene is None:
                cls, dims = write_cube_file(folder, name, cube)
                lines.append(f"run_file(folder, '{name}', '{cls}', {dims}, {K}{pairs});")
            else:
                path, variable = scene
                lines.append(f"run_scene(folder, '{name}', '{path}', '{variable}', {K}{pairs});")
        run_octave(octave, folder / "calls.m", lines)
        results = {}
        for name, cube, K, options, scene in calls:
            if scene is not None:
                cube = read_scene_cube(folder, name)
            out = np.frombuffer((folder / f"{name}.out").read_bytes(), dtype=np.float64)
            count = int(out[0])
            rows, cols = cube.shape[0], cube.shape[1]
            labels = out[3:3 + rows * cols].reshape((rows, cols), order="F")
            seeds = out[3 + rows * cols:].reshape((count, 2), order="F")
            results[name] = dict(cube=cube, labels=labels, count=count, seeds=seeds, scale=out[1],
                                 floored=out[2])
        return results

    return run


OCTAVE_CLASSES = {"float64": "double", "float32": "single", "int16": "int16", "uint16": "uint16",
                  "uint8": "uint8", "int32": "int32", "bool": "logical"}
NUMPY_OF_OCTAVE = {"double": np.float64, "single": np.float32, "int16": np.int16, "uint16": np.uint16,
                   "uint8": np.uint8, "int32": np.int32}


def octave_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return f"'{value}'"
    return repr(float(value))


OCTAVE_HELPERS = r"""
function save_result(folder, name, cube, K, varargin)
  [labels, count, seeds, info] = tavlin_superpixels(cube, K, varargin{:});
  fid = fopen(fullfile(folder, [name '.out']), 'w');
  fwrite(fid, [count; info.Scale; info.FlooredValues; labels(:); seeds(:)], 'double');
  fclose(fid);
end
function m = read_array(folder, file, cls, dims)
  fid = fopen(fullfile(folder, file), 'r');
  if strcmp(cls, 'logical')
    m = logical(fread(fid, Inf, 'uint8=>uint8'));
  else
    m = fread(fid, Inf, [cls '=>' cls]);
  end
  fclose(fid);
  m = reshape(m, dims);
end
function run_file(folder, name, cls, dims, K, varargin)
  save_result(folder, name, read_array(folder, [name '.cube'], cls, dims), K, varargin{:});
end
function cube = load_scene(folder, name, path, variable)
  % The scene's cube, also written out (values and shape) for read_scene_cube.
  loaded = load(path);
  cube = loaded.(variable);
  fid = fopen(fullfile(folder, [name '.cube']), 'w');
  fwrite(fid, cube(:), class(cube));
  fclose(fid);
  fid = fopen(fullfile(folder, [name '.shape']), 'w');
  fprintf(fid, '%s %d %d %d\n', class(cube), size(cube, 1), size(cube, 2), size(cube, 3));
  fclose(fid);
end
function run_scene(folder, name, path, variable, K, varargin)
  save_result(folder, name, load_scene(folder, name, path, variable), K, varargin{:});
end
"""


def write_cube_file(folder, name, cube):
    """Writes the cube for OCTAVE_HELPERS' read_array; gives its Octave class
    and its size as Octave text."""
    (folder / f"{name}.cube").write_bytes(np.asfortranarray(cube).tobytes(order="F"))
    return OCTAVE_CLASSES[cube.dtype.name], "[" + " ".join(str(d) for d in cube.shape) + "]"


def read_scene_cube(folder, name):
    """The cube OCTAVE_HELPERS' load_scene wrote out, as a numpy array."""
    cls, *dims = (folder / f"{name}.shape").read_text().split()
    data = np.frombuffer((folder / f"{name}.cube").read_bytes(), dtype=NUMPY_OF_OCTAVE[cls])
    return data.reshape([int(d) for d in dims], order="F")
