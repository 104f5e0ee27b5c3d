#!/usr/bin/env bash
# test-deb.sh [DIST]: installs the Debian packages of DIST (default dist/, made by package.sh) with
# apt-get on this machine, checks what they put there (the programs on the path and hardened as
# hardening-check sees them, the desktop entry and the metadata valid and translated, the icons,
# the manual pages, the postinst that applies the udev rule and does nothing where udev does not
# run, the debug symbols found by the programs' build ids), starts the installed tool under Xvfb
# until its window shows with the logo (on a private Xvfb without a display), then removes both
# packages and checks that none of their files remains. Last it builds the packages again in
# another fresh folder (package-deb.sh, the packaged programs only) and compares them byte for byte
# with DIST's; MORVIK_DEB_REBUILD=0 leaves that out. Needs root or sudo; removes earlier copies of
# the two packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$(realpath "${1:-dist}")
title="Orla Tessa OS Update"
fail() { echo "test-deb: $*" >&2; exit 1; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt() { DEBIAN_FRONTEND=noninteractive $sudo apt-get "$@" -y -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get $* failed"; }; }
packages=(orla-tessa-update orla-tessa-sim)
debs=()
for p in "${packages[@]}"; do
  deb=$(ls "$dist/${p}_"*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || fail "no $p package in $dist"
  debs+=("$deb")
done
version=$(dpkg-deb -f "${debs[0]}" Version)
source scripts/xvfb.sh
source scripts/x-window.sh
work=$(mktemp -d)
tool_pid=""
cleanup() {
  [ -n "$tool_pid" ] && kill "$tool_pid" 2>/dev/null
  [ -n "${MORVIK_XVFB_PID:-}" ] && kill "$MORVIK_XVFB_PID" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for p in "${packages[@]}"; do
  if dpkg-query -W "$p" >/dev/null 2>&1; then apt remove --purge "$p"; fi
done
apt install "${debs[@]}"
for p in "${packages[@]}"; do
  installed "$p" || fail "$p is not installed"
  dpkg-query -L "$p" >>"$work/files"
done

[ "$(command -v orla-tessa-update)" = /usr/bin/orla-tessa-update ] || fail "orla-tessa-update is not on the path"
[ "$(orla-tessa-sim --version)" = "orla-tessa-sim $version" ] || fail "orla-tessa-sim --version: $(orla-tessa-sim --version)"
desktop-file-validate /usr/share/applications/orla-tessa-update.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net /usr/share/metainfo/com.morvik.orla_tessa_update.metainfo.xml >"$work/as.log" 2>&1 ||
  { cat "$work/as.log" >&2; fail "appstreamcli validate"; }
grep -q "<release version=\"$version\"" /usr/share/metainfo/com.morvik.orla_tessa_update.metainfo.xml ||
  fail "the metadata does not name release $version"
for px in 16 32 48 256; do
  icon=/usr/share/icons/hicolor/${px}x${px}/apps/orla-tessa-update.png
  [ "$(identify -format %wx%h "$icon")" = "${px}x${px}" ] || fail "no ${px}-pixel icon"
done
[ -s /usr/share/bash-completion/completions/orla-tessa-cli ] || fail "no bash completion for orla-tessa-cli"
orla-tessa-cli version >"$work/cli.log" 2>&1 || { cat "$work/cli.log" >&2; fail "orla-tessa-cli version"; }
for page in orla-tessa-update orla-tessa-cli orla-tessa-sim; do
  [ -s /usr/share/man/man1/$page.1.gz ] || fail "no manual page $page(1)"
done
# Debian 12's start-up files (crt1.o) carry no CET mark, so no program linked there can be marked
# as CET-ready, whatever its own code: that line of hardening-check waits for a later release.
for program in orla-tessa-update orla-tessa-cli orla-tessa-sim; do
  hardening-check --nocfprotection "/usr/bin/$program" >"$work/hardening.log" 2>&1 || { cat "$work/hardening.log" >&2; fail "hardening-check $program"; }
done
# The menu entry and the metadata in the catalogs' languages.
desktop=/usr/share/applications/orla-tessa-update.desktop
for field in 'Keywords=' 'Name\[de\]=' 'Comment\[ja\]=' 'Keywords\[fr\]='; do
  grep -q "^$field" "$desktop" || fail "the desktop entry has no ${field//\\/}"
done
grep -q 'xml:lang="it"' /usr/share/metainfo/com.morvik.orla_tessa_update.metainfo.xml || fail "the metadata is not translated"
# The symbols: a debug file for each program's build id, in its -dbgsym package.
for p in "${packages[@]}"; do
  id=$(readelf -n "/usr/bin/$p" | sed -n 's/^ *Build ID: //p')
  ddeb=$(ls "$dist/$p-dbgsym_"*.ddeb 2>/dev/null | head -n 1)
  [ -n "$ddeb" ] || fail "no $p-dbgsym package in $dist"
  dpkg-deb -c "$ddeb" >"$work/ddeb.list"
  grep -q "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug$" "$work/ddeb.list" || fail "$ddeb has no symbols for build id $id"
done
# The postinst ran at the installation above; on its own, with a udevadm that records its calls,
# it applies the rule only where udev runs.
dpkg-deb -e "${debs[0]}" "$work/control"
[ -x "$work/control/postinst" ] && [ -x "$work/control/postrm" ] || fail "no postinst or postrm"
mkdir -p "$work/stub"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/udevadm.log" >"$work/stub/udevadm"
chmod 755 "$work/stub/udevadm"
PATH="$work/stub:$PATH" sh "$work/control/postinst" configure || fail "the postinst failed"
if [ -S /run/udev/control ]; then
  grep -q "^trigger --subsystem-match=usb" "$work/udevadm.log" || fail "the postinst did not trigger the instrument's devices"
else
  [ ! -e "$work/udevadm.log" ] || fail "the postinst called udevadm where udev does not run: $(cat "$work/udevadm.log")"
fi
echo "test-deb: installed $(basename "${debs[0]}") and $(basename "${debs[1]}"); checks passed"

# The installed tool, from the path, on a private bus.
MORVIK_USB_BUS="$work/bus" orla-tessa-update >"$work/tool.log" 2>&1 &
tool_pid=$!
window=$(await_window "$title" "$tool_pid" 30) || {
  [ $? -eq 1 ] && { cat "$work/tool.log" >&2; fail "the installed tool ended before showing its window"; }
  fail "no window \"$title\" within 30 s"
}
await_logo "$window" "$work/shot.png" 50 || fail "the installed tool's window shows no logo"
kill "$tool_pid"
wait "$tool_pid" 2>/dev/null || true
tool_pid=""
echo "test-deb: the installed orla-tessa-update showed its window"

apt remove --purge "${packages[@]}"
for p in "${packages[@]}"; do
  ! dpkg-query -W "$p" >/dev/null 2>&1 || fail "$p is still known to dpkg after its removal"
done
left=()
while read -r f; do
  # Shared folders such as /usr/bin stay; every file of ours must be gone.
  if [ -e "$f" ] && ! [ -d "$f" ]; then left+=("$f"); fi
done <"$work/files"
for p in "${packages[@]}"; do
  [ -e "/usr/share/doc/$p" ] && left+=("/usr/share/doc/$p")
done
((${#left[@]} == 0)) || fail "left after removal: ${left[*]}"
echo "test-deb: removed; none of the packages' files remains"

# Reproducible: the same sources built again, in another fresh folder, give the same bytes.
if [ "${MORVIK_DEB_REBUILD:-1}" != 0 ]; then
  again=build-package-again
  started=$(date +%s)
  scripts/package-deb.sh "$work/again" "$again" >"$work/again.log" 2>&1 || { cat "$work/again.log" >&2; fail "the second build failed"; }
  rm -rf "$again"
  for made in "$work/again"/*.deb "$work/again"/*.ddeb; do
    cmp "$made" "$dist/$(basename "$made")" || fail "$(basename "$made") differs between two builds"
  done
  echo "test-deb: built again in $(($(date +%s) - started)) s; every package is the same byte for byte"
fi
