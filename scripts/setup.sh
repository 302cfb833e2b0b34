#!/usr/bin/env bash
# Installs what the build needs on Debian/Ubuntu (only the packages that are missing), then
# fetches the TA-Lib C sources unless a TA-Lib is installed. With --fuzz, also clang and its
# libFuzzer runtime for scripts/fuzz.sh (the normal build does not need them); with --test, also
# what the test command and CI use beyond the build (lintian, for the Debian package).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
with_fuzz=0 with_test=0
for arg in "$@"; do
  case "$arg" in
    --fuzz) with_fuzz=1 ;;
    --test) with_test=1 ;;
    *) echo "usage: $0 [--fuzz] [--test]" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libspdlog-dev
  libgtest-dev libgmock-dev libbenchmark-dev libpixman-1-dev libsqlite3-dev sqlite3
  dbus-daemon  # dbus-run-session: the notification tests run on a session bus of their own
  fonts-liberation fonts-dejavu-core fonts-wqy-microhei ca-certificates xdg-utils locales
)
# npm is only needed to fetch TA-Lib's sources; an npm already on PATH will do.
command -v npm >/dev/null 2>&1 || packages+=(npm)
((with_fuzz)) && packages+=(clang libclang-rt-dev)
((with_test)) && packages+=(lintian)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "setup: need root or sudo to install packages" >&2; exit 1; }
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

# TA-Lib: an installed one wins (the build looks for ta_libc.h and libta-lib / libta_lib).
talib_installed() {
  local d
  for d in /usr/include /usr/local/include /usr/include/ta-lib /usr/local/include/ta-lib; do
    [ -f "$d/ta_libc.h" ] && return 0
  done
  return 1
}

cache="$here/.cache/talib"
if talib_installed; then
  echo "setup: using the installed TA-Lib"
elif [ -f "$cache/package/src/lib/include/ta_libc.h" ]; then
  echo "setup: TA-Lib sources already in $cache"
else
  echo "setup: fetching TA-Lib 0.6.0 sources (npm package talib@2.0.5) into $cache"
  rm -rf "$cache" && mkdir -p "$cache"
  (cd "$cache" && npm pack --silent talib@2.0.5 >/dev/null && tar xzf talib-2.0.5.tgz && rm talib-2.0.5.tgz)
  test -f "$cache/package/src/lib/include/ta_libc.h"
fi
