#!/usr/bin/env bash
# Builds the core as WebAssembly with Debian's emscripten: the page (web/, when present) and the
# core's tests, which run under node (ctest --test-dir build-web). The folder is the first
# argument (build-web by default); further arguments go to the build (for example
# --target msg_test), those that begin with -D to the configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-web
if [ $# -gt 0 ] && [[ $1 != -* ]]; then
  dir=$1
  shift
fi

# Debian's emscripten finds its node modules (acorn) only through NODE_PATH when node is not
# Debian's own.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs

settings=() build_args=()
for arg in "$@"; do
  case $arg in -D*) settings+=("$arg") ;; *) build_args+=("$arg") ;; esac
done

emcmake cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${settings[@]}" >/dev/null
cmake --build "$dir" -j "${MORVIK_JOBS:-2}" "${build_args[@]}"
