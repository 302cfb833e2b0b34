#!/usr/bin/env bash
# Shows the desk as a user sees it: runs the built korvane under Xvfb in a throw-away working
# folder holding the header images, and writes a PNG of the screen.
#   scripts/screenshot-desk.sh [OUT.png] [API_KEY SECRET_KEY PASSPHRASE]
# (default OUT: desk-screenshot.png in the build folder)
# KORVANE_BUILD_DIR picks the build (default build/); KORVANE_SCREENSHOT_DELAY the seconds to
# wait before the shot (default 3).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${KORVANE_BUILD_DIR:-$here/build}")"
out="$(realpath -m "${1:-$build/desk-screenshot.png}")"
shift || true
delay="${KORVANE_SCREENSHOT_DELAY:-3}"

[ -x "$build/bin/korvane" ] || { echo "screenshot: no $build/bin/korvane; build it first" >&2; exit 1; }

# Xvfb, ImageMagick's import and a CJK font (the window speaks Chinese), only for this script.
need=()
command -v Xvfb >/dev/null 2>&1 || need+=(xvfb)
command -v import >/dev/null 2>&1 || need+=(imagemagick)
fc-list :lang=zh 2>/dev/null | grep -q . || need+=(fonts-wqy-microhei)
if ((${#need[@]})); then
  echo "screenshot: installing ${need[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${need[@]}"
fi

work="$(mktemp -d)"
xvfb_pid=""
desk_pid=""
cleanup() {
  [ -n "$desk_pid" ] && kill "$desk_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp "$here/assets/q2.png" "$here/assets/q3.jpg" "$work/"

display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1360x680x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

(cd "$work" && DISPLAY=":$display" QT_QPA_PLATFORM=xcb exec "$build/bin/korvane" "$@") \
  >"$work/stdout.txt" 2>"$work/stderr.txt" &
desk_pid=$!
sleep "$delay"
if ! kill -0 "$desk_pid" 2>/dev/null; then
  echo "screenshot: korvane ended early" >&2
  cat "$work/stderr.txt" >&2
  exit 1
fi
import -display ":$display" -window root "$out"
echo "screenshot: wrote $out"
