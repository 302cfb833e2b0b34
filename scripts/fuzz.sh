#!/usr/bin/env bash
# scripts/fuzz.sh TARGET MINUTES: a libFuzzer campaign on one target, one worker.
# Targets: candle_reply account_replies credential_file config_json. The growing corpus lives in
# build-fuzz/corpus/TARGET (seeded from tests/data/fuzz/TARGET), crashes in build-fuzz/artifacts/TARGET/.
# A crash worth keeping goes into tests/data/fuzz/TARGET/ once fixed, so every replay checks it.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/fuzz-common.sh
source "$repo/scripts/fuzz-common.sh"

if [ $# -ne 2 ]; then
  echo "usage: $0 TARGET MINUTES   (targets: ${fuzz_targets[*]})" >&2
  exit 2
fi
target="${1#fuzz_}"
minutes="$2"
[[ " ${fuzz_targets[*]} " == *" $target "* ]] || { echo "fuzz: unknown target '$1' (${fuzz_targets[*]})" >&2; exit 2; }
[[ "$minutes" =~ ^[0-9]+$ ]] && [ "$minutes" -gt 0 ] || { echo "fuzz: MINUTES must be a whole number above 0" >&2; exit 2; }
fuzz_toolchain_present || { echo "fuzz: clang with libFuzzer not found (scripts/setup.sh --fuzz installs it)" >&2; exit 1; }

build="${FUZZ_BUILD_DIR:-$repo/build-fuzz}"
fuzz_build "$build" "fuzz_$target"

corpus="$build/corpus/$target"
artifacts="$build/artifacts/$target"
mkdir -p "$corpus" "$artifacts"
# Candle tables need 170 rows (about 17 KB); 64 KiB leaves room without slowing the mutations.
"$build/fuzz/fuzz_$target" -max_total_time=$((minutes * 60)) -max_len=65536 -rss_limit_mb=2048 \
  -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$repo/tests/data/fuzz/$target"
