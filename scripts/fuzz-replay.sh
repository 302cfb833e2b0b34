#!/usr/bin/env bash
# Replays every committed fuzz corpus (tests/data/fuzz/TARGET/*) once through its target, under
# ASan and UBSan: deterministic, a few seconds. Skips with exit 0 where clang or libFuzzer is missing.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fuzz_targets=(candle_reply account_replies credential_file config_json)

# True when clang++ can link a libFuzzer target here.
fuzz_toolchain_present() {
  command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1 || return 1
  local probe
  probe="$(mktemp -d)"
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' \
    >"$probe/probe.cpp"
  local ok=0
  clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1 || ok=1
  rm -rf "$probe"
  return $ok
}

# fuzz_build DIR TARGET...: configures DIR with clang, libFuzzer and ASan/UBSan, builds the targets.
fuzz_build() {
  local dir="$1"
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$repo" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKORVANE_BUILD_FUZZ=ON -DKORVANE_BUILD_TESTS=OFF -DKORVANE_SANITIZE=address,undefined >/dev/null
  fi
  cmake --build "$dir" -j "${FUZZ_JOBS:-4}" --target "$@"
}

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
