#!/usr/bin/env bash
# package.sh [linux|windows]: builds the program and makes what owners install, into dist/ (both
# kinds without an argument): the Debian packages with their debug symbols (package-deb.sh, built
# in a fresh folder of their own, build-package/ or MORVIK_PACKAGE_BUILD), and the Windows installer, portable zip and symbols (package-windows.sh) from the cross-built
# program in build-windows/. Signs the Windows files when MORVIK_SIGN_CERT and MORVIK_SIGN_KEY are
# given (sign-windows.sh). Ends with SHA256SUMS and the list of what it made.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
case $what in all | linux | windows) ;; *) echo "usage: $0 [linux|windows]" >&2; exit 2 ;; esac
dist=${MORVIK_DIST:-dist}
scripts/deps.sh
mkdir -p "$dist"

if [ "$what" != windows ]; then
  rm -f "$dist"/*.deb "$dist"/*.ddeb
  scripts/package-deb.sh "$dist" "${MORVIK_PACKAGE_BUILD:-build-package}"
fi
if [ "$what" != linux ]; then
  windows=${MORVIK_WINDOWS_BUILD:-build-windows}
  MORVIK_WINDOWS_BUILD=$windows scripts/build-windows.sh --target orla-tessa-update
  scripts/package-windows.sh "$windows" "$dist"
fi

(cd "$dist" && rm -f SHA256SUMS && sha256sum -- * >SHA256SUMS && ls -l)
