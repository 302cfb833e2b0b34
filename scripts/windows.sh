#!/usr/bin/env bash
# The Windows programs, their tests and the installer, built on Debian with mingw-w64:
#   bash scripts/windows.sh           the dependencies (scripts/windows-deps.sh, cached), the
#                                     desk, the launcher, the replay and the test programs in
#                                     build-windows/, and build-windows/korvane-<version>-setup.exe
#   bash scripts/windows.sh --core    without Qt: the engine, the credentials, the alerts, the
#                                     replay (no chart) and their tests; no desk, launcher or
#                                     installer (combines with --test)
#   bash scripts/windows.sh --test    the same, then every test program under wine in a fresh
#                                     WINEPREFIX, the installer's silent install and uninstall,
#                                     a credential sealed on Linux opened under wine and back, the
#                                     replay's outputs compared with the Linux build's, and the
#                                     engine's candle path 200 times
# The checks that compare with Linux use the Linux build in build/ (KORVANE_BUILD_DIR), which
# scripts/build.sh -DKORVANE_BUILD_TESTS=ON makes. KORVANE_JOBS caps the parallel jobs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KORVANE_WINDOWS_BUILD_DIR:-$here/build-windows}"
linux_build="${KORVANE_BUILD_DIR:-$here/build}"
jobs="${KORVANE_JOBS:-$(nproc)}"
cache="${KORVANE_WINDOWS_DEPS:-$HOME/.cache/korvane-windows}"
export KORVANE_WINDOWS_DEPS="$cache"
with_test=0 core=0
for arg in "$@"; do
  case "$arg" in
    --test) with_test=1 ;;
    --core) core=1 ;;
    *) echo "usage: $0 [--core] [--test]" >&2; exit 2 ;;
  esac
done
gui=ON
((core)) && gui=OFF
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
triple=x86_64-w64-mingw32

step() { echo "== windows: $* ($((SECONDS / 60)) min $((SECONDS % 60)) s)"; }

step "dependencies"
KORVANE_WINDOWS_NO_QT="$core" KORVANE_DEPS_JOBS="${KORVANE_DEPS_JOBS:-$(( jobs < 4 ? jobs : 4 ))}" \
  bash "$here/scripts/windows-deps.sh"
# TA-Lib is built from the sources scripts/setup.sh fetched, as on Linux.
[ -f "$here/.cache/talib/package/src/lib/include/ta_libc.h" ] || bash "$here/scripts/setup.sh"
qt=""
if ((!core)); then
  qt="$(sed -n 's/^  "\(.*qt6-base-[^"]*\)"$/\1/p' "$cache/prefixes.cmake")"
  [ -d "$qt" ] || { echo "windows: no Qt in $cache/prefixes.cmake" >&2; exit 1; }
fi

step "build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DKORVANE_WERROR="$werror" \
  -DKORVANE_BUILD_TESTS=ON -DKORVANE_BUILD_GUI="$gui" >"$build.configure.log" 2>&1 ||
  { tail -n 40 "$build.configure.log" >&2; exit 1; }
cmake --build "$build" --parallel "$jobs"

# The DLL folders: Qt's, the compiler's runtime, mingw's own (zlib, winpthread).
runtime_dirs=("$(dirname "$("$triple-g++-posix" -print-libgcc-file-name)")" "/usr/$triple/lib")
((core)) || runtime_dirs=("$qt/bin" "${runtime_dirs[@]}")

installer=""
if ((!core)); then

step "installer"
version="$(sed -n 's/^project(korvane VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
stage="$build/stage"
rm -rf "$stage" && mkdir -p "$stage/bin" "$stage/share/korvane"
cp "$build/bin/korvane.exe" "$build/bin/launcher.exe" "$build/bin/korvane-replay.exe" "$stage/bin/"
# Qt's plugins: the Windows platform, its style, the JPEG reader (PNG is built into QtGui).
for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qjpeg.dll; do
  if [ -f "$qt/plugins/$plugin" ]; then
    mkdir -p "$stage/bin/$(dirname "$plugin")"
    cp "$qt/plugins/$plugin" "$stage/bin/$plugin"
  fi
done
dll_args=()
for d in "${runtime_dirs[@]}"; do dll_args+=(-L "$d"); done
mapfile -t dlls < <(bash "$here/scripts/windows-dlls.sh" "${dll_args[@]}" "$stage"/bin/*.exe \
  "$stage"/bin/*/*.dll)
cp "${dlls[@]}" "$stage/bin/"
cp "$here/assets/q2.png" "$here/assets/q3.jpg" "$stage/share/korvane/"
installer="$build/korvane-$version-setup.exe"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$installer" \
  "$here/packaging/windows/korvane.nsi"
echo "windows: $installer ($(du -h "$installer" | cut -f1)), with ${#dlls[@]} DLLs: $(basename -a "${dlls[@]}" | tr '\n' ' ')"
fi

((with_test)) || exit 0

# A fresh prefix for every run, so nothing of an earlier one is found.
export WINEPREFIX="$build/wineprefix"
rm -rf "$WINEPREFIX"
step "wine prefix"
WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64 wineboot -i >"$build/wineboot.log" 2>&1
winepath=""
for d in "${runtime_dirs[@]}"; do winepath+="Z:${d//\//\\};"; done
printf '%s' "$winepath" >"$WINEPREFIX/korvane-winepath"
((core)) || export QT_PLUGIN_PATH="Z:${qt//\//\\}\\plugins"

failures=0
check() {  # <name> <command...>: one named check; its output goes to the log
  local name="$1"
  shift
  if "$@"; then echo "windows check $name: passed"; else echo "windows check $name: FAILED"; failures=$((failures + 1)); fi
}

step "tests under wine"
skipped="$(cat "$build/posix-only-tests.txt")"
echo "windows: POSIX by design, not built here: $skipped"
check ctest ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 900

run_wine() { bash "$here/scripts/wine-run.sh" "$@"; }
tests_bin="$build/tests/bin"

step "the candle path 200 times"
check candles-200 run_wine "$tests_bin/engine_candles_tests.exe" --gtest_repeat=200 \
  --gtest_brief=1 --gtest_filter='*Thread*:*Engine*'

step "a credential sealed on one build opens on the other"
sealed="$build/sealed"
rm -rf "$sealed" && mkdir -p "$sealed"
seal_linux_to_wine() {
  KORVANE_SEAL_HERE="$sealed/linux.enc" "$linux_build/tests/bin/credentials_tests" \
    --gtest_filter='SealedElsewhere.*' >/dev/null &&
    KORVANE_SEALED_ELSEWHERE="$sealed/linux.enc" KORVANE_SEAL_HERE="$sealed/windows.enc" \
      run_wine "$tests_bin/credentials_tests.exe" --gtest_filter='SealedElsewhere.*' &&
    KORVANE_SEALED_ELSEWHERE="$sealed/windows.enc" "$linux_build/tests/bin/credentials_tests" \
      --gtest_filter='SealedElsewhere.*' >/dev/null
}
check sealed-linux-wine-linux seal_linux_to_wine

step "the replay's outputs against the Linux build's"
# The tests' own fixture (a random walk and the engine's journals of it), replayed, swept and
# compared with a journal by both builds: every file they write must be the same bytes.
replay_run() {  # <linux|windows> <args...>, in the fixture folder
  local side="$1"
  shift
  if [ "$side" = linux ]; then
    "$linux_build/bin/korvane-replay" "$@"
  else
    run_wine "$build/bin/korvane-replay.exe" "$@"
  fi
}
replay_same() {
  local fx="$build/replay-fixture" side
  rm -rf "$fx"
  "$linux_build/tests/bin/replay_journal_fixture" "$fx" >/dev/null || return 1
  local common=(--candles btc.csv --lot-sz 0.01 --ct-val 0.01 --tick-sz 0.1 --no-funding --no-chart)
  for side in linux windows; do
    (cd "$fx" &&
      replay_run "$side" --inst BTC-USDT-SWAP "${common[@]}" --equity 1000 \
        --out "$side-single" >/dev/null &&
      replay_run "$side" --inst BTC-USDT-SWAP "${common[@]}" --equity 1000 \
        --sweep sz=0.01,0.02 leverage=5,10 --out "$side-sweep" >/dev/null &&
      replay_run "$side" --journal refused.db "${common[@]}" --sz 0.015 --equity 1000000 \
        --out "$side-journal" >/dev/null) || return 1
  done
  diff -r "$fx/linux-single" "$fx/windows-single" && diff -r "$fx/linux-sweep" "$fx/windows-sweep" &&
    diff -r "$fx/linux-journal" "$fx/windows-journal" &&
    echo "windows: the replay's $(find "$fx/linux-single" "$fx/linux-sweep" "$fx/linux-journal" -type f | wc -l) files are the same bytes on both"
}
check replay-same replay_same

step "installer, silent install and uninstall"
install_round() {
  local dir="$WINEPREFIX/drive_c/users/$USER/AppData/Local/Programs/Korvane"
  run_wine "$installer" /S && [ -f "$dir/bin/korvane.exe" ] && [ -f "$dir/bin/launcher.exe" ] &&
    [ -f "$dir/bin/platforms/qwindows.dll" ] && [ -f "$dir/share/korvane/q2.png" ] &&
    [ -f "$dir/uninstall.exe" ] && run_wine "$dir/uninstall.exe" /S _?="$dir" &&
    [ ! -e "$dir/bin" ]
}
((core)) || check installer install_round

echo "windows: $failures check(s) failed"
[ "$failures" -eq 0 ]
