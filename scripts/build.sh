#!/usr/bin/env bash
# Configures and builds into build/ (or $KORVANE_BUILD_DIR). Extra arguments go to cmake.
# KORVANE_JOBS caps the parallel jobs (default: the cores this process may use).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KORVANE_BUILD_DIR:-$here/build}"
jobs="${KORVANE_JOBS:-$(nproc)}"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVANE_WERROR="$werror" "$@"
cmake --build "$build" --parallel "$jobs"
