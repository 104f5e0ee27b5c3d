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
  # Real USB through libusb, and umockdev to emulate USB devices in its tests.
  libusb-1.0-0-dev umockdev libumockdev-dev
  # The Windows build (mingw-w64 with posix threads, Debian's source packages) and Wine for its tests.
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev python3 wine wine64
  # The stand-in driver for the Windows tests: the DDK headers and libntoskrnl.a of mingw-w64.
  mingw-w64-x86-64-dev
  # The window's catalogs, and the tests that read it as a screen reader does and in German.
  gettext locales dbus-bin at-spi2-core python3-pyatspi
  # The sleep lock's test: logind played by python-dbusmock on a private system bus.
  dbus-daemon python3-dbusmock
  # The packages for owners (scripts/package.sh) and their checks.
  nsis osslsigncode openssl zip unzip lintian appstream desktop-file-utils
  # hardening-check (devscripts) on the installed program; the toolkit's own catalogs, which the
  # Debian package recommends.
  devscripts wx3.2-i18n
  # Release signing tested offline: a PKCS#11 token played by SoftHSM; 7-Zip unpacks the installer
  # to check the signatures of the programs and plug-in DLLs inside it.
  softhsm2 libengine-pkcs11-openssl opensc 7zip
  # The page: the core compiled to WebAssembly, and Chromium to run it against emulated USB.
  emscripten chromium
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
# The German test runs the program under LANG=de_DE.UTF-8; the installer's test (Wine takes
# Windows' display language from the locale) also runs it in Japanese.
for name in de_DE ja_JP; do
  if ! locale -a 2>/dev/null | grep -qix "$name.utf8"; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo localedef -i "$name" -f UTF-8 "$name.UTF-8"
  fi
done
