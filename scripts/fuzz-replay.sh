#!/usr/bin/env bash
# Replays every committed fuzz corpus (tests/data/fuzz/TARGET/*) once through its target, under
# ASan and UBSan: deterministic, a few seconds. Skips with exit 0 where clang or libFuzzer is missing.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/fuzz-common.sh
source "$repo/scripts/fuzz-common.sh"

if ! fuzz_toolchain_present; then
  echo "fuzz-replay: SKIPPED: clang with libFuzzer is not installed (scripts/setup.sh --fuzz installs it)"
  exit 0
fi

build="${FUZZ_REPLAY_BUILD_DIR:-$repo/build-fuzz-replay}"
fuzz_build "$build" "${fuzz_targets[@]/#/fuzz_}"

failed=0
for target in "${fuzz_targets[@]}"; do
  binary="$build/fuzz/fuzz_$target"
  seeds=("$repo/tests/data/fuzz/$target"/*)
  if [ ! -x "$binary" ]; then
    echo "fuzz-replay: $target: no binary (not configured here), skipped"
    continue
  fi
  if "$binary" -rss_limit_mb=2048 -timeout=30 "${seeds[@]}" >"$build/replay-$target.log" 2>&1; then
    echo "fuzz-replay: $target: ${#seeds[@]} inputs, no crash"
  else
    echo "fuzz-replay: $target: FAILED (log: $build/replay-$target.log)"
    tail -n 30 "$build/replay-$target.log"
    failed=1
  fi
done
exit $failed
