#!/usr/bin/env bash
# Installs what is missing, builds TAVLIN.mex for GNU Octave and runs the demo:
# a synthetic hyperspectral scene segmented with all four distances, written
# as a PNG panel (tavlin_demo.png in the project folder, or the file given),
# with the label count, time and achievable accuracy of each printed.
set -euo pipefail
output="$(realpath -m "${1:-$(dirname "$0")/../tavlin_demo.png}")"
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target tavlin_octave tavlin_octave_m_files
octave-cli --norc --no-history --quiet \
  --eval "addpath('$PWD/build/octave'); tavlin_demo('$output');"
