#!/usr/bin/env bash
# driver-windows.sh: what the Windows program asks for with and without the maker's driver, under
# Wine, each in a fresh prefix of its own. No driver (no interface of its classes ever registered):
# the window says that the Morvik Generic USB Driver is not installed. The stand-in driver
# installed, an instrument plugged in once and gone again, its host ended: the window asks for the
# instrument.
# The window's texts are read by tests/windows/standin's watcher. Needs build-windows/ built with
# its tests (scripts/build-windows.sh); without a display it starts a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$PWD/${MORVIK_WINDOWS_BUILD:-build-windows}
exe=$dir/app/orla-tessa-update.exe
standin=$dir/tests/windows/standin
out=$dir/driver-windows
fail() { echo "driver-windows: $case_name: $*" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"
source scripts/xvfb.sh

wait_for() { # SECONDS COMMAND...
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}
# The texts the window shows once it is up, as the watcher reads them.
window_texts() {
  local case_dir=$1
  mkfifo "$case_dir/watch.in"
  wine "$exe" >"$case_dir/program.log" 2>&1 &
  local program=$!
  (cd "$standin" && exec wine orla-tessa-watch.exe <"$case_dir/watch.in" >"$case_dir/watch.out" 2>&1) &
  local watcher=$!
  exec {watch_in}>"$case_dir/watch.in"
  wait_for 90 grep -q '^button ' "$case_dir/watch.out" || fail "the watcher found no window: $(cat "$case_dir/watch.out")"
  # The watcher may find the window while it is still being made: its texts are read again once
  # it shows and has settled.
  source scripts/x-window.sh
  local window
  window=$(await_window "Orla Tessa OS Update" "$program" 60) || fail "the window did not show"
  sleep 2
  echo >&"$watch_in"
  wait_for 30 bash -c "[ \$(grep -c '^button ' '$case_dir/watch.out') -ge 2 ]" || fail "the watcher did not read the window again"
  exec {watch_in}>&-
  wait "$watcher" || true
  xdotool windowfocus --sync "$window" key --clearmodifiers alt+F4
  wait "$program" || fail "the program ended with status $?"
  # The texts read the second time.
  sed -n '/^button /,$p' "$case_dir/watch.out" | tail -n +2 >"$case_dir/texts"
}

# case | whether the stand-in driver serves an instrument before the program starts | the status text
cases=(
  "no driver|no|The Morvik Generic USB Driver is not installed on this PC. Install it, then connect your Orla Tessa to the USB port."
  "the driver installed|yes|Please connect your Orla Tessa to the USB port."
)
for entry in "${cases[@]}"; do
  IFS='|' read -r case_name driver text <<<"$entry"
  case_dir=$out/${case_name// /-}
  mkdir -p "$case_dir"
  (
    source scripts/wine-env.sh "$case_dir/wine" >/dev/null
    if [ "$driver" = yes ]; then
      # The host installs the driver; an instrument comes and goes, and the driver stays installed
      # when the host ends.
      mkfifo "$case_dir/standin.in"
      (cd "$standin" && exec wine orla-tessa-standin.exe --unplugged <"$case_dir/standin.in" >"$case_dir/standin.out" 2>&1) &
      host=$!
      exec {standin_in}>"$case_dir/standin.in"
      wait_for 60 grep -q 'ready' "$case_dir/standin.out" || fail "the stand-in did not start: $(cat "$case_dir/standin.out")"
      echo plug >&"$standin_in"
      wait_for 60 grep -q 'plugged in' "$case_dir/standin.out" || fail "no instrument plugged in: $(cat "$case_dir/standin.out")"
      echo unplug >&"$standin_in"
      wait_for 60 grep -q 'unplugged' "$case_dir/standin.out" || fail "the instrument did not leave: $(cat "$case_dir/standin.out")"
      echo quit >&"$standin_in"
      wait "$host" || true
      wineserver -w
    fi
    window_texts "$case_dir"
    # A long text is wrapped at the line's room: its line breaks read as spaces.
    tr -d '\r' <"$case_dir/texts" | tr -s ' ' | grep -qxF "static $text" || fail "the window does not show \"$text\": $(cat "$case_dir/texts")"
  )
  echo "driver-windows: $case_name: \"$text\""
done
