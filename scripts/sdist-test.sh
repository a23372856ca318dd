#!/usr/bin/env bash
# Builds the Python package's wheel from its sdist alone, as pip does for a
# user without a prebuilt wheel, but offline: pip's own build isolation, in an
# empty folder, with no package index (--no-index) and only the wheels of what
# pyproject.toml declares at hand (setuptools and wheel from Debian's
# python3-setuptools-whl and python3-wheel-whl, pybind11 packed from Debian's
# python3-pybind11 by scripts/wheel-from-installed.py); --no-deps, since the
# wheel's own dependency, numpy, is for the second environment. pip runs in a virtual
# environment without numpy, and its isolated build sees no other package,
# so the build shows that it needs no numpy. CMake builds with a
# multi-configuration generator (Ninja Multi-Config, Debian's ninja-build;
# CMAKE_GENERATOR overrides it), the case in which setup.py must ask for
# Release and find the module. On Linux the wheel's module is checked for
# its C++ runtime inside (scripts/check-extension-symbols.sh, which reports
# its glibc floor). The wheel is then installed into a second
# virtual environment, which sees Debian's numpy, pytest and Dask, and the
# Python tests run against the installed copy from outside the source tree.
# First, the build backend is asked what it needs with and without a cmake on
# PATH.
#   bash scripts/sdist-test.sh [sdist]
# Without an sdist, one is made from the source tree (python3 -m build
# --sdist). TAVLIN_OCTAVE_BUILD, when set, names the Octave build the tests
# compare with. Everything goes to build/sdist-test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$root/build/sdist-test
python=/usr/bin/python3
rm -rf "$work"
mkdir -p "$work/wheels" "$work/empty" "$work/out"
unset PYTHONPATH

sdist=${1:-}
if [ -z "$sdist" ]; then
  "$python" -m build --sdist --no-isolation --outdir "$work/sdist" "$root" > "$work/sdist.log" 2>&1 ||
    { cat "$work/sdist.log"; exit 1; }
  sdist=$(ls "$work"/sdist/tavlin-*.tar.gz)
fi
sdist=$(realpath "$sdist")

echo "== The backend asks for CMake only when PATH has none"
mkdir -p "$work/no-cmake"
requires_with=$("$python" -c 'import sys; sys.path.insert(0, "packaging/python")
import tavlin_build_backend as backend; print(backend.get_requires_for_build_wheel())' 2> /dev/null | tail -n 1)
requires_without=$(PATH=$work/no-cmake "$python" -c 'import sys; sys.path.insert(0, "packaging/python")
import tavlin_build_backend as backend; print(backend.get_requires_for_build_wheel())' 2> /dev/null | tail -n 1)
echo "cmake on PATH: $requires_with; none on PATH: $requires_without"
[[ $requires_with != *cmake* && $requires_without == *"'cmake>=3.18'"* ]] ||
  { echo "the build backend's requirements are wrong"; exit 1; }

echo "== The wheels pyproject.toml asks for, from Debian's packages"
cp /usr/share/python-wheels/setuptools-*.whl /usr/share/python-wheels/wheel-*.whl "$work/wheels/"
"$python" scripts/wheel-from-installed.py pybind11 "$work/wheels" > /dev/null
ls "$work/wheels"

echo "== pip wheel --no-index on $(basename "$sdist") alone, in an empty folder"
"$python" -m venv "$work/build-venv"
if "$work/build-venv/bin/python" -c "import numpy" 2> /dev/null; then
  echo "the build environment must not have numpy"; exit 1
fi
cp "$sdist" "$work/empty/"
generator=${CMAKE_GENERATOR:-Ninja Multi-Config}
(cd "$work/empty" &&
 CMAKE_GENERATOR=$generator CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-6} \
   "$work/build-venv/bin/python" -m pip wheel -v --no-deps --no-index --find-links "$work/wheels" \
     --disable-pip-version-check --no-cache-dir --wheel-dir "$work/out" "./$(basename "$sdist")") \
  > "$work/pip-wheel.log" 2>&1 || { cat "$work/pip-wheel.log"; exit 1; }
# What the CMake build said of the interpreter and the generator it used.
grep -E "^ *-- Python: building" "$work/pip-wheel.log" ||
  { cat "$work/pip-wheel.log"; echo "no Python extension was configured"; exit 1; }
grep -qF "generator $generator" "$work/pip-wheel.log" ||
  { echo "the build did not use the generator $generator"; exit 1; }
wheel=$(ls "$work"/out/tavlin-*.whl)
echo "built $(basename "$wheel")"
if [ "$(uname -s)" = Linux ]; then
  bash scripts/check-extension-symbols.sh "$wheel"
fi

echo "== The wheel in a second virtual environment, with Debian's numpy"
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --no-index --disable-pip-version-check --quiet "$wheel"
site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
mkdir -p "$work/tests"
(cd "$work/tests" &&
 TAVLIN_INSTALLED_PACKAGE=$site TAVLIN_OCTAVE_BUILD=${TAVLIN_OCTAVE_BUILD:-} PYTHONDONTWRITEBYTECODE=1 \
   "$work/venv/bin/python" -m pytest -q -p no:cacheprovider -rs "$root/python/tests")
echo "The sdist built offline in isolation without numpy; the installed wheel passed the Python tests"
