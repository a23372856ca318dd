#!/usr/bin/env bash
# Installs what the cross builds need besides the usual build tools: the
# ARM64 and MinGW-w64 cross compilers, qemu-user and Wine to run their tests,
# and GoogleTest's sources, built with each cross compiler.
set -euo pipefail
exec bash "$(dirname "$0")/install-deps.sh" g++-aarch64-linux-gnu qemu-user \
  g++-mingw-w64-x86-64-posix wine64 googletest
