#!/usr/bin/env bash
# Checks that the C interface's shared library exports exactly the functions
# its headers declare (every TAVLIN_API and TAVLIN_MATH_API name), and no
# symbol of the engine or of the C++ runtime linked into it.
#   bash scripts/check-c-library-symbols.sh <libtavlin.so> <header>...
set -euo pipefail
library="${1:?usage: check-c-library-symbols.sh <libtavlin.so> <header>...}"
shift
[ $# -ge 1 ] || { echo "usage: check-c-library-symbols.sh <libtavlin.so> <header>..."; exit 1; }
objdump=${OBJDUMP:-objdump}
exported="$("$objdump" -T "$library" | awk '$0 ~ /^[0-9a-f]+ / && ($2 == "g" || $2 == "w") && $0 !~ /\*UND\*/ {print $NF}' | sort -u)"
declared="$(sed -nE 's/^TAVLIN_(MATH_)?API .*[ *](tavlin_[a-z_]+)\(.*/\2/p' "$@" | sort -u)"
if [ -z "$declared" ]; then
  echo "no exported function found in $*"
  exit 1
fi
if [ "$exported" != "$declared" ]; then
  echo "$library exports:"
  printf '  %s\n' $exported
  echo "the headers declare:"
  printf '  %s\n' $declared
  exit 1
fi
echo "$library exports the $(printf '%s\n' "$declared" | wc -l) functions of $* and nothing else"
