#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a normal build, the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, and a
# short fuzz run. FUZZ_SECONDS sets the fuzz time per target (default 60); --quick runs only the
# normal build's tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
quick=0
[ "${1:-}" = "--quick" ] && quick=1

scripts/deps.sh
scripts/check-includes.sh
scripts/check-format.sh
source scripts/xvfb.sh

jobs=$(nproc)
# Each stage says when it starts, in seconds since the start, so a slow stage shows in CI's log.
stage() { echo "== [${SECONDS}s] $*"; }
# The sanitizer and fuzz builds keep only line tables (-g1): their reports still name every function
# and line, and the builds take about a third less time than with full debug information.
lines_only=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

stage "normal build and tests"
build build
ctest --test-dir build -j "$jobs" --output-on-failure
[ $quick -eq 1 ] && exit 0

stage "Debian packages: made, installed with apt-get, started and removed"
scripts/package.sh linux
scripts/test-deb.sh dist

stage "the web page: the core as WebAssembly, its tests under node, the page in headless Chromium"
scripts/build-web.sh build-web
ctest --test-dir build-web -j "$jobs" --output-on-failure
scripts/test-web.sh

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
build build-asan -DMORVIK_SANITIZE=address,undefined -DMORVIK_BENCH=OFF "${lines_only[@]}"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure

stage "ThreadSanitizer (threaded tests)"
build build-tsan -DMORVIK_SANITIZE=thread -DMORVIK_BENCH=OFF "${lines_only[@]}"
# No GTK accessibility bridge in the threaded tests: its libraries lock where the sanitizer cannot see.
NO_AT_BRIDGE=1 TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan -j "$jobs" -L threaded --output-on-failure --no-tests=ignore

stage "fuzzing"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DMORVIK_FUZZ=ON -DMORVIK_BENCH=OFF \
  -DMORVIK_SANITIZE=address,undefined "${lines_only[@]}" >/dev/null
cmake --build build-fuzz -j "$jobs" --target morvik_fuzzers
scripts/fuzz.sh build-fuzz "${FUZZ_SECONDS:-60}"

stage "Windows build, its tests under Wine, and the program started"
scripts/test-windows.sh
stage "all passed"
