#!/usr/bin/env bash
# Builds the libFuzzer target with clang into build-fuzz and runs it for the
# given number of seconds (default 60), starting from the committed seed corpus
# and regression inputs. New interesting inputs collect in build-fuzz/corpus;
# an input that makes a call fail its checks or crash is written to
# build-fuzz/crashes/, and belongs in tests/fuzz/regressions/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/install-fuzz-deps.sh
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DTAVLIN_FUZZ=ON \
  -DBUILD_TESTING=OFF
cmake --build build-fuzz -j "$(nproc)" --target fuzz_gateway
mkdir -p build-fuzz/corpus build-fuzz/crashes
inputs=(build-fuzz/corpus tests/fuzz/corpus)
[ -n "$(ls -A tests/fuzz/regressions 2>/dev/null)" ] && inputs+=(tests/fuzz/regressions)
build-fuzz/fuzz_gateway -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/crashes/ "${inputs[@]}"
