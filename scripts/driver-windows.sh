#!/usr/bin/env bash
# driver-windows.sh: what the Windows program asks for without and with the maker's driver, under
# Wine, each case in a fresh prefix of its own, the window's texts read by tests/windows/standin's
# watcher. No driver at all: the window says that the Morvik Generic USB Driver is not installed.
# The stand-in driver installed but never used (no interface of its classes registered yet): the
# same; then an instrument is plugged in and taken away while the program runs, and the window asks
# for the instrument, since the driver has now served a device. The stand-in driver installed and
# used once, its host ended before the program starts (its interface registered, no device
# present): the window asks for the instrument. Needs build-windows/ built with its tests
# (scripts/build-windows.sh); without a display it starts a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$PWD/${MORVIK_WINDOWS_BUILD:-build-windows}
exe=$dir/app/orla-tessa-update.exe
standin=$dir/tests/windows/standin
out=$dir/driver-windows
Prompt="Please connect your Orla Tessa to the USB port."
Missing="The Morvik Generic USB Driver is not installed on this PC. Install it, then connect your Orla Tessa to the USB port."
fail() { echo "driver-windows: $case_name: $*" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"
source scripts/xvfb.sh
source scripts/x-window.sh

wait_for() { # SECONDS COMMAND...
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}
# Starts the program and its watcher, as scripts/update-windows.sh does; the watcher reads the
# window's texts only when asked, once the window shows and has settled.
start_program() {
  mkfifo "$case_dir/watch.in"
  MORVIK_WATCH_LOG=$(winepath -w "$case_dir/watch.log") wine "$exe" >"$case_dir/program.log" 2>&1 &
  program=$!
  (cd "$standin" && exec wine orla-tessa-watch.exe <"$case_dir/watch.in" >"$case_dir/watch.out" 2>&1) &
  watcher=$!
  exec {watch_in}>"$case_dir/watch.in"
  wait_for 90 grep -q '^button ' "$case_dir/watch.out" || fail "the watcher found no window: $(cat "$case_dir/watch.out" "$case_dir/program.log")"
  window=$(await_window "Orla Tessa OS Update" "$program" 60) || fail "the window did not show: $(cat "$case_dir/program.log")"
  sleep 2
}
# shows TEXT: the status line shows TEXT now (a wrapped text's line breaks read as spaces).
shows() {
  local asked
  asked=$(grep -c '^button ' "$case_dir/watch.out")
  echo >&"$watch_in"
  wait_for 30 bash -c "[ \$(grep -c '^button ' '$case_dir/watch.out') -gt $asked ]" || fail "the watcher did not read the window"
  # The texts read last: after the last button line but one.
  tr -d '\r' <"$case_dir/watch.out" | awk -v n="$asked" '/^button /{b++; next} b==n' | tr -s ' ' >"$case_dir/texts"
  grep -qxF "static $1" "$case_dir/texts" || fail "the window does not show \"$1\": $(cat "$case_dir/texts")"
}
stop_program() {
  exec {watch_in}>&-
  wait "$watcher" || true
  xdotool windowfocus --sync "$window" key --clearmodifiers alt+F4
  wait "$program" || fail "the program ended with status $?"
}

case_name="no driver"
case_dir=$out/no-driver
mkdir -p "$case_dir"
(
  source scripts/wine-env.sh "$case_dir/wine" >/dev/null
  start_program
  shows "$Missing"
  stop_program
)
echo "driver-windows: $case_name: \"$Missing\""

case_name="the driver installed, never used"
case_dir=$out/driver-unused
mkdir -p "$case_dir"
(
  source scripts/wine-env.sh "$case_dir/wine" >/dev/null
  mkfifo "$case_dir/standin.in"
  (cd "$standin" && exec wine orla-tessa-standin.exe --unplugged <"$case_dir/standin.in" >"$case_dir/standin.out" 2>&1) &
  host=$!
  exec {standin_in}>"$case_dir/standin.in"
  wait_for 60 grep -q 'ready' "$case_dir/standin.out" || fail "the stand-in did not start: $(cat "$case_dir/standin.out")"
  start_program
  # Installed, but no interface of its classes registered yet: nothing tells it from no driver.
  shows "$Missing"
  echo plug >&"$standin_in"
  wait_for 60 grep -q 'plugged in' "$case_dir/standin.out" || fail "no instrument plugged in: $(cat "$case_dir/standin.out")"
  sleep 3
  echo unplug >&"$standin_in"
  wait_for 60 grep -q 'unplugged' "$case_dir/standin.out" || fail "the instrument did not leave: $(cat "$case_dir/standin.out")"
  sleep 3
  # The driver has served a device now: the prompt returns.
  shows "$Prompt"
  stop_program
  echo quit >&"$standin_in"
  exec {standin_in}>&-
  wait "$host" || fail "the stand-in failed: $(cat "$case_dir/standin.out")"
)
echo "driver-windows: $case_name: \"$Missing\", then after an instrument came and went \"$Prompt\""

case_name="the driver installed, used once"
case_dir=$out/driver-used
mkdir -p "$case_dir"
(
  source scripts/wine-env.sh "$case_dir/wine" >/dev/null
  # An instrument served once, then the host ended: the driver's interface stays registered with
  # no device behind it, as on a PC where the instrument was plugged in before.
  (cd "$standin" && exec wine orla-tessa-standin.exe </dev/null >"$case_dir/standin.out" 2>&1) ||
    fail "the stand-in failed: $(cat "$case_dir/standin.out")"
  grep -q 'plugged in' "$case_dir/standin.out" || fail "no instrument plugged in: $(cat "$case_dir/standin.out")"
  start_program
  shows "$Prompt"
  stop_program
)
echo "driver-windows: $case_name: \"$Prompt\""
