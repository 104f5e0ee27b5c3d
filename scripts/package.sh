#!/usr/bin/env bash
# package.sh [linux|windows|web]: builds the program and makes what owners install, into dist/ (all
# kinds without an argument): the Debian packages with their debug symbols (package-deb.sh, built
# in a fresh folder of their own, build-package/ or MORVIK_PACKAGE_BUILD), and the Windows installer, portable zip and symbols (package-windows.sh) from the cross-built
# program in build-windows/. Signs the Windows files when MORVIK_SIGN_CERT and MORVIK_SIGN_KEY are
# given (sign-windows.sh). The web page's static files (the core as WebAssembly, built in
# build-web/ or MORVIK_WEB_BUILD) go into orla-tessa-update-VERSION-web.zip, to be hosted on any
# HTTPS server (docs/web.md). Ends with SHA256SUMS and the list of what it made.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
case $what in all | linux | windows | web) ;; *) echo "usage: $0 [linux|windows|web]" >&2; exit 2 ;; esac
dist=${MORVIK_DIST:-dist}
scripts/deps.sh
mkdir -p "$dist"

if [ "$what" = all ] || [ "$what" = linux ]; then
  rm -f "$dist"/*.deb "$dist"/*.ddeb
  scripts/package-deb.sh "$dist" "${MORVIK_PACKAGE_BUILD:-build-package}"
fi
if [ "$what" = all ] || [ "$what" = windows ]; then
  windows=${MORVIK_WINDOWS_BUILD:-build-windows}
  MORVIK_WINDOWS_BUILD=$windows scripts/build-windows.sh --target orla-tessa-update
  scripts/package-windows.sh "$windows" "$dist"
fi

if [ "$what" = all ] || [ "$what" = web ]; then
  web=${MORVIK_WEB_BUILD:-build-web}
  scripts/build-web.sh "$web" --target orla-tessa-web
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$web/CMakeCache.txt")
  zip=$PWD/$dist/orla-tessa-update-$version-web.zip
  rm -f "$dist"/orla-tessa-update-*-web.zip
  # Fixed times and order: the same build makes the same zip.
  stage=$(mktemp -d)
  cp -r "$web/web/site" "$stage/orla-tessa-update-$version-web"
  find "$stage" -exec touch -d "$(sed -n 's/^set(MORVIK_RELEASE_DATE \(.*\))$/\1/p' CMakeLists.txt) 00:00:00 UTC" {} +
  (cd "$stage" && find "orla-tessa-update-$version-web" -type f | LC_ALL=C sort | zip -q -X -@ "$zip")
  rm -rf "$stage"
fi

(cd "$dist" && rm -f SHA256SUMS && sha256sum -- * >SHA256SUMS && ls -l)
