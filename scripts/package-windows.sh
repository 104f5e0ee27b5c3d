#!/usr/bin/env bash
# package-windows.sh BUILD DIST: from a Windows build (its orla-tessa-update.exe built), into DIST:
#   orla-tessa-update-VERSION-windows-x64-setup.exe     the installer (NSIS; /S for silent)
#   orla-tessa-update-VERSION-windows-x64-portable.zip  the program with its notices, to run from anywhere
#   orla-tessa-update-VERSION-windows-x64-symbols.zip   its symbols, for reading crash reports
# The program shipped is stripped of its symbols, which stay in orla-tessa-update.exe.debug (linked
# by .gnu_debuglink); it, the uninstaller and the installer are signed by sign-windows.sh when a
# certificate and key are given. Both the installer and the zip carry THIRD-PARTY-NOTICES.txt: the
# copyright and licence texts of what the program links statically, as Debian ships them for the
# very sources the build used.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
dist=$(realpath "$2")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package-windows: no version in $build" >&2; exit 1; }
host=x86_64-w64-mingw32
exe=orla-tessa-update.exe
name=orla-tessa-update-$version-windows-x64
stage=$build/package
rm -rf "$stage"
mkdir -p "$stage" "$dist"
# makensis runs the signing step in another folder.
for var in MORVIK_SIGN_CERT MORVIK_SIGN_KEY MORVIK_SIGN_PASS_FILE; do
  [ -n "${!var:-}" ] && export "$var=$(realpath "${!var}")"
done

cp "$build/app/$exe" "$stage/$exe"
(
  cd "$stage"
  $host-objcopy --only-keep-debug "$exe" "$exe.debug"
  $host-strip --strip-all "$exe"
  $host-objcopy --add-gnu-debuglink="$exe.debug" "$exe"
)
# Stripping must leave the resources (the carried image, the icon, the version) as they were.
for f in "$build/app/$exe" "$stage/$exe"; do
  $host-objcopy -O binary --only-section=.rsrc "$f" "$stage/$(basename "$(dirname "$f")").rsrc"
done
cmp -s "$stage/app.rsrc" "$stage/package.rsrc" || { echo "package-windows: stripping changed the resources" >&2; exit 1; }
rm -f "$stage"/*.rsrc
echo "package-windows: $exe $(stat -c %s "$build/app/$exe") bytes, stripped $(stat -c %s "$stage/$exe")"
scripts/sign-windows.sh "$stage/$exe"

notices=THIRD-PARTY-NOTICES.txt
{
  echo "Orla Tessa OS Update contains the following software of others, each under its own licence."
  # component name, what it does here, the Debian package whose copyright file covers its source
  while IFS='|' read -r component role package; do
    copyright=/usr/share/doc/$package/copyright
    [ -f "$copyright" ] || { echo "package-windows: $copyright is missing (install $package)" >&2; exit 1; }
    printf '\n%s\n%s (%s)\n%s\n\n' "$(printf '=%.0s' {1..78})" "$component" "$role" "$(printf '=%.0s' {1..78})"
    cat "$copyright"
  done <<'LIST'
wxWidgets 3.2|the window toolkit|libwxbase3.2-1
Expat|XML parser, part of wxWidgets|libexpat1
zlib|compression, part of wxWidgets|libz-mingw-w64
mingw-w64 runtime and winpthreads|the C runtime and threads|mingw-w64-x86-64-dev
GCC runtime libraries|libstdc++ and libgcc, the C++ runtime|gcc-mingw-w64-base
LIST
} | sed 's/$/\r/' >"$stage/$notices"

rm -f "$dist/$name-portable.zip" "$dist/$name-symbols.zip"
(cd "$stage" && zip -q -X -9 "$dist/$name-portable.zip" "$exe" "$notices" && zip -q -X -9 "$dist/$name-symbols.zip" "$exe.debug")
makensis -V2 -NOCD "-DVERSION=$version" "-DPROGRAM=$stage/$exe" "-DNOTICES=$stage/$notices" \
  "-DICON=$build/app/orla-tessa-update.ico" \
  "-DOUTFILE=$dist/$name-setup.exe" "-DSIGN=$PWD/scripts/sign-windows.sh" app/windows/installer.nsi
for f in setup.exe portable.zip symbols.zip; do
  echo "package-windows: $dist/$name-$f"
done
