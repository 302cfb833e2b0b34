#!/usr/bin/env bash
# Builds the libraries the Windows programs link, with Debian's mingw-w64, from Debian's own
# source packages (apt-get source through a private APT configuration: no system file changes).
# Each one installs into $KORVANE_WINDOWS_DEPS/<package>-<version> (default
# ~/.cache/korvane-windows), so a new Debian version builds again and an unchanged one is kept;
# prefixes.cmake there lists the folders for cmake/mingw-w64-x86_64.cmake. Static libraries where
# that is simplest, Qt as DLLs. TA-Lib is built by the project itself from the sources
# scripts/setup.sh fetches. Each build's CPU time (user + system, /usr/bin/time -v) goes to
# <package>-<version>/cpu.txt and into the summary at the end.
# KORVANE_DEPS_JOBS caps the parallel jobs (default 4: the machine is shared).
set -euo pipefail
here="${KORVANE_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cache="${KORVANE_WINDOWS_DEPS:-$HOME/.cache/korvane-windows}"
jobs="${KORVANE_DEPS_JOBS:-4}"
toolchain="$here/cmake/mingw-w64-x86_64.cmake"
triple=x86_64-w64-mingw32
mkdir -p "$cache"

# What the cross build and the Windows tests need from Debian itself.
packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev wine wine64 nsis
  dpkg-dev cmake ninja-build pkg-config perl tcl make qt6-base-dev qt6-base-dev-tools)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "windows-deps: installing ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "windows-deps: need root or sudo" >&2; exit 1; }
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

# The private APT configuration: the system's own suites, as deb-src lines, in the cache.
apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/parts"
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
cat >"$apt_dir/sources.list" <<EOF
deb-src http://deb.debian.org/debian $codename main
deb-src http://deb.debian.org/debian $codename-updates main
deb-src http://deb.debian.org/debian-security $codename-security main
EOF
apt_opts=(-o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts="$apt_dir/parts"
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir" -o APT::Sandbox::User=root
  -o Debug::NoLocking=1)
# The source lists are read again at most once a day.
if [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mtime -1 2>/dev/null)" ]; then
  apt-get "${apt_opts[@]}" -qq update
fi

# version_of <source package>: the version apt-get source would fetch.
version_of() {
  apt-get "${apt_opts[@]}" source --print-uris "$1" 2>/dev/null |
    sed -nE "s/^'[^']*' ${1}_([^ ]+)\.dsc .*/\1/p" | head -n 1
}

# unpack <source package> <version>: the Debian source tree (Debian's patches applied) in
# $cache/src; prints its folder.
unpack() {
  local pkg="$1" ver="$2" dir="$cache/src/$1-$2"
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir" "$cache/src/tmp-$pkg" && mkdir -p "$cache/src/tmp-$pkg"
    (cd "$cache/src/tmp-$pkg" && apt-get "${apt_opts[@]}" -qq source "$pkg" >/dev/null)
    local tree
    tree="$(find "$cache/src/tmp-$pkg" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
    mv "$tree" "$dir" && rm -rf "$cache/src/tmp-$pkg"
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

prefixes=()
summary=()
# build <source package> <function>: runs the function (source folder, install folder) unless
# this version is installed already; its CPU time is recorded.
build() {
  local pkg="$1" fn="$2" ver
  ver="$(version_of "$pkg")"
  [ -n "$ver" ] || { echo "windows-deps: no source package $pkg" >&2; exit 1; }
  local prefix="$cache/$pkg-${ver//:/_}"
  prefixes+=("$prefix")
  if [ -f "$prefix/.done" ]; then
    summary+=("$pkg $ver: cached ($(cat "$prefix/cpu.txt" 2>/dev/null || echo '?'))")
    return
  fi
  echo "windows-deps: building $pkg $ver"
  local src
  src="$(unpack "$pkg" "$ver")"
  # A build of the same version cut off earlier goes on where it stopped (Qt's takes long).
  if [ "$(cat "$cache/build/$pkg/.version" 2>/dev/null)" != "$ver" ]; then
    rm -rf "$cache/build/$pkg"
  fi
  rm -rf "$prefix" && mkdir -p "$prefix" "$cache/build/$pkg"
  echo "$ver" >"$cache/build/$pkg/.version"
  local log="$cache/build/$pkg.log"
  # Libraries built before this one are found through the toolchain file.
  local IFS=';'
  export KORVANE_WINDOWS_EXTRA_PREFIXES="${prefixes[*]}"
  unset IFS
  if ! /usr/bin/time -v -o "$cache/build/$pkg.time" bash -c "set -euo pipefail; $(declare -f cmake_lib "$fn"); \
      $(declare -p toolchain triple jobs cache); $fn '$src' '$prefix' '$cache/build/$pkg'" \
      >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "windows-deps: $pkg failed, the whole log is $log" >&2
    exit 1
  fi
  awk -F': ' '/User time/{u=$2} /System time/{s=$2} /Elapsed/{e=$2}
    END{printf "%.1f CPU-min, %s wall\n", (u+s)/60, e}' "$cache/build/$pkg.time" >"$prefix/cpu.txt"
  touch "$prefix/.done"
  rm -rf "$cache/build/$pkg"
  summary+=("$pkg $ver: built, $(cat "$prefix/cpu.txt")")
}

cmake_lib() {  # <source> <prefix> <build> <cmake settings...>: a static library with its config
  local src="$1" prefix="$2" dir="$3"
  shift 3
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@"
  cmake --build "$dir" --parallel "$jobs"
  cmake --install "$dir"
}

openssl_build() {
  cd "$3" && "$1/Configure" mingw64 --prefix="$2" --libdir=lib no-shared no-tests \
    no-module no-engine CC="$triple-gcc-posix" AR="$triple-ar" RANLIB="$triple-ranlib" \
    RC="$triple-windres"
  make -j"$jobs" build_libs >/dev/null
  make install_dev >/dev/null
}

curl_build() {
  cmake_lib "$1" "$2" "$3" -DCURL_USE_OPENSSL=ON -DCURL_ZLIB=ON -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
}

# The Debian tree is SQLite's full source: the amalgamation is made with the build machine's
# tools (tclsh), then compiled once for Windows with Debian's own feature settings.
sqlite_build() {
  mkdir -p "$3/host" && cd "$3/host" && "$1/configure" --disable-tcl >/dev/null
  make sqlite3.c sqlite3.h >/dev/null
  mkdir -p "$2/include" "$2/lib/pkgconfig"
  "$triple-gcc-posix" -O2 -c sqlite3.c -o sqlite3.o -DSQLITE_THREADSAFE=1 \
    -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_UNLOCK_NOTIFY \
    -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_RTREE \
    -DSQLITE_MAX_VARIABLE_NUMBER=250000 -DSQLITE_ENABLE_JSON1
  "$triple-ar" rcs "$2/lib/libsqlite3.a" sqlite3.o
  cp sqlite3.h "$1/src/sqlite3ext.h" "$2/include/"
}

googletest_build() { cmake_lib "$1" "$2" "$3" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON; }
fmt_build() { cmake_lib "$1" "$2" "$3" -DFMT_TEST=OFF -DFMT_DOC=OFF; }
# spdlog takes its file names as wide strings, so a log folder under a user's non-ASCII home
# opens (the project hands it path::native(), which is wide there).
spdlog_build() {
  cmake_lib "$1" "$2" "$3" -DSPDLOG_FMT_EXTERNAL=ON \
    -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_WCHAR_FILENAMES=ON
}
json_build() { cmake_lib "$1" "$2" "$3" -DJSON_BuildTests=OFF -DJSON_Install=ON; }
simdjson_build() { cmake_lib "$1" "$2" "$3" -DSIMDJSON_DEVELOPER_MODE=OFF; }
pixman_build() {
  cd "$3" && "$1/configure" --host="$triple" --prefix="$2" --disable-shared --enable-static \
    --disable-gtk --disable-libpng --disable-openmp CC="$triple-gcc-posix" >/dev/null
  make -j"$jobs" -C pixman install >/dev/null
  make install-pkgconfigDATA >/dev/null
}

# Qt Core, Gui, Widgets, DBus (loads libdbus at run time: on Windows it finds none, and the desk
# notifies through the tray instead) and Test (the widget tests), the windows platform plugin and
# the PNG and JPEG readers; nothing else. Debian's tarball lacks wintab, hence no tablet events; the windows
# plugin of 6.4 does not build without OpenGL.
qt_build() {
  cmake -S "$1" -B "$3" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$2" -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF \
    -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_testlib=ON -DFEATURE_png=ON -DFEATURE_jpeg=ON \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=ON -DFEATURE_dbus_linked=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_opengl=ON \
    -DFEATURE_openssl=OFF -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF -DFEATURE_gif=OFF \
    -DFEATURE_ico=ON -DFEATURE_sql_sqlite=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_jpeg=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_freetype=OFF -DFEATURE_system_doubleconversion=OFF \
    -DFEATURE_zstd=OFF -DFEATURE_brotli=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF
  cmake --build "$3" --parallel "$jobs"
  cmake --install "$3" >/dev/null
}

build openssl openssl_build
build curl curl_build
build sqlite3 sqlite_build
build googletest googletest_build
build fmtlib fmt_build
build spdlog spdlog_build
build nlohmann-json3 json_build
build simdjson simdjson_build
build pixman pixman_build
# KORVANE_WINDOWS_NO_QT=1 (scripts/windows.sh --core): everything but Qt.
[ "${KORVANE_WINDOWS_NO_QT:-0}" = "1" ] || build qt6-base qt_build

{
  echo "# Written by scripts/windows-deps.sh: the mingw-w64 libraries' install folders."
  echo "set(KORVANE_WINDOWS_PREFIXES"
  for p in "${prefixes[@]}"; do echo "  \"$p\""; done
  echo ")"
} >"$cache/prefixes.cmake"

echo "windows-deps: in $cache"
printf '  %s\n' "${summary[@]}"
