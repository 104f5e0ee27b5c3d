#!/usr/bin/env bash
# Update benchmark: the bus's round-trip floor, then whole updates against the simulator, in one
# run under a private Xvfb. Usage: bench/update/run.sh [BUILD_DIR] [FLOOR_ROUND_TRIPS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target update_bench orla-tessa-sim >/dev/null
unset DISPLAY
source scripts/xvfb.sh
"$build/bench/update/update_bench" ${2:+"$2"}
