#!/usr/bin/env bash
# USB update benchmark: a libusb ping-pong floor and whole updates, both through umockdev's
# emulation, in one run under a private Xvfb. Usage: bench/usb/run.sh [BUILD_DIR] [ROUND_TRIPS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target usb_update_bench >/dev/null
unset DISPLAY
source scripts/xvfb.sh
"$build/bench/usb/usb_update_bench" ${2:+"$2"}
