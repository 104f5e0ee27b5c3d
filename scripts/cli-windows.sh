#!/usr/bin/env bash
# cli-windows.sh: orla-tessa-cli.exe under Wine against two simulated Orla Tessas behind the
# stand-in driver, told apart by their serial numbers. "update --all --json" must update both at
# once: exit status 0, a "done" line for each with the image's OS, each image received byte for
# byte, each instrument running the new OS afterwards. Without instruments "list" exits 3 (none).
# Files land in build-windows/cli-windows/.
#
# Uses the caller's Wine prefix (WINEPREFIX) or makes a fresh one; needs a display for Wine's
# device notices (a private Xvfb when DISPLAY is unset). Builds first unless MORVIK_WINDOWS_BUILT=1.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${MORVIK_WINDOWS_BUILD:-build-windows}
export MORVIK_WINDOWS_BUILD=$dir
source scripts/xvfb.sh
if [ -z "${WINEPREFIX:-}" ]; then
  source scripts/wine-env.sh "$PWD/$dir/wine-cli"
fi
if [ "${MORVIK_WINDOWS_BUILT:-0}" != 1 ]; then
  scripts/build-windows.sh >/dev/null
fi

cli=$PWD/$dir/cli/orla-tessa-cli.exe
standin=$PWD/$dir/tests/windows/standin
image=$PWD/$dir/tools/orla_tessa_os.bin
out=$PWD/$dir/cli-windows
serials=(OT-330001 OT-330002)
UpdateLimit=240 # seconds; reached only when the case fails

fail() { echo "cli-windows: $*" >&2; exit 1; }
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.05
  done
}

rm -rf "$out"
mkdir -p "$out"
started=$SECONDS

# Nobody there: the documented status for no instrument.
set +e
wine "$cli" list >"$out/none.out" 2>"$out/none.err"
none=$?
set -e
[ $none -eq 3 ] || fail "list without instruments exited $none, not 3: $(cat "$out/none.err")"

# The host first (it brings up the bus and Wine's device notices), then both instruments.
mkfifo "$out/standin.in"
(cd "$standin" && exec wine orla-tessa-standin.exe --unplugged --reboot-delay=200 "--serial=${serials[0]}" \
  "--status-file=$(winepath -w "$out/instrument.status")" "--save-image=$(winepath -w "$out/received.bin")" \
  <"$out/standin.in" >"$out/standin.out" 2>&1) &
host=$!
exec {standin_in}>"$out/standin.in"
wait_for 60 grep -q 'ready' "$out/standin.out" || fail "the instruments' host did not start: $(cat "$out/standin.out")"
echo plug >&"$standin_in"
echo "plug ${serials[1]}" >&"$standin_in"
wait_for 60 grep -q "plugged in ${serials[1]}" "$out/standin.out" ||
  fail "the instruments did not plug in: $(cat "$out/standin.out")"

set +e
timeout $UpdateLimit wine "$cli" update --all --json >"$out/update.out" 2>"$out/update.err"
status=$?
set -e
[ $status -eq 0 ] || fail "update --all exited $status: $(cat "$out/update.err") $(cat "$out/update.out")"

for k in 0 1; do
  serial=${serials[$k]}
  suffix=""
  [ "$k" -eq 0 ] || suffix="-$serial"
  done_line=$(grep -F '"event":"done"' "$out/update.out" | grep -F "\"serial\":\"$serial\"" || true)
  [ -n "$done_line" ] || fail "no \"done\" for $serial: $(cat "$out/update.out")"
  [[ "$done_line" == *'"os_version":"v1.12"'* ]] || fail "$serial: $done_line"
  ! grep -F '"event":"failed"' "$out/update.out" | grep -qF "\"serial\":\"$serial\"" || fail "$serial failed"
  status_file=$out/instrument.status$suffix
  wait_for 30 grep -qx 'os_version=112' "$status_file" || fail "$serial runs $(grep '^os_' "$status_file" | tr '\n' ' ')"
  grep -qx 'images_received=1' "$status_file" || fail "$serial received no whole image"
  cmp -s "$out/received.bin$suffix" "$image" || fail "$serial received other bytes than the carried image"
done

echo quit >&"$standin_in"
exec {standin_in}>&-
wait "$host" || fail "the instruments' host failed: $(cat "$out/standin.out")"
echo "cli-windows: two instruments updated at once by orla-tessa-cli.exe in $((SECONDS - started)) s"
