#!/usr/bin/env bash
# Cross-builds the engine library and the C++ tests for 64-bit ARM Linux
# (Debian's aarch64 cross compiler; run under qemu-user) and for 64-bit
# Windows (MinGW-w64; run under Wine, headless), each with GoogleTest built
# from Debian's sources by the same compiler, and runs the tests there; and
# probes each vector level's unit as clang-cl compiles it for Windows
# (scripts/clang-cl-probe.sh, syntax only):
#   bash scripts/cross-test.sh [arm64] [mingw] [clang-cl]   (all when none is named)
# The emulated runs take the tests' quick case counts (TAVLIN_QUICK_TESTS).
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(arm64 mingw clang-cl)
bash scripts/install-cross-deps.sh
jobs="$(nproc)"
[ "$jobs" -le 8 ] || jobs=8

for target in "${targets[@]}"; do
  if [ "$target" = clang-cl ]; then
    echo "== clang-cl: probing the vector levels' units"
    bash scripts/clang-cl-probe.sh
    continue
  fi
  case "$target" in
    arm64) toolchain=cmake/toolchain-aarch64-linux-gnu.cmake ;;
    mingw) toolchain=cmake/toolchain-x86_64-w64-mingw32.cmake ;;
    *) echo "unknown target $target (arm64, mingw, clang-cl)" >&2; exit 2 ;;
  esac
  build_dir="build-$target"
  echo "== $target: building in $build_dir"
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTAVLIN_GTEST_SOURCE_DIR=/usr/src/googletest -DTAVLIN_OCTAVE=OFF -DTAVLIN_MATLAB=OFF
  cmake --build "$build_dir" -j "$jobs"
  if [ "$target" = mingw ]; then
    # A new Wine prefix is set up once, before the tests start in parallel.
    env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= WINEPREFIX="$PWD/$build_dir/wine-prefix" \
      /usr/lib/wine/wine64 wineboot --init
  fi
  echo "== $target: running the tests"
  TAVLIN_QUICK_TESTS=1 ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
done
