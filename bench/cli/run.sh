#!/usr/bin/env bash
# Command-line benchmark: one instrument, then eight at once, each update whole (default reboot
# delays), in one run. Usage: bench/cli/run.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target cli_bench >/dev/null
"$build/bench/cli/cli_bench" ${2:+"$2"}
