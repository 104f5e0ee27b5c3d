#!/usr/bin/env bash
# The codec benchmark natively and as WebAssembly under node, one after the other in one run, with
# the ratio per case (WebAssembly time / native time).
# Usage: bench/codec/run.sh [NATIVE_BUILD] [WEB_BUILD]   (build and build-web by default)
set -euo pipefail
cd "$(dirname "$0")/../.."
native=${1:-build} web=${2:-build-web}
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs

[ -f "$native/build.ninja" ] || cmake -S . -B "$native" -G Ninja >/dev/null
cmake --build "$native" --target codec_bench >/dev/null
if [ -f "$web/build.ninja" ]; then
  cmake --build "$web" --target codec_bench >/dev/null
else
  scripts/build-web.sh "$web" --target codec_bench >/dev/null
fi

native_out=$("$native/bench/codec/codec_bench" --raw)
web_out=$(node --no-experimental-fetch "$web/bench/codec/codec_bench.js" --raw)
native_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$native/CMakeCache.txt")
web_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$web/CMakeCache.txt")
echo "native: $native ($native_type), WebAssembly: $web ($web_type) under node $(node --version)"
# Both print the same cases in the same order.
paste <(printf '%s\n' "$native_out") <(printf '%s\n' "$web_out") |
  awk -F'\t' 'BEGIN { printf "%-16s %12s %12s %7s\n", "case/bytes", "native ns", "wasm ns", "ratio" }
              $1 != $4 || $2 != $5 { print "codec_bench: the two builds timed different cases" > "/dev/stderr"; exit 1 }
              { printf "%-16s %12.1f %12.1f %6.2fx\n", $1 "/" $2, $3, $6, $6 / $3 }'
