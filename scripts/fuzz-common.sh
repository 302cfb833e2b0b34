# Sourced by fuzz.sh and fuzz-replay.sh, with $repo set to the checkout.
fuzz_targets=(candle_reply account_replies credential_file config_json alert_settings journal_reader)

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
