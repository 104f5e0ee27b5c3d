#!/usr/bin/env bash
# test-installer.sh [BUILD]: packages the Windows program of BUILD (default build-windows, its
# orla-tessa-update.exe built) signed with a throwaway self-signed certificate made here and
# deleted afterwards, and checks the signatures and the third-party notices. Then, under Wine in a
# fresh prefix: installs it silently (/S), checks the program, its notices, the uninstaller, the
# Start-menu shortcut and the uninstall entry, starts the installed program until its window shows
# (start-windows.sh), uninstalls it silently and checks that nothing of it remains, in the files or
# in the registry. Without a display it starts a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-${MORVIK_WINDOWS_BUILD:-build-windows}}")
work=$build/installer-test
fail() { echo "test-installer: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
source scripts/xvfb.sh
certs=$(mktemp -d)
trap 'rm -rf "$certs"; '"$(trap -p EXIT | sed -e "s/^trap -- '//" -e "s/' EXIT\$//")" EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -keyout "$certs/key.pem" -out "$certs/cert.pem" \
  -subj "/CN=Orla Tessa throwaway test certificate" -addext extendedKeyUsage=codeSigning >/dev/null 2>&1
MORVIK_SIGN_CERT=$certs/cert.pem MORVIK_SIGN_KEY=$certs/key.pem scripts/package-windows.sh "$build" "$work/dist"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=orla-tessa-update-$version-windows-x64
verify() {
  osslsigncode verify -CAfile "$certs/cert.pem" -in "$1" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log" >&2; fail "no valid signature on $1"; }
}
verify "$work/dist/$name-setup.exe"
unzip -q "$work/dist/$name-portable.zip" -d "$work/portable"
[ "$(LC_ALL=C ls "$work/portable" | tr '\n' ' ')" = "THIRD-PARTY-NOTICES.txt orla-tessa-update.exe " ] ||
  fail "the portable zip holds other than the program and its notices"
# The notices name each statically linked component with its licence text, in Windows' line ends.
for component in "wxWidgets 3.2" Expat zlib "mingw-w64 runtime and winpthreads" "GCC runtime libraries"; do
  grep -q "^$component (.*)"$'\r'"\$" "$work/portable/THIRD-PARTY-NOTICES.txt" || fail "the notices lack $component"
done
grep -q "Permission is hereby granted" "$work/portable/THIRD-PARTY-NOTICES.txt" || fail "the notices lack licence texts"
verify "$work/portable/orla-tessa-update.exe"
echo "test-installer: the installer and the program are signed"
# The version information of both, fixed numbers and texts, and the program's manifest carry the
# program's one version.
for exe in "$work/portable/orla-tessa-update.exe" "$work/dist/$name-setup.exe"; do
  python3 - "$exe" "$version" <<'PY' || fail "$exe does not carry version $version"
import re, struct, sys
data, version = open(sys.argv[1], "rb").read(), sys.argv[2]
numbers = [int(n) for n in version.split(".")] + [0]
fixed = data.find(struct.pack("<I", 0xFEEF04BD))
ms, ls = struct.unpack_from("<II", data, fixed + 8)
texts = re.findall(rb"P\0r\0o\0d\0u\0c\0t\0V\0e\0r\0s\0i\0o\0n\0\0\0(?:\0\0)?((?:[^\0]\0)+)", data)
sys.exit(fixed < 0 or [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF] != numbers[:4] or
         not texts or any(t.decode("utf-16-le") != version for t in texts))
PY
done
grep -qa "name=\"Morvik.OrlaTessaUpdate\" version=\"$version.0\"" "$work/portable/orla-tessa-update.exe" ||
  fail "the program's manifest does not carry version $version"

source scripts/wine-env.sh "$work/wine"
# Wine would copy the shortcut into this machine's desktop menu; the test keeps to its prefix.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
wineserver -w
snapshot() { # the prefix's files and every registry line that names the program or its maker
  (cd "$WINEPREFIX/drive_c" && find . | grep -v -i -e '/temp/' -e '^./windows/' | sort) >"$1.files"
  (cd "$WINEPREFIX/drive_c" && find users -ipath 'users/*/temp/*' | sort) >"$1.temp"
  grep -i -e 'orla[ -]\?tessa' -e morvik "$WINEPREFIX"/*.reg | sort >"$1.reg" || true
}
snapshot "$work/before"

wine "$work/dist/$name-setup.exe" /S || fail "the silent install failed"
wineserver -w
dir="$WINEPREFIX/drive_c/Program Files/Morvik/Orla Tessa Update"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orla Tessa OS Update.lnk"
cmp -s "$dir/orla-tessa-update.exe" "$work/portable/orla-tessa-update.exe" || fail "the program is not installed"
cmp -s "$dir/THIRD-PARTY-NOTICES.txt" "$work/portable/THIRD-PARTY-NOTICES.txt" || fail "the notices are not installed"
verify "$dir/Uninstall.exe"
[ -s "$shortcut" ] || fail "no Start-menu shortcut"
grep -a -q 'orla-tessa-update.exe' "$shortcut" || fail "the shortcut does not name the program"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrlaTessaUpdate'
wine reg query "$key" >"$work/key.txt" 2>&1 || fail "no uninstall entry"
for value in "DisplayName.*Orla Tessa OS Update" "DisplayVersion.*$version" "Publisher.*Morvik Electronic Instruments" \
  'DisplayIcon.*orla-tessa-update.exe' 'UninstallString.*Uninstall.exe' 'EstimatedSize.*0x'; do
  grep -q "$value" "$work/key.txt" || { cat "$work/key.txt" >&2; fail "the uninstall entry lacks $value"; }
done
# The same snapshot sees the installation, so that its absence later means something.
snapshot "$work/installed"
! cmp -s "$work/before.files" "$work/installed.files" || fail "the file snapshot does not see the installation"
! cmp -s "$work/before.reg" "$work/installed.reg" || fail "the registry snapshot does not see the installation"
echo "test-installer: installed silently: the program, its notices, the uninstaller, the shortcut and the uninstall entry"

scripts/start-windows.sh "$dir/orla-tessa-update.exe" "$work/installed-start.png"
wineserver -w

wine "$dir/Uninstall.exe" /S || fail "the silent uninstall failed"
# The uninstaller runs on from a copy of itself in the temporary folder: wait for every process.
wineserver -w
snapshot "$work/after"
diff "$work/before.files" "$work/after.files" >&2 || fail "the uninstall left files (above) behind"
diff "$work/before.reg" "$work/after.reg" >&2 || fail "the uninstall left registry entries (above) behind"
# The uninstaller cannot delete the copy of itself that runs: Windows deletes it at the next start.
comm -13 "$work/before.temp" "$work/after.temp" | while read -r f; do
  grep -q -F "$(printf 'C:/%s' "$f" | sed 's|/|\\\\|g')" "$WINEPREFIX/system.reg" ||
    fail "the uninstall left $f in the temporary folder, not to be deleted at the next start"
done
echo "test-installer: uninstalled silently; nothing of the program remains (its temporary copy goes at the next start)"
