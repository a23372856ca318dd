#!/usr/bin/env bash
# Checks that the C interface's shared library exports exactly the functions
# its header declares (every TAVLIN_API name), and no symbol of the engine or
# of the C++ runtime linked into it.
#   bash scripts/check-c-library-symbols.sh <libtavlin.so> <tavlin.h>
set -euo pipefail
library="${1:?usage: check-c-library-symbols.sh <libtavlin.so> <tavlin.h>}"
header="${2:?usage: check-c-library-symbols.sh <libtavlin.so> <tavlin.h>}"
objdump=${OBJDUMP:-objdump}
exported="$("$objdump" -T "$library" | awk '$0 ~ /^[0-9a-f]+ / && ($2 == "g" || $2 == "w") && $0 !~ /\*UND\*/ {print $NF}' | sort -u)"
declared="$(sed -nE 's/^TAVLIN_API .*[ *](tavlin_[a-z_]+)\(.*/\1/p' "$header" | sort -u)"
if [ -z "$declared" ]; then
  echo "no TAVLIN_API function found in $header"
  exit 1
fi
if [ "$exported" != "$declared" ]; then
  echo "$library exports:"
  printf '  %s\n' $exported
  echo "$header declares:"
  printf '  %s\n' $declared
  exit 1
fi
echo "$library exports the $(printf '%s\n' "$declared" | wc -l) functions of $header and nothing else"
