#!/usr/bin/env bash
# Runs one Windows program under wine for the Windows build's tests (the toolchain file makes it
# the emulator of every test): in the WINEPREFIX that scripts/windows.sh prepared, with the DLL
# folders of the dependencies on WINEPATH, and with wine's own chatter kept out of the output.
# The program's own standard output and error pass unchanged.
set -uo pipefail
: "${WINEPREFIX:?scripts/windows.sh sets WINEPREFIX}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
if [ -z "${WINEPATH:-}" ] && [ -f "$WINEPREFIX/korvane-winepath" ]; then
  WINEPATH="$(cat "$WINEPREFIX/korvane-winepath")"
  export WINEPATH
fi
# The lines wine writes itself (not the program): its loader's and its drivers' notes.
noise='^(wine: |[0-9a-f]{4}:(err|fixme|warn):|err:|fixme:|MESA-LOADER:|libEGL warning:|X Error of failed request|ALSA lib )'
wine "$@" 2> >(grep -Ev "$noise" >&2)
