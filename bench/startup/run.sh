#!/usr/bin/env bash
# Start-up benchmark: the program against a minimal wxWidgets program showing the same layout, both
# under the same Xvfb in one run. Usage: bench/startup/run.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build} rounds=${2:-15}
cmake --build "$build" --target orla-tessa-update startup_layout_only startup_bench >/dev/null
unset DISPLAY
source scripts/xvfb.sh
"$build/bench/startup/startup_bench" "$rounds" "$build/app/orla-tessa-update" "$build/bench/startup/startup_layout_only"
