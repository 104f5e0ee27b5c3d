#!/usr/bin/env bash
# Builds the Windows program and runs, under Wine in a fresh prefix, every test that needs no
# virtual bus (those against the stand-in driver included), then starts the program itself: its
# window must show the logo, the image's version and the request to connect the instrument, and
# closing the window must end the process; then the window without the driver
# (scripts/driver-windows.sh), the whole update against the stand-in driver
# (scripts/update-windows.sh), the command line updating two instruments at once
# (scripts/cli-windows.sh), and a release built, signed and installed (scripts/test-installer.sh).
# Leaves a screenshot in build-windows/windows-start.png.
# --no-toolkit: only what needs no wxWidgets (see build-windows.sh), and no program to start.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${MORVIK_WINDOWS_BUILD:-build-windows}
export MORVIK_WINDOWS_BUILD=$dir
mode=()
[ "${1:-}" = "--no-toolkit" ] && mode=(--no-toolkit)

source scripts/xvfb.sh
source scripts/wine-env.sh "$PWD/$dir/wine"
scripts/build-windows.sh "${mode[@]}"

ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure

if [ ${#mode[@]} -eq 0 ]; then
  scripts/start-windows.sh "$dir/app/orla-tessa-update.exe" "$dir/windows-start.png"
  # English and German, at 100 % and 200 %: contrast, size and language from the screenshots.
  scripts/window-windows.sh "$dir/app/orla-tessa-update.exe" "$dir/window-windows"
  # Without the maker's driver the window says so.
  scripts/driver-windows.sh
  # The whole update under Wine against the stand-in driver, case by case.
  MORVIK_WINDOWS_BUILT=1 scripts/update-windows.sh
  # The command line updating two instruments behind the stand-in driver at once.
  MORVIK_WINDOWS_BUILT=1 scripts/cli-windows.sh
  # A release signed through SoftHSM, its installer's table in a fresh prefix of its own.
  scripts/test-installer.sh "$dir"
fi
