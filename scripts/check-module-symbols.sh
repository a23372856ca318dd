#!/usr/bin/env bash
# Checks that a Linux MEX module loads where its host's runtime is older than
# the build machine's: it fails on any dynamic symbol version the module needs
# that is newer than the baseline, and on any exported symbol but mexFunction
# (and mexfilerequiredapiversion, which MATLAB's own build adds).
#
# The baseline is the oldest supported MATLAB, R2017b (the interface the
# module is built for), whose bundled GCC 4.9 runtime MATLAB loads in place of
# the system's: libstdc++ up to GLIBCXX_3.4.20 and CXXABI_1.3.8, libgcc_s up to
# GCC_4.8.0. The C library is the system's own; glibc 2.34 (Debian 12,
# Ubuntu 22.04, RHEL 9 and later) is the oldest one a module built on these
# systems may need, since their threads functions carry that version.
# Override with TAVLIN_MAX_GLIBCXX, TAVLIN_MAX_CXXABI, TAVLIN_MAX_GCC,
# TAVLIN_MAX_GLIBC.
set -euo pipefail
module="${1:?usage: check-module-symbols.sh <module>}"
declare -A newest=(
  [GLIBCXX]="${TAVLIN_MAX_GLIBCXX:-3.4.20}"
  [CXXABI]="${TAVLIN_MAX_CXXABI:-1.3.8}"
  [GCC]="${TAVLIN_MAX_GCC:-4.8.0}"
  [GLIBC]="${TAVLIN_MAX_GLIBC:-2.34}"
)
symbols="$("${OBJDUMP:-objdump}" -T "$module")"
failures=0
# Undefined symbols show their version in parentheses: "(GLIBC_2.34) pthread_create".
while read -r family version symbol; do
  limit="${newest[$family]}"
  if [ "$(printf '%s\n%s\n' "$limit" "$version" | sort -V | tail -n 1)" != "$limit" ]; then
    echo "$module needs ${family}_$version (newer than ${family}_$limit) for $symbol"
    failures=$((failures + 1))
  fi
done < <(printf '%s\n' "$symbols" | sed -nE 's/.*\((GLIBCXX|CXXABI|GCC|GLIBC)_([0-9.]+)\)[[:space:]]+(.*)$/\1 \2 \3/p')
# Defined global and weak symbols (flags g or w; not *UND*), the name last.
exported="$(printf '%s\n' "$symbols" | awk '$0 ~ /^[0-9a-f]+ / && ($2 == "g" || $2 == "w") && $0 !~ /\*UND\*/ {print $NF}')"
for symbol in $exported; do
  if [ "$symbol" != mexFunction ] && [ "$symbol" != mexfilerequiredapiversion ]; then
    echo "$module exports $symbol: only the entry points may be visible to the host"
    failures=$((failures + 1))
  fi
done
if ! printf '%s\n' "$exported" | grep -qx mexFunction; then
  echo "$module does not export mexFunction"
  failures=$((failures + 1))
fi
needed="$("${OBJDUMP:-objdump}" -p "$module" | awk '$1 == "NEEDED" {print $2}' | tr '\n' ' ')"
if [ "$failures" -gt 0 ]; then
  echo "FAILED: $failures problem(s) in $module (needs: $needed)"
  exit 1
fi
echo "OK: $module needs nothing newer than GLIBCXX_${newest[GLIBCXX]}, CXXABI_${newest[CXXABI]}," \
  "GCC_${newest[GCC]}, GLIBC_${newest[GLIBC]} and exports only its entry points (needs: $needed)"
