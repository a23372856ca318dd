#!/usr/bin/env bash
# Compiles each vector level's unit of the engine (engine/levels/level_*.cpp) as
# clang-cl would for 64-bit Windows, with the level's flags from
# cmake/vector_levels.cmake (/arch:AVX2, /arch:AVX512), syntax only. Debian's
# clang has no Microsoft headers, so the units are compiled freestanding,
# with every standard include folder switched off (/X) and only a stand-in
# for the two freestanding C++ headers they may include, <cstdint> and
# <cfloat> (each a wrapper of clang's own C header); clang's own intrinsics
# headers are its real ones, as under Visual Studio.
#
# What this shows: under _MSC_VER (19.29, Visual Studio 2019) clang's
# immintrin.h declares every type and intrinsic each unit uses with that
# unit's flags (clang-cl failed on __m256d and __m512d before the units were
# split by level), the units include no header beyond the freestanding ones,
# the intrinsics and the engine's own, the MSVC branches of the engine's
# headers parse, and each unit's check of its level's macros (__AVX2__,
# __AVX512F__) holds. What it does not show: that the rest of the engine
# compiles against Microsoft's C++ library, that anything links, or that the
# code runs (there is no Windows and no MSVC here); cl.exe itself is not
# probed.
# Usage: bash scripts/clang-cl-probe.sh
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-cl > /dev/null 2>&1 || command -v clang > /dev/null 2>&1 || bash scripts/install-deps.sh clang
clang_cl=$(command -v clang-cl || ls /usr/bin/clang-cl-* /usr/lib/llvm-*/bin/clang-cl 2>/dev/null | sort -V | tail -n 1 || true)
clang_cxx=$(command -v clang++ || true)
[ -n "$clang_cl" ] || [ -n "$clang_cxx" ] || { echo "clang-cl probe: no clang found" >&2; exit 1; }

standin=$(mktemp -d)
trap 'rm -rf "$standin"' EXIT
cat > "$standin/cstdint" <<'HEADER'
// Stand-in for the freestanding <cstdint> of Microsoft's C++ library.
#pragma once
#include <stdint.h>
namespace std {
using ::int8_t; using ::int16_t; using ::int32_t; using ::int64_t;
using ::uint8_t; using ::uint16_t; using ::uint32_t; using ::uint64_t;
using ::intptr_t; using ::uintptr_t;
}
HEADER
cat > "$standin/cfloat" <<'HEADER'
// Stand-in for the freestanding <cfloat> of Microsoft's C++ library.
#pragma once
#include <float.h>
HEADER

failed=0
probe() {
  local level=$1 flag=$2 driver=$3
  shift 3
  if "$@" "engine/levels/level_$level.cpp"; then
    echo "clang-cl probe: $level ($driver${flag:+, $flag}) ok"
  else
    echo "clang-cl probe: $level ($driver${flag:+, $flag}) FAILED" >&2
    failed=1
  fi
}
for level in portable sse2 avx2 avx512; do
  case "$level" in
    avx2) cl_flag=/arch:AVX2 gnu_flag=-mavx2 ;;
    avx512) cl_flag=/arch:AVX512 gnu_flag=-mavx512f ;;
    *) cl_flag= gnu_flag= ;;
  esac
  if [ -n "$clang_cl" ]; then
    # The driver Visual Studio's clang-cl users run, with the project's flags
    # (cmake/compiler_flags.cmake).
    probe "$level" "$cl_flag" clang-cl "$clang_cl" --target=x86_64-pc-windows-msvc /Zs /std:c++17 /W4 /WX /fp:strict \
      /D_DISABLE_CONSTEXPR_MUTEX_CONSTRUCTOR /D_CRT_SECURE_NO_WARNINGS /X /clang:-ffreestanding -imsvc "$standin" \
      ${cl_flag:+"$cl_flag"}
  fi
  if [ -n "$clang_cxx" ]; then
    # The same through clang++ with the MSVC target and what clang-cl turns on.
    probe "$level" "$gnu_flag" "clang++ --target=x86_64-pc-windows-msvc" "$clang_cxx" \
      --target=x86_64-pc-windows-msvc -ffreestanding -fsyntax-only -fms-compatibility -fms-extensions \
      -fms-compatibility-version=19.29 -std=c++17 -nostdinc++ -isystem "$standin" -Wall -Wextra -Werror \
      -ffp-contract=off ${gnu_flag:+"$gnu_flag"}
  fi
done
exit "$failed"
