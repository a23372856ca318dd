#!/usr/bin/env bash
# Checks the rule that keeps the vector levels' units apart (engine/levels/level_unit.h):
# an object compiled from engine/levels/level_<name>.cpp may define weak (inline or
# template) functions only inside its own namespace <name>_level::, since the
# linker keeps one copy of a weak function for the whole program and that copy
# could be the one compiled for AVX-512. Every other symbol it leaves for the
# linker must be defined elsewhere (a function of a unit with the build's own
# flags, or the C library).
# Usage: check-level-symbols.sh <object file>...   (NM names nm; default nm)
set -euo pipefail
nm_tool="${NM:-nm}"
status=0
checked=0
# CMake hands a list of objects over as one argument, separated by ';'.
objects=()
for argument in "$@"; do
  IFS=';' read -r -a parts <<< "$argument"
  objects+=("${parts[@]}")
done
for object in "${objects[@]}"; do
  name=$(basename "$object")
  # The fused-quotient readers' unit (engine/readers/fused_read_avx2.cpp) keeps the
  # same rule inside fused_quotient_unit::.
  if [[ "$name" =~ ^level_(portable|sse2|avx2|avx512)\.cpp\.o(bj)?$ ]]; then
    namespace="${BASH_REMATCH[1]}_level"
  elif [[ "$name" =~ ^fused_read_avx2\.cpp\.o(bj)?$ ]]; then
    namespace=fused_quotient_unit
  else
    continue
  fi
  checked=$((checked + 1))
  # Weak and unique symbols (W, V, u, i) whose mangled name does not carry
  # the level's namespace (N<length><name>): a template of another namespace
  # instantiated for a type of the level's carries it too, and is as much
  # the level's own.
  stray=$("$nm_tool" "$object" | awk '$2 ~ /^[WVui]$/ { print $3 }' | grep -v "N${#namespace}${namespace}" || true)
  if [ -n "$stray" ]; then
    echo "$name defines weak symbols outside ${namespace}::" >&2
    echo "$stray" | c++filt >&2
    status=1
  fi
done
if [ "$checked" -eq 0 ]; then
  echo "no level unit among the objects given" >&2
  exit 1
fi
echo "checked $checked level units"
exit "$status"
