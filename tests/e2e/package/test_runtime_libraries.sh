#!/usr/bin/env bash
# The libraries the static raylib names for dlopen against the build's two
# lists: those the game loads before its window and the package depends on
# (file=package), and the sound libraries, opened only for sound, which the
# game never plays. A name raylib gains, or one the list keeps after raylib
# dropped it, fails.
# Usage: test_runtime_libraries.sh <libraylib.a> "<file=package...>" "<sound file...>"
set -euo pipefail
archive=$1
read -r -a listed <<<"$2"
read -r -a sound <<<"$3"

mapfile -t named < <(strings -a "$archive" | grep -E '^lib[A-Za-z0-9_+.-]+\.so(\.[0-9]+)*$' | sort -u)
((${#named[@]})) || { echo "FAIL: $archive names no library at all: not the archive meant?"; exit 1; }
files=()
for entry in "${listed[@]}"; do files+=("${entry%%=*}"); done

status=0
for name in "${named[@]}"; do
  if [[ " ${files[*]} ${sound[*]} " == *" $name "* ]]; then
    echo "ok   $name"
  else
    echo "FAIL $name: raylib opens it, but it is in neither list (cmake/raylib.cmake)"
    status=1
  fi
done
for file in "${files[@]}"; do
  if [[ " ${named[*]} " != *" $file "* ]]; then
    echo "FAIL $file: listed, but raylib no longer names it"
    status=1
  fi
done
exit "$status"
