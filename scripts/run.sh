#!/usr/bin/env bash
# Sets up, builds and starts the launcher. The programs' working folder is run/ in the checkout
# (config.json, api_config.enc and the header images live there); the log files go to
# build/bin/logs beside the programs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" -DKORVANE_BUILD_TESTS=OFF
build="${KORVANE_BUILD_DIR:-$here/build}"
mkdir -p "$here/run"
for f in q2.png q3.jpg; do
  [ -f "$here/run/$f" ] || cp "$here/assets/$f" "$here/run/$f"
done
cd "$here/run"
exec "$build/bin/launcher"
