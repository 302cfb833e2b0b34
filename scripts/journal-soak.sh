#!/usr/bin/env bash
# The journal's soak: the engine's process is killed (SIGKILL) at random points of the order path
# and at random times, over a random price path on two instruments, and started again in the same
# folder each time; at the end no order may have been sent twice, every sell must have closed
# exactly its cycle's units and every unit on the exchange must be in an open cycle or a waiting
# hand-off. The test suite runs a short version of it; this runs the long one.
#   scripts/journal-soak.sh [kills, default 250] [seed]
# KORVANE_BUILD_DIR as in build.sh (the build needs -DKORVANE_BUILD_TESTS=ON).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KORVANE_BUILD_DIR:-$here/build}"
program="$build/tests/bin/engine_journal_crash_tests"
[ -x "$program" ] || { echo "journal-soak: $program not built (build with -DKORVANE_BUILD_TESTS=ON)" >&2; exit 1; }
KORVANE_SOAK_KILLS="${1:-250}" KORVANE_SOAK_SEED="${2:-20261224}" \
  exec "$program" --gtest_filter='JournalSoak.*'
