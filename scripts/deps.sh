#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libwxgtk3.2-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth x11-utils xdotool imagemagick time
  libx11-dev
  # The Windows build (mingw-w64 with posix threads, Debian's source packages) and Wine for its tests.
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev python3 wine wine64
  # The stand-in driver for the Windows tests: the DDK headers and libntoskrnl.a of mingw-w64.
  mingw-w64-x86-64-dev
  # The packages for owners (scripts/package.sh) and their checks.
  nsis osslsigncode openssl zip unzip lintian appstream desktop-file-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
