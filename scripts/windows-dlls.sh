#!/usr/bin/env bash
# Prints the DLLs that the given Windows programs and plugins need and that Windows itself does
# not bring, one path a line, each once: their import tables (objdump -p) read transitively, each
# DLL name looked up in the folders named by -L (Qt's bin/, the mingw runtime). A name found in
# none of them is the system's (kernel32.dll, ws2_32.dll, ...). windeployqt does this on Windows.
# usage: windows-dlls.sh -L <folder> [-L <folder>...] <file>...
set -euo pipefail
objdump="${KORVANE_OBJDUMP:-x86_64-w64-mingw32-objdump}"
folders=()
files=()
while (($#)); do
  case "$1" in
    -L) folders+=("$2"); shift 2 ;;
    *) files+=("$1"); shift ;;
  esac
done

declare -A seen=()
queue=("${files[@]}")
while ((${#queue[@]})); do
  file="${queue[0]}"
  queue=("${queue[@]:1}")
  while read -r name; do
    key="${name,,}"
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=none
    for folder in "${folders[@]}"; do
      # Windows matches names without regard to case.
      found="$(find "$folder" -maxdepth 1 -iname "$name" -print -quit 2>/dev/null)"
      if [ -n "$found" ]; then
        seen[$key]="$found"
        echo "$found"
        queue+=("$found")
        break
      fi
    done
  done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p' | tr -d '\r')
done
