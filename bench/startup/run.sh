#!/usr/bin/env bash
# Start-up benchmark: the program against a minimal wxWidgets program showing the same layout, both
# under the same Xvfb in one run, in English and in German (both programs in the same locale).
# Usage: bench/startup/run.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build} rounds=${2:-15}
cmake --build "$build" --target orla-tessa-update startup_layout_only startup_bench >/dev/null
unset DISPLAY
source scripts/xvfb.sh
for lang in C.UTF-8 de_DE.UTF-8; do
  if ! locale -a | grep -qix "${lang/UTF-8/utf8}"; then
    echo "$lang: not installed (locale -a), left out"
    continue
  fi
  echo "LANG=$lang"
  LANG=$lang LANGUAGE= LC_ALL= LC_MESSAGES= "$build/bench/startup/startup_bench" "$rounds" \
    "$build/app/orla-tessa-update" "$build/bench/startup/startup_layout_only"
done
