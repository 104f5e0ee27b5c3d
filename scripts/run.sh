#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool. Without a display it runs the tool under
# a private Xvfb instead, saves a screenshot of its window once it shows, says where, and closes it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target orla-tessa-update
tool=build/app/orla-tessa-update
title="Orla Tessa OS Update"

if [ -n "${DISPLAY:-}" ]; then
  exec "$tool"
fi

source scripts/xvfb.sh
"$tool" &
pid=$!
trap 'kill $pid 2>/dev/null || true; kill $MORVIK_XVFB_PID 2>/dev/null || true' EXIT

window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 $pid 2>/dev/null || { echo "The tool ended before its window showed." >&2; exit 1; }
  sleep 0.1
done
# A screenshot of a window id that does not exist waits for a mouse click for ever.
if [ -z "$window" ] || ! xwininfo -id "$window" >/dev/null 2>&1; then
  echo "The window did not show within 10 seconds." >&2
  exit 1
fi
sleep 0.5 # let the toolkit paint the window's contents
shot=$PWD/build/orla-tessa-update.png
import -window "$window" "$shot"
echo "No display: the tool ran under Xvfb. Screenshot of its window: $shot"
kill $pid
wait $pid 2>/dev/null || true
