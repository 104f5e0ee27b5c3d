#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool with a simulated Orla Tessa plugged in beside
# it, both on a private virtual USB bus (a fresh folder, removed afterwards). The instrument's display
# shows in this terminal; the instrument is unplugged when the tool ends.
# Without a display it runs both under a private Xvfb instead, waits until the tool has found the
# instrument and asked it for its OS version, saves a screenshot of the window, says where, and ends.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target orla-tessa-update orla-tessa-sim
tool=build/app/orla-tessa-update
sim=build/sim/orla-tessa-sim
title="Orla Tessa OS Update"

headless=""
if [ -z "${DISPLAY:-}" ]; then
  headless=yes
  source scripts/xvfb.sh
fi

# Short and under /tmp: the bus's socket paths must fit a socket address.
bus=$(mktemp -d /tmp/orla-bus.XXXXXX)
export MORVIK_USB_BUS="$bus"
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

"$sim" --status-file="$bus/instrument.status" &
sim_pid=$!

if [ -z "$headless" ]; then
  "$tool"
  exit 0
fi

"$tool" &
tool_pid=$!

window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$tool_pid" 2>/dev/null || { echo "The tool ended before its window showed." >&2; exit 1; }
  sleep 0.1
done
# A screenshot of a window id that does not exist waits for a mouse click for ever.
if [ -z "$window" ] || ! xwininfo -id "$window" >/dev/null 2>&1; then
  echo "The window did not show within 10 seconds." >&2
  exit 1
fi
# Connected: the instrument has received the tool's two version queries (OS, then boot).
for _ in $(seq 100); do
  packets=$(sed -n 's/^packets_in=//p' "$bus/instrument.status" 2>/dev/null || true)
  [ "${packets:-0}" -ge 2 ] && break
  sleep 0.1
done
[ "${packets:-0}" -ge 2 ] || echo "The tool did not reach the instrument within 10 seconds." >&2
sleep 0.5 # let the tool handle the last answer and paint the window
shot=$PWD/build/orla-tessa-update.png
import -window "$window" "$shot"
echo "No display: the tool ran under Xvfb with a simulated instrument. Screenshot of its window: $shot"
