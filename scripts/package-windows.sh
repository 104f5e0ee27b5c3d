#!/usr/bin/env bash
# package-windows.sh BUILD DIST: from a Windows build (its orla-tessa-update.exe and orla-tessa-cli.exe
# built), into DIST:
#   orla-tessa-update-VERSION-windows-x64-setup.exe     the installer (NSIS; /S for silent)
#   orla-tessa-update-VERSION-windows-x64-portable.zip  the two programs with their notices and a
#                                                       short read-me, to run from anywhere
#   orla-tessa-update-VERSION-windows-x64-symbols.zip   their symbols, for reading crash reports
# The programs shipped are stripped of their symbols, which stay in NAME.exe.debug (linked by
# .gnu_debuglink). When a certificate and key are given, sign-windows.sh signs every Windows file
# an owner runs: the two programs, the uninstaller, the installer and NSIS's plug-in DLLs, which
# the installer and uninstaller unpack and load (signed in a copy of NSIS's plug-in folder that
# makensis takes instead of its own). Both the installer and the zip carry THIRD-PARTY-NOTICES.txt:
# the copyright and licence texts of what the programs link statically, as Debian ships them for
# the very sources the build used.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
dist=$(realpath "$2")
# MORVIK_INSTALLER_VERSION: for tests only, an installer that claims another version around the
# same programs (an upgrade or a downgrade without a second build).
version=${MORVIK_INSTALLER_VERSION:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")}
[ -n "$version" ] || { echo "package-windows: no version in $build" >&2; exit 1; }
host=x86_64-w64-mingw32
exe=orla-tessa-update.exe
cli=orla-tessa-cli.exe
name=orla-tessa-update-$version-windows-x64
stage=$build/package
rm -rf "$stage"
mkdir -p "$stage" "$dist"
# makensis runs the signing step in another folder. A key in a token is named by its pkcs11: URI,
# which is no path.
for var in MORVIK_SIGN_CERT MORVIK_SIGN_KEY MORVIK_SIGN_PASS_FILE MORVIK_SIGN_PKCS11_MODULE; do
  case ${!var:-} in "" | pkcs11:*) ;; *) export "$var=$(realpath "${!var}")" ;; esac
done

cp "$build/app/$exe" "$stage/$exe"
cp "$build/cli/$cli" "$stage/$cli"
(
  cd "$stage"
  for program in "$exe" "$cli"; do
    $host-objcopy --only-keep-debug "$program" "$program.debug"
    $host-strip --strip-all "$program"
    $host-objcopy --add-gnu-debuglink="$program.debug" "$program"
  done
)
# Stripping must leave the resources (the carried image, the icon, the version) as they were.
for program in "app/$exe" "cli/$cli"; do
  $host-objcopy -O binary --only-section=.rsrc "$build/$program" "$stage/built.rsrc"
  $host-objcopy -O binary --only-section=.rsrc "$stage/$(basename "$program")" "$stage/stripped.rsrc"
  cmp -s "$stage/built.rsrc" "$stage/stripped.rsrc" ||
    { echo "package-windows: stripping changed the resources of $program" >&2; exit 1; }
  echo "package-windows: $program $(stat -c %s "$build/$program") bytes, stripped $(stat -c %s "$stage/$(basename "$program")")"
done
rm -f "$stage"/*.rsrc
plugins=$stage/nsis-plugins
mkdir -p "$plugins"
cp /usr/share/nsis/Plugins/amd64-unicode/*.dll "$plugins/"
scripts/sign-windows.sh "$stage/$exe" "$stage/$cli" "$plugins"/*.dll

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

# The portable zip's read-me: what needs what, in Windows' line ends.
readme=README.txt
sed 's/$/\r/' >"$stage/$readme" <<TEXT
Orla Tessa OS Update $version

orla-tessa-update.exe  updates the OS of a Morvik Orla Tessa: start it, connect the
                       instrument to the USB port and press Update.
orla-tessa-cli.exe     the same from the command line (orla-tessa-cli --help).

Both reach the instrument through the Morvik Generic USB Driver, which is installed on
its own: install it first if this PC does not have it yet. Without it the window says
that the driver is not installed.

Both run from any folder; they write nothing beside themselves. THIRD-PARTY-NOTICES.txt
holds the licences of the software of others that they contain.
TEXT

rm -f "$dist/$name-portable.zip" "$dist/$name-symbols.zip"
(cd "$stage" && zip -q -X -9 "$dist/$name-portable.zip" "$exe" "$cli" "$notices" "$readme" &&
  zip -q -X -9 "$dist/$name-symbols.zip" "$exe.debug" "$cli.debug")
year=$(sed -n 's/^set(MORVIK_RELEASE_DATE \([0-9]\{4\}\)-.*/\1/p' CMakeLists.txt)
makensis -V2 -NOCD -INPUTCHARSET UTF8 "-DVERSION=$version" "-DYEAR=$year" "-DPROGRAM=$stage/$exe" \
  "-DCLI=$stage/$cli" "-DNOTICES=$stage/$notices" "-DICON=$build/app/orla-tessa-update.ico" \
  "-DPLUGINS=$plugins" "-DOUTFILE=$dist/$name-setup.exe" "-DSIGN=$PWD/scripts/sign-windows.sh" \
  app/windows/installer.nsi
for f in setup.exe portable.zip symbols.zip; do
  echo "package-windows: $dist/$name-$f"
done
