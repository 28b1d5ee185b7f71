#!/usr/bin/env bash
# Converts the bundled sample logs the way Kestrix! starts the converter, and
# shows what it printed and the files it wrote.
#   demo.sh CONVERTER MARKER SAMPLES_DIR WORK_DIR
set -euo pipefail
converter=$1 marker=$2 samples=$3 work=$4

rm -rf "$work"
mkdir -p "$work"
cp "$samples"/*.bin "$work"/
cd "$work"
for log in *.bin; do
  name=${log%.bin}
  printf '\n$ ct2kestrix %s %s\n' "$marker" "$name"
  "$converter" "$marker" "$name"
  printf -- '--- %s/%s.c2k\n' "$work" "$name"
  cat "$name.c2k"
done
