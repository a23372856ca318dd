#!/usr/bin/env bash
# Installs what the fuzz build needs besides the usual build tools: clang and
# its runtime libraries, which hold libFuzzer and the sanitizers.
set -euo pipefail
exec bash "$(dirname "$0")/install-deps.sh" clang libclang-rt-dev
