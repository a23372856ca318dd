#!/usr/bin/env bash
# Installs what is missing, builds the Octave toolbox (TAVLIN.mex, the front
# ends' private MEX files and the M files) and runs the demo: a synthetic
# hyperspectral scene segmented with all four distances, written as a PNG
# panel (tavlin_demo.png in the project folder, or the file given), with the
# label count, time and achievable accuracy of each printed.
# The build folder is TAVLIN_BUILD_DIR (default build, in the project folder).
set -euo pipefail
output="$(realpath -m "${1:-$(dirname "$0")/../tavlin_demo.png}")"
cd "$(dirname "$0")/.."
build_dir="$(realpath -m "${TAVLIN_BUILD_DIR:-build}")"
bash scripts/install-deps.sh
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" -j "$(nproc)" --target tavlin_octave_toolbox
octave-cli --norc --no-history --quiet \
  --eval "addpath('$build_dir/octave'); tavlin_demo('$output');"
