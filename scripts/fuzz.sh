#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for the given seconds each, starting from its corpus in
# tests/fuzz/corpus/<target>/; new inputs go to a scratch folder so the kept corpus stays small.
# Usage: scripts/fuzz.sh BUILD_DIR [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1 seconds=${2:-60}
# The decoder is fed whole received transfers, which reach the link's largest datagram (65,552
# bytes), far past libFuzzer's default input limit of 4,096.
max_len() {
  if [ "$1" = fuzz_decode ]; then echo "-max_len=65552"; fi
}
found=0
for bin in "$dir"/tests/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  found=1
  name=$(basename "$bin")
  scratch=$(mktemp -d)
  seeds=tests/fuzz/corpus/$name
  echo "-- $name for ${seconds}s"
  "$bin" -max_total_time="$seconds" -print_final_stats=1 $(max_len "$name") -artifact_prefix="$dir/$name-" \
    "$scratch" $( [ -d "$seeds" ] && echo "$seeds" ) 2>&1 | tail -n 12
  rm -rf "$scratch"
done
[ $found -eq 1 ] || echo "no fuzz targets built"
