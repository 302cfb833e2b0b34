#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. KORVANE_BUILD_DIR and KORVANE_JOBS as in build.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh" --test
bash "$here/scripts/build.sh" -DKORVANE_BUILD_TESTS=ON
build="${KORVANE_BUILD_DIR:-$here/build}"
jobs="${KORVANE_JOBS:-$(nproc)}"
# One test reads exchange figures under a decimal-comma locale; make one if the machine has none.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && command -v localedef >/dev/null 2>&1; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo -n)
  "${sudo[@]}" localedef -i de_DE -c -f UTF-8 de_DE.UTF-8 2>/dev/null || true
fi
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 300
