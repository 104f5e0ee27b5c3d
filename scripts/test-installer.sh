#!/usr/bin/env bash
# test-installer.sh [BUILD]: the Windows packages as a release makes them, then the installer as
# an owner meets it, under Wine, one table.
#
# Signing is a release's, offline: the key lives in a SoftHSM token and is used through its
# PKCS#11 URI, time stamps come from a local time stamp authority (tests/windows/signing-fixture.sh),
# everything thrown away afterwards. The release: `scripts/package.sh --release windows` with
# interface classes of another driver, built fresh in BUILD/installer-test/release; its
# RELEASE-VALUES.txt and SHA256SUMS are checked. MORVIK_INSTALLER_RELEASE=0 packages BUILD's
# programs instead, signed the same way (a quick rerun). A second installer of the same programs
# claims the next version (the upgrade, and from it the downgrade).
#
# Checked without Wine: every Windows file an owner runs carries a valid, time-stamped signature by
# the token's key (the installer, the programs and the plug-in DLLs inside it, the portable zip's
# programs), the portable zip's contents and read-me, the notices, the version information.
# Then, under Wine in a fresh prefix, each row of the table from the state the row before left:
# the installer in German and in Japanese as Windows' display language (Wine's comes from the
# locale: scripts/deps.sh makes de_DE.UTF-8 and ja_JP.UTF-8), its window's caption NSIS's in that
# language, cancelled with nothing left; a silent install, the installed program starting, an
# install through its pages in English with Enter on each, whose Finish (the start box on, as it
# comes) starts the program through explorer.exe until its window shows; an install and an
# uninstall while the program runs (status 3, nothing changed), the upgrade into another folder
# (the old one removed by its own uninstaller), a downgrade refused silently (status 4) and asked
# with No as the default (status 4), and the uninstall that leaves nothing of the program. Without
# a display it starts a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-${MORVIK_WINDOWS_BUILD:-build-windows}}")
work=$build/installer-test
fail() { echo "test-installer: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
source scripts/xvfb.sh
source scripts/x-window.sh
source tests/windows/signing-fixture.sh "$work/signing"
title="Orla Tessa OS Update"

if [ "${MORVIK_INSTALLER_RELEASE:-1}" = 1 ]; then
  generic=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0
  MORVIK_RELEASE_BUILD=$work/release MORVIK_GUID_USB_GENERIC=$generic \
    MORVIK_GUID_USB_TRACE=1f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 MORVIK_GUID_USB_LEGACY="{2F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}" \
    scripts/package.sh --release windows >"$work/release.log" 2>&1 || { tail -n 30 "$work/release.log" >&2; fail "the release failed"; }
  programs=$work/release/windows
  dist=$work/release/dist
  (cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the release's files"
  for value in "MORVIK_GUID_USB_GENERIC $generic" "MORVIK_GUID_USB_TRACE 1f1e2d3c" "MORVIK_GUID_USB_LEGACY {2F1E2D3C" MORVIK_USB_VENDOR_IDS; do
    grep -q "^  $value" "$dist/RELEASE-VALUES.txt" || { cat "$dist/RELEASE-VALUES.txt" >&2; fail "RELEASE-VALUES.txt lacks $value"; }
  done
  grep -q "^  MORVIK_GUID_USB_GENERIC $generic" "$work/release.log" || fail "the release did not print its interface classes"
  echo "test-installer: the release built fresh, signed through the token, its values beside SHA256SUMS"
else
  programs=$build
  dist=$work/dist
  MORVIK_SIGN_REQUIRED=1 scripts/package-windows.sh "$build" "$dist" >"$work/package.log" 2>&1 ||
    { tail -n 30 "$work/package.log" >&2; fail "packaging failed"; }
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$programs/CMakeCache.txt")
IFS=. read -r major minor patch <<<"$version"
newer=$major.$minor.$((patch + 1))
MORVIK_SIGN_REQUIRED=1 MORVIK_INSTALLER_VERSION=$newer scripts/package-windows.sh "$programs" "$work/newer" \
  >"$work/newer.log" 2>&1 || { tail -n 30 "$work/newer.log" >&2; fail "packaging the newer installer failed"; }
setup=$dist/orla-tessa-update-$version-windows-x64-setup.exe
newer_setup=$work/newer/orla-tessa-update-$newer-windows-x64-setup.exe
portable=$dist/orla-tessa-update-$version-windows-x64-portable.zip

signed() { verify_signed "$1" || { cat "$work/signing/verify.log" >&2; fail "no valid time-stamped signature on $1"; }; }
# Every program and library in an NSIS file (7-Zip unpacks them, the plug-in DLLs included).
signed_inside() {
  local into=$work/unpacked/$(basename "$1")
  7zz x -y "-o$into" "$1" >/dev/null || fail "7-Zip cannot unpack $1"
  local count=0
  while IFS= read -r -d '' pe; do
    signed "$pe"
    count=$((count + 1))
    # 7-Zip rebuilds the installer's uninstaller without the signature it gets when it is written
    # out: that one is checked where it is installed.
  done < <(find "$into" -type f \( -iname '*.exe' -o -iname '*.dll' \) ! -name Uninstall.exe -print0)
  [ "$count" -ge "$2" ] || fail "$1 holds $count programs and libraries, fewer than $2"
}
signed "$setup"
signed "$newer_setup"
# The two programs, System.dll and nsDialogs.dll.
signed_inside "$setup" 4
ls "$work/unpacked/$(basename "$setup")/\$PLUGINSDIR/System.dll" >/dev/null || fail "the installer unpacks no System.dll"
unzip -q "$portable" -d "$work/portable"
unzip -q "$work/newer/orla-tessa-update-$newer-windows-x64-portable.zip" -d "$work/portable-newer"
[ "$(LC_ALL=C ls "$work/portable" | tr '\n' ' ')" = "README.txt THIRD-PARTY-NOTICES.txt orla-tessa-cli.exe orla-tessa-update.exe " ] ||
  fail "the portable zip holds other than the two programs, the read-me and the notices"
signed "$work/portable/orla-tessa-update.exe"
signed "$work/portable/orla-tessa-cli.exe"
grep -q "Morvik Generic USB Driver" "$work/portable/README.txt" || fail "the read-me does not name the driver"
# The notices name each statically linked component with its licence text, in Windows' line ends.
for component in "wxWidgets 3.2" Expat zlib "mingw-w64 runtime and winpthreads" "GCC runtime libraries"; do
  grep -q "^$component (.*)"$'\r'"\$" "$work/portable/THIRD-PARTY-NOTICES.txt" || fail "the notices lack $component"
done
grep -q "Permission is hereby granted" "$work/portable/THIRD-PARTY-NOTICES.txt" || fail "the notices lack licence texts"
echo "test-installer: every program and library signed and time-stamped through the token"
# The version information of the programs and the installer, fixed numbers and texts, one product
# name and a copyright; the program's manifest carries the same version.
year=$(sed -n 's/^set(MORVIK_RELEASE_DATE \([0-9]\{4\}\)-.*/\1/p' CMakeLists.txt)
for exe in "$work/portable/orla-tessa-update.exe" "$work/portable/orla-tessa-cli.exe" "$setup"; do
  python3 - "$exe" "$version" "$year" <<'PY' || fail "$exe does not carry version $version, the product's name and its copyright"
import re, struct, sys
data, version, year = open(sys.argv[1], "rb").read(), sys.argv[2], sys.argv[3]
numbers = [int(n) for n in version.split(".")] + [0]
fixed = data.find(struct.pack("<I", 0xFEEF04BD))
ms, ls = struct.unpack_from("<II", data, fixed + 8)
def values(key):
    pattern = re.escape(key.encode("utf-16-le")) + rb"\0\0(?:\0\0)?((?:[^\0]\0|[\0-\xff][^\0])+)"
    return [t.decode("utf-16-le") for t in re.findall(pattern, data)]
sys.exit(fixed < 0 or [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF] != numbers[:4] or
         not values("ProductVersion") or any(t != version for t in values("ProductVersion")) or
         values("ProductName") != ["Orla Tessa OS Update"] or
         values("LegalCopyright") != [f"Copyright \u00a9 {year} Morvik Electronic Instruments"])
PY
done
grep -qa "name=\"Morvik.OrlaTessaUpdate\" version=\"$version.0\"" "$work/portable/orla-tessa-update.exe" ||
  fail "the program's manifest does not carry version $version"

source scripts/wine-env.sh "$work/wine"
# Wine would copy the shortcut into this machine's desktop menu; the test keeps to its prefix.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
wineserver -w
c=$WINEPREFIX/drive_c
default_dir="$c/Program Files/Morvik/Orla Tessa OS Update"
custom_dir="$c/Orla Tessa elsewhere"
custom_win='C:\Orla Tessa elsewhere'
shortcut="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orla Tessa OS Update.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrlaTessaUpdate'

# The prefix's files (with the checksums of ours) and every registry line that names the program
# or its maker.
snapshot() {
  (cd "$c" && find . | grep -v -i -e '/temp/' -e '^./windows/' | sort) >"$1.files"
  (cd "$c" && find . -type f | { grep -i -e morvik -e orla || true; } | { grep -v -i '/temp/' || true; } | sort |
    xargs -r -d '\n' sha256sum) >>"$1.files"
  (cd "$c" && find users -ipath 'users/*/temp/*' | sort) >"$1.temp"
  grep -i -e 'orla[ -]\?tessa' -e morvik "$WINEPREFIX"/*.reg | grep -v -e '^[^:]*:#time=' | sort >"$1.reg" || true
}
unchanged_since() {
  snapshot "$work/now"
  diff "$1.files" "$work/now.files" >&2 || fail "$row: files changed (above)"
  diff "$1.reg" "$work/now.reg" >&2 || fail "$row: registry entries changed (above)"
}
# run EXPECTED PROGRAM ARGS...: a Windows program's exit status, once every process it left ends
# (while the installed program runs, once the program itself ends).
run() {
  local expected=$1 status=0
  shift
  wine "$@" >>"$work/wine.log" 2>&1 || status=$?
  [ -n "$program_pid" ] || wineserver -w
  [ "$status" -eq "$expected" ] || fail "$row: $(basename "$1") $* ended with status $status, not $expected"
}
# run_line EXPECTED LINE: as run, for a command line that must reach the program as it stands. NSIS
# reads /D= and _?= only unquoted, spaces and all, which wine's quoting of arguments would spoil:
# a batch file hands the line over.
run_line() {
  printf '@%s\r\n@exit /b %%errorlevel%%\r\n' "$2" >"$c/line.bat"
  run "$1" cmd /c 'C:\line.bat'
  rm "$c/line.bat"
}
# installed VERSION DIR PORTABLE: the programs (as signed in the portable zip made with the same
# installer), notices, uninstaller, shortcut and entry of this version in DIR
installed() {
  local dir=$2 same=$3
  cmp -s "$dir/orla-tessa-update.exe" "$same/orla-tessa-update.exe" || fail "$row: the program is not in $dir"
  cmp -s "$dir/orla-tessa-cli.exe" "$same/orla-tessa-cli.exe" || fail "$row: the command line is not in $dir"
  cmp -s "$dir/THIRD-PARTY-NOTICES.txt" "$same/THIRD-PARTY-NOTICES.txt" || fail "$row: the notices are not in $dir"
  signed "$dir/Uninstall.exe"
  signed_inside "$dir/Uninstall.exe" 1
  [ -s "$shortcut" ] && grep -a -q 'orla-tessa-update.exe' "$shortcut" || fail "$row: no Start-menu shortcut to the program"
  wine reg query "$key" >"$work/key.txt" 2>&1 || fail "$row: no uninstall entry"
  local value
  for value in "DisplayName.*Orla Tessa OS Update" "DisplayVersion.*$1\$" "Publisher.*Morvik Electronic Instruments" \
    'DisplayIcon.*orla-tessa-update.exe' 'UninstallString.*Uninstall.exe' 'EstimatedSize.*0x' \
    'URLInfoAbout.*https://' 'HelpLink.*https://' 'URLUpdateInfo.*https://' \
    "InstallLocation.*$(basename "$dir")"; do
    tr -d '\r' <"$work/key.txt" | grep -q "$value" || { cat "$work/key.txt" >&2; fail "$row: the uninstall entry lacks $value"; }
  done
}
program_pid=
start_program() { # the installed program, until its window shows
  wine "$1/orla-tessa-update.exe" >"$work/program.log" 2>&1 &
  program_pid=$!
  window=$(await_window "$title" "$program_pid" 60) || fail "$row: the installed program showed no window"
}
stop_program() {
  xdotool windowfocus --sync "$window" key --clearmodifiers alt+F4
  wait "$program_pid" || fail "$row: the program ended with status $?"
  program_pid=
  wineserver -w
}
# answer_with KEY TITLE: presses KEY in the dialog titled TITLE once it shows.
answer_with() {
  local dialog
  for _ in $(seq 600); do
    dialog=$(window_titled "$2")
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || fail "$row: no dialog \"$2\""
  sleep 1
  xdotool windowfocus --sync "$dialog" key --clearmodifiers "$1"
}

# The installer's own window: its title is NSIS's caption for the language it picked, and a page
# adds a space to it. NSIS picks the language by Windows' display language, which Wine takes from
# the process's locale.
declare -A setup_title=([de_DE.UTF-8]="Installation von $title" [ja_JP.UTF-8]="$title セットアップ")
setup_window() { window_titled "$1 ?"; }
# row_languages LOCALE...: the installer started under each LOCALE in turn (two installers' windows
# at once, with no window manager, take each other's key presses) shows its first page in that
# language; Cancel, confirmed, leaves nothing.
row_languages() {
  local locale installer dialog status
  for locale in "$@"; do
    locale -a | grep -qix "${locale/UTF-8/utf8}" || fail "$row: no locale $locale on this machine (scripts/deps.sh makes it)"
    LC_ALL=$locale wine "$setup" >>"$work/wine.log" 2>&1 &
    installer=$!
    for _ in $(seq 300); do
      dialog=$(setup_window "${setup_title[$locale]}")
      [ -n "$dialog" ] && break
      kill -0 "$installer" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$dialog" ] || fail "$row: no installer window \"${setup_title[$locale]}\" (shown: $(shown_titles))"
    # Escape until it asks whether to cancel, under the same caption (a press made while the page
    # is still being set up goes nowhere); Yes is the default.
    for _ in $(seq 60); do
      [ -z "$(window_titled "${setup_title[$locale]}")" ] || break
      xdotool windowfocus --sync "$dialog" key --clearmodifiers Escape 2>/dev/null || true
      sleep 0.5
    done
    answer_with Return "${setup_title[$locale]}"
    status=0
    wait "$installer" || status=$?
    [ "$status" -eq 1 ] || fail "$row: the cancelled installer ended with status $status, not 1"
  done
  wineserver -w
  unchanged_since "$work/before"
}
shown_titles() {
  local id
  for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do printf '"%s" ' "$(xdotool getwindowname "$id")"; done
}
# An owner taking every default: Install on the first page, Finish on the last with its start box
# as it comes (on). Enter presses the page's default button; while the files go in that button is
# disabled and NSIS lets the press go. Finish hands the program to explorer.exe, which starts it
# as the desktop's user: its window must show.
row_finish_page() {
  wine "$setup" >>"$work/wine.log" 2>&1 &
  local installer=$! dialog
  window=
  for _ in $(seq 120); do
    window=$(window_titled "$title")
    [ -n "$window" ] && break
    dialog=$(setup_window "$title Setup")
    [ -z "$dialog" ] || xdotool windowfocus --sync "$dialog" key --clearmodifiers Return 2>/dev/null || true
    sleep 0.5
  done
  [ -n "$window" ] || fail "$row: no program window after Finish (shown: $(shown_titles))"
  wait "$installer" || fail "$row: the installer ended with status $?"
  installed "$version" "$default_dir" "$work/portable"
  xdotool windowfocus --sync "$window" key --clearmodifiers alt+F4
  wineserver -w
}

row_install() {
  run 0 "$setup" /S
  installed "$version" "$default_dir" "$work/portable"
}
row_start() {
  scripts/start-windows.sh "$default_dir/orla-tessa-update.exe" "$work/installed-start.png" >>"$work/wine.log"
  wineserver -w
}
row_install_while_running() {
  start_program "$default_dir"
  snapshot "$work/running"
  run 3 "$newer_setup" /S
  unchanged_since "$work/running"
  stop_program
}
row_uninstall_while_running() {
  start_program "$default_dir"
  snapshot "$work/running"
  # Run in place (_?=): the status is the uninstaller's own, not that of the copy it otherwise starts.
  local folder='C:\Program Files\Morvik\Orla Tessa OS Update'
  run_line 3 "\"$folder\\Uninstall.exe\" /S _?=$folder"
  unchanged_since "$work/running"
  stop_program
}
row_upgrade_elsewhere() {
  run_line 0 "\"$(winepath -w "$newer_setup")\" /S /D=$custom_win"
  installed "$newer" "$custom_dir" "$work/portable-newer"
  [ ! -e "$default_dir" ] || fail "$row: the earlier folder is still there: $(ls -A "$default_dir")"
  [ ! -e "$c/Program Files/Morvik" ] || fail "$row: the maker's empty folder is still there"
}
row_downgrade_silent() {
  snapshot "$work/newer-installed"
  run 4 "$setup" /S
  unchanged_since "$work/newer-installed"
}
row_downgrade_asked() {
  snapshot "$work/newer-installed"
  # Enter takes the default button: No.
  answer_with Return "$title Setup" &
  local answer=$!
  run 4 "$setup"
  wait "$answer" || fail "$row: the question was not answered"
  unchanged_since "$work/newer-installed"
}
row_uninstall() {
  run 0 "$custom_dir/Uninstall.exe" /S
  snapshot "$work/after"
  diff "$work/before.files" "$work/after.files" >&2 || fail "$row: files (above) left behind"
  diff "$work/before.reg" "$work/after.reg" >&2 || fail "$row: registry entries (above) left behind"
  # The uninstaller cannot delete the copy of itself that runs: Windows deletes it at the next start.
  comm -13 "$work/before.temp" "$work/after.temp" | while read -r f; do
    grep -q -F "$(printf 'C:/%s' "$f" | sed 's|/|\\\\|g')" "$WINEPREFIX/system.reg" ||
      fail "$row: $f is left in the temporary folder, not to be deleted at the next start"
  done
}

# row | what it does
rows=(
  "the installer in Windows' display language, German and Japanese: Cancel leaves nothing|row_languages de_DE.UTF-8 ja_JP.UTF-8"
  "a silent install into the default folder|row_install"
  "the installed program starts and shows its window|row_start"
  "an install through its pages, Enter on each: Finish starts the program|row_finish_page"
  "an install while the program runs: status 3, nothing changed|row_install_while_running"
  "an uninstall while the program runs: status 3, nothing changed|row_uninstall_while_running"
  "the upgrade into another folder: the earlier one removed by its uninstaller|row_upgrade_elsewhere"
  "a silent downgrade: status 4, nothing changed|row_downgrade_silent"
  "a downgrade asked, No the default: status 4, nothing changed|row_downgrade_asked"
  "the uninstall: nothing of the program remains|row_uninstall"
)
snapshot "$work/before"
for entry in "${rows[@]}"; do
  IFS='|' read -r row action <<<"$entry"
  started=$SECONDS
  $action
  echo "test-installer: $row: ok ($((SECONDS - started)) s)"
done
