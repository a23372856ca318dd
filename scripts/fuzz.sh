#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz and runs each for
# the given number of seconds (default 60), starting from its committed seed
# corpus and regression inputs: fuzz_gateway (the module through the
# stand-in host; tests/fuzz/corpus, regressions) and fuzz_c_api (the C
# interface's descriptors through the shared library; tests/fuzz/c_api_corpus,
# c_api_regressions), both under AddressSanitizer and
# UndefinedBehaviorSanitizer. New interesting inputs collect in
# build-fuzz/corpus and build-fuzz/c_api_corpus; an input that makes a call
# fail its checks or crash is written to build-fuzz/crashes/, and belongs in
# the target's regressions folder once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/install-fuzz-deps.sh
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DTAVLIN_FUZZ=ON \
  -DBUILD_TESTING=OFF
cmake --build build-fuzz -j "$(nproc)" --target fuzz_gateway fuzz_c_api
mkdir -p build-fuzz/corpus build-fuzz/c_api_corpus build-fuzz/crashes
# fuzz TARGET CORPUS SEEDS REGRESSIONS
fuzz() {
  local inputs=("build-fuzz/$2" "tests/fuzz/$3")
  [ -n "$(ls -A "tests/fuzz/$4" 2>/dev/null)" ] && inputs+=("tests/fuzz/$4")
  "build-fuzz/$1" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/crashes/$1-" "${inputs[@]}"
}
fuzz fuzz_gateway corpus corpus regressions
fuzz fuzz_c_api c_api_corpus c_api_corpus c_api_regressions
