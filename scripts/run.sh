#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool with a simulated Orla Tessa plugged in beside
# it, both on a private virtual USB bus (a fresh folder, removed afterwards). The instrument's display
# shows in this terminal; press Update in the tool's window to install the OS it carries. The
# instrument is unplugged when the tool ends.
# Without a display it runs both under a private Xvfb instead: it waits until the tool has found the
# instrument, saves a screenshot of the window, presses Update itself (a mouse click on the button),
# waits until the instrument has restarted with the new OS, saves a second screenshot, says where
# both are, and ends.
# With --usb the instrument is on real USB instead, emulated by umockdev (orla-tessa-usb-sim runs the
# tool under umockdev-wrapper, the tool reaches it through libusb); without a display it also
# checks that the instrument received the carried image byte for byte. --no-build runs what is
# built (the tests do).
# With --web the tool is the web page instead (the core as WebAssembly, build-web/): served on the
# loopback and opened in Chromium beside the instrument on emulated USB, the device granted to the
# page by a browser policy (scripts/test-web.sh, which needs root for it). Without a display
# Chromium runs headless, the page's Update is pressed, and the instrument must receive the
# carried image byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/x-window.sh
usb=""
web=""
build=yes
for arg in "$@"; do
  case $arg in
  --usb) usb=yes ;;
  --web) web=yes ;;
  --no-build) build="" ;;
  esac
done

if [ -n "$web" ]; then
  if [ -n "$build" ]; then
    scripts/deps.sh
    cmake -S . -B build -G Ninja >/dev/null
    cmake --build build -j "$(nproc)" --target orla-tessa-usb-sim os_image
    scripts/build-web.sh build-web --target orla-tessa-web
  fi
  if [ -n "${DISPLAY:-}" ]; then
    exec scripts/test-web.sh --watch
  fi
  echo "No display: the page in headless Chromium, Update pressed by the page's own button."
  exec scripts/test-web.sh update
fi

if [ -n "$build" ]; then
  scripts/deps.sh
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build -j "$(nproc)" --target orla-tessa-update orla-tessa-sim ${usb:+orla-tessa-usb-sim}
fi
tool=build/app/orla-tessa-update
sim=build/sim/orla-tessa-sim
title="Orla Tessa OS Update"
# Where the layout puts the Update button in the 400 x 170 window.
button_x=333
button_y=137

headless=""
if [ -z "${DISPLAY:-}" ]; then
  headless=yes
  source scripts/xvfb.sh
fi

# Short and under /tmp: the bus's socket paths must fit a socket address.
bus=$(mktemp -d /tmp/orla-bus.XXXXXX)
export MORVIK_USB_BUS="$bus"
status="$bus/instrument.status"
sim_pid=""
tool_pid=""
cleanup() {
  if [ -n "$tool_pid" ]; then kill "$tool_pid" 2>/dev/null || true; wait "$tool_pid" 2>/dev/null || true; fi
  # SIGTERM unplugs the instrument cleanly and prints what it received.
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  if [ -n "${MORVIK_XVFB_PID:-}" ]; then kill "$MORVIK_XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$bus"
}
trap cleanup EXIT

received="$bus/received.bin"
if [ -n "$usb" ]; then
  # The instrument lives in the process that runs the tool; it unplugs when the tool ends.
  run_tool=(build/tests/libusb/orla-tessa-usb-sim --status-file="$status" --save-image="$received" -- "$tool")
else
  "$sim" --status-file="$status" &
  sim_pid=$!
  run_tool=("$tool")
fi

if [ -z "$headless" ]; then
  echo "Press Update in the tool's window; the instrument's display shows here."
  "${run_tool[@]}"
  exit 0
fi

# value KEY: the instrument's current value for KEY, from its status file.
value() { sed -n "s/^$1=//p" "$status" 2>/dev/null || true; }
# wait_for SECONDS CONDITION...: true once the condition holds, false when the time is up.
wait_for() {
  local tenths=$(($1 * 10)); shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    kill -0 "$tool_pid" 2>/dev/null || { echo "The tool ended unexpectedly." >&2; exit 1; }
    sleep 0.1
  done
  return 1
}
connected() { [ "$(value packets_in)" -ge 2 ] 2>/dev/null; }     # the OS and boot version queries
update_started() { [ "$(value packets_in)" -gt 2 ] 2>/dev/null; } # Update sends the first request
restarted() { [ "$(value mode)" = os ] && [ "$(value restarts)" -ge 2 ] 2>/dev/null; }

# shot NAME: saves a screenshot of the tool's window as build/NAME.png.
shot() {
  # A screenshot of a window id that does not exist waits for a mouse click for ever.
  xwininfo -id "$window" >/dev/null 2>&1 || { echo "The window has gone." >&2; exit 1; }
  import -window "$window" "$PWD/build/$1.png"
}

"${run_tool[@]}" &
tool_pid=$!

window=$(await_window "$title" "$tool_pid" 10) || {
  [ $? -eq 1 ] && echo "The tool ended before its window showed." >&2 || echo "The window did not show within 10 seconds." >&2
  exit 1
}

wait_for 10 connected || { echo "The tool did not reach the instrument within 10 seconds." >&2; exit 1; }
sleep 0.5 # let the tool handle the last answer and paint the window
shot orla-tessa-update-connected

echo "No display: pressing Update in the tool's window under Xvfb."
xdotool mousemove --window "$window" "$button_x" "$button_y" click 1
wait_for 5 update_started || { shot orla-tessa-update-done; echo "Update did not start." >&2; exit 1; }
if wait_for 120 restarted; then
  sleep 1 # the tool sees the instrument come back and compares its version
  result="The instrument restarted with the new OS."
else
  result="The update did not finish within two minutes."
  failed=yes
fi
shot orla-tessa-update-done
if [ -n "$usb" ]; then
  if cmp -s "$received" build/tools/orla_tessa_os.bin; then
    result="$result It received the carried image byte for byte."
  else
    result="$result It did not receive the carried image."
    failed=yes
  fi
fi
echo "$result Screenshots of the tool's window:"
echo "  connected: $PWD/build/orla-tessa-update-connected.png"
echo "  done:      $PWD/build/orla-tessa-update-done.png"
[ -z "${failed:-}" ]
