#!/usr/bin/env bash
# Checks that the Linux Python extension (tavlin/_tavlin*.so, or the one in a
# wheel) carries its C++ runtime inside, as the MEX modules do
# (scripts/check-module-symbols.sh): it fails on any GLIBCXX or CXXABI symbol
# version the module needs (it would then need a libstdc++ at least as new as
# the build machine's) and on any exported symbol but PyInit__tavlin. It
# reports the module's glibc floor, the newest GLIBC_ version it needs, the
# oldest glibc it imports with (wheel tag manylinux_<major>_<minor>), and
# fails when that is newer than TAVLIN_MAX_GLIBC (when set).
#   bash scripts/check-extension-symbols.sh <module.so or wheel>
set -euo pipefail
given="${1:?usage: check-extension-symbols.sh <module.so or wheel>}"
module=$given
if [[ $given == *.whl ]]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  /usr/bin/python3 -m zipfile -e "$given" "$scratch"
  module=$(ls "$scratch"/tavlin/_tavlin*.so)
fi
objdump=${OBJDUMP:-objdump}
symbols="$("$objdump" -T "$module")"
failures=0
while read -r family version symbol; do
  echo "$given needs ${family}_$version for $symbol: the C++ runtime must be linked in"
  failures=$((failures + 1))
done < <(printf '%s\n' "$symbols" | sed -nE 's/.*\((GLIBCXX|CXXABI)_([0-9.]+)\)[[:space:]]+(.*)$/\1 \2 \3/p')
exported="$(printf '%s\n' "$symbols" | awk '$0 ~ /^[0-9a-f]+ / && ($2 == "g" || $2 == "w") && $0 !~ /\*UND\*/ {print $NF}')"
for symbol in $exported; do
  if [ "$symbol" != PyInit__tavlin ]; then
    echo "$given exports $symbol: only PyInit__tavlin may be visible to the interpreter"
    failures=$((failures + 1))
  fi
done
if ! printf '%s\n' "$exported" | grep -qx PyInit__tavlin; then
  echo "$given does not export PyInit__tavlin"
  failures=$((failures + 1))
fi
glibc_floor=$(printf '%s\n' "$symbols" | sed -nE 's/.*\(GLIBC_([0-9.]+)\).*/\1/p' | sort -V | tail -n 1)
floor_symbols=$(printf '%s\n' "$symbols" | sed -nE "s/.*\(GLIBC_${glibc_floor//./\\.}\)[[:space:]]+(.*)\$/\1/p" | sort -u | tr '\n' ' ')
if [ -n "${TAVLIN_MAX_GLIBC:-}" ] &&
   [ "$(printf '%s\n%s\n' "$TAVLIN_MAX_GLIBC" "$glibc_floor" | sort -V | tail -n 1)" != "$TAVLIN_MAX_GLIBC" ]; then
  echo "$given needs glibc $glibc_floor (for $floor_symbols), newer than TAVLIN_MAX_GLIBC=$TAVLIN_MAX_GLIBC"
  failures=$((failures + 1))
fi
needed="$("$objdump" -p "$module" | awk '$1 == "NEEDED" {print $2}' | tr '\n' ' ')"
if [ "$failures" -gt 0 ]; then
  echo "FAILED: $failures problem(s) in $given (needs: $needed)"
  exit 1
fi
echo "OK: $given needs no GLIBCXX or CXXABI version and exports only PyInit__tavlin;" \
  "glibc floor $glibc_floor (for ${floor_symbols% }), manylinux_${glibc_floor/./_} (needs: ${needed% })"
