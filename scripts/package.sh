#!/usr/bin/env bash
# package.sh [--release] [linux|windows|web]: builds the program and makes what owners install, into
# dist/ (every kind without an argument): the Debian packages with their debug symbols
# (package-deb.sh, built in a fresh folder of their own, build-package/ or MORVIK_PACKAGE_BUILD),
# and the Windows installer, portable zip and symbols (package-windows.sh) from the cross-built
# programs in build-windows/. Signs the Windows files when MORVIK_SIGN_CERT and MORVIK_SIGN_KEY are
# given (sign-windows.sh). The web page's static files (the core as WebAssembly, built in
# build-web/ or MORVIK_WEB_BUILD) go into orla-tessa-update-VERSION-web.zip, to be hosted on any
# HTTPS server (docs/web.md). Ends with SHA256SUMS and the list of what it made.
#
# --release (or MORVIK_RELEASE=1): what an owner is to trust. Refuses, before building anything,
# unless all of these are given:
#   MORVIK_GUID_USB_GENERIC, MORVIK_GUID_USB_TRACE, MORVIK_GUID_USB_LEGACY   the maker's driver's
#       interface classes, none of them our default (which only the stand-in driver uses)
#   MORVIK_SIGN_CERT and MORVIK_SIGN_KEY (a key file, or a pkcs11: URI with MORVIK_SIGN_PKCS11_MODULE)
#   MORVIK_SIGN_TIMESTAMP   a time stamp server: every Windows file is signed and time-stamped
# MORVIK_USB_VENDOR_IDS (optional) names the maker's USB vendor ids for the Linux program. Builds
# everything in a fresh folder (MORVIK_RELEASE_BUILD, default build-release/, emptied first; never
# the developer's build/) into its dist/, and writes RELEASE-VALUES.txt beside SHA256SUMS: the
# interface classes and vendor ids the programs were built with, also printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
release=${MORVIK_RELEASE:-0}
if [ "${1:-}" = --release ]; then
  release=1
  shift
fi
what=${1:-all}
case $what in all | linux | windows | web) ;; *) echo "usage: $0 [--release] [linux|windows|web]" >&2; exit 2 ;; esac

cmake_args=()
if [ "$release" = 1 ]; then
  refuse() { echo "package: a release needs $*" >&2; exit 2; }
  # Our defaults: the stand-in driver's classes (usb/CMakeLists.txt).
  sed_default() { sed -n "s/^set(MORVIK_GUID_USB_$1 \"\\([^\"]*\\)\".*/\\1/p" usb/CMakeLists.txt; }
  guid_form() { tr 'A-F' 'a-f' <<<"$1" | sed 's/^{\(.*\)}$/\1/'; }
  for name in GENERIC TRACE LEGACY; do
    var=MORVIK_GUID_USB_$name
    [ -n "${!var:-}" ] || refuse "$var: the maker's driver's interface class"
    default=$(sed_default "$name")
    [ -n "$default" ] || refuse "the default of $var in usb/CMakeLists.txt to compare with"
    [ "$(guid_form "${!var}")" != "$default" ] ||
      refuse "$var other than our default $default, which only the stand-in driver uses"
    cmake_args+=("-D$var=${!var}")
  done
  [ -n "${MORVIK_SIGN_CERT:-}" ] || refuse "MORVIK_SIGN_CERT: the code-signing certificate"
  [ -n "${MORVIK_SIGN_KEY:-}" ] || refuse "MORVIK_SIGN_KEY: its key, a file or a pkcs11: URI"
  case $MORVIK_SIGN_KEY in
    pkcs11:*) [ -n "${MORVIK_SIGN_PKCS11_MODULE:-}" ] || refuse "MORVIK_SIGN_PKCS11_MODULE for the key $MORVIK_SIGN_KEY" ;;
    *) [ -f "$MORVIK_SIGN_KEY" ] || refuse "MORVIK_SIGN_KEY to be a file or a pkcs11: URI: $MORVIK_SIGN_KEY" ;;
  esac
  [ -f "$MORVIK_SIGN_CERT" ] || refuse "MORVIK_SIGN_CERT to be a file: $MORVIK_SIGN_CERT"
  [ -n "${MORVIK_SIGN_TIMESTAMP:-}" ] || refuse "MORVIK_SIGN_TIMESTAMP: a time stamp server's URL"
  cmake_args+=("-DMORVIK_USB_VENDOR_IDS=${MORVIK_USB_VENDOR_IDS:-}")
  export MORVIK_SIGN_REQUIRED=1
  root=${MORVIK_RELEASE_BUILD:-build-release}
  [ "$(realpath -m "$root")" != "$PWD/build" ] || refuse "a folder of its own, not the developer's build/"
  rm -rf "$root"
  mkdir -p "$root"
  dist=$root/dist
  package_build=$root/linux
  # build-windows.sh takes its folder relative to the work tree.
  windows=$(realpath -m --relative-to="$PWD" "$root/windows")
  web=$(realpath -m --relative-to="$PWD" "$root/web")
else
  dist=${MORVIK_DIST:-dist}
  package_build=${MORVIK_PACKAGE_BUILD:-build-package}
  windows=${MORVIK_WINDOWS_BUILD:-build-windows}
  web=${MORVIK_WEB_BUILD:-build-web}
fi
scripts/deps.sh
mkdir -p "$dist"

if [ "$what" = all ] || [ "$what" = linux ]; then
  rm -f "$dist"/*.deb "$dist"/*.ddeb
  scripts/package-deb.sh "$dist" "$package_build" "${cmake_args[@]}"
fi
if [ "$what" = all ] || [ "$what" = windows ]; then
  MORVIK_WINDOWS_BUILD=$windows scripts/build-windows.sh --target orla-tessa-update orla-tessa-cli "${cmake_args[@]}"
  scripts/package-windows.sh "$windows" "$dist"
fi

if [ "$what" = all ] || [ "$what" = web ]; then
  web_args=()
  # A release names the maker's vendor ids to the page's chooser as to the Linux program.
  [ "$release" != 1 ] || web_args=("-DMORVIK_USB_VENDOR_IDS=${MORVIK_USB_VENDOR_IDS:-}")
  scripts/build-web.sh "$web" --target orla-tessa-web "${web_args[@]}"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$web/CMakeCache.txt")
  zip=$(realpath -m "$dist/orla-tessa-update-$version-web.zip")
  rm -f "$dist"/orla-tessa-update-*-web.zip
  # Fixed times and order: the same build makes the same zip.
  stage=$(mktemp -d)
  cp -r "$web/web/site" "$stage/orla-tessa-update-$version-web"
  find "$stage" -exec touch -d "$(sed -n 's/^set(MORVIK_RELEASE_DATE \(.*\))$/\1/p' CMakeLists.txt) 00:00:00 UTC" {} +
  (cd "$stage" && find "orla-tessa-update-$version-web" -type f | LC_ALL=C sort | zip -q -X -@ "$zip")
  rm -rf "$stage"
fi

caches=("$(realpath -m "$package_build/CMakeCache.txt")" "$(realpath -m "$windows/CMakeCache.txt")")
cd "$dist"
rm -f SHA256SUMS RELEASE-VALUES.txt
if [ "$release" = 1 ]; then
  # What the programs were built for, read back from the builds themselves.
  for cache in "${caches[@]}"; do
    [ -f "$cache" ] || continue
    echo "$(basename "$(dirname "$cache")"):"
    # The Windows build is given the vendor ids too (unused there: its driver finds the devices).
    sed -n -e 's/^\(MORVIK_GUID_USB_[A-Z]*\):STRING=\(.*\)/  \1 \2/p' \
      -e 's/^MORVIK_USB_VENDOR_IDS:[A-Z]*=\(.*\)/  MORVIK_USB_VENDOR_IDS \1/p' "$cache"
  done >RELEASE-VALUES.txt
fi
sha256sum -- * >SHA256SUMS
ls -l
[ ! -f RELEASE-VALUES.txt ] || { echo "package: built with:"; cat RELEASE-VALUES.txt; }
