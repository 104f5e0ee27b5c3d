#!/usr/bin/env bash
# start-windows.sh EXE SCREENSHOT.png: starts the Windows program under Wine (WINEPREFIX and DISPLAY
# set by the caller), waits for its window, saves a screenshot, checks that the logo's red is on
# it and that the window carries the program's icon, closes the window as a user would (Alt+F4)
# and checks that the process ends.
set -euo pipefail
exe=$1 shot=$2
title="Orla Tessa OS Update"
fail() { echo "start-windows: $*" >&2; exit 1; }

source "$(dirname "$0")/x-window.sh"

wine "$exe" >"$shot.log" 2>&1 &
pid=$!
# Up to a minute: the first start of the toolkit under Wine is slow.
window=$(await_window "$title" "$pid" 60) || {
  [ $? -eq 1 ] && { cat "$shot.log" >&2; fail "the program ended before showing its window"; }
  kill "$pid"
  fail "no window \"$title\" within a minute"
}
await_logo "$window" "$shot" 100 || { kill "$pid"; fail "the logo did not show (see $shot)"; }
echo "start-windows: window shown, screenshot in $shot"

# The title bar's and the taskbar's icon is the program's own (icon group 103, the logo's red),
# not the system's default: Wine hands what the window was given to X as _NET_WM_ICON.
logo_red=4289926421 # 0xFFB31515, opaque
icon_has_logo() { xprop -id "$window" -notype -f _NET_WM_ICON 32c _NET_WM_ICON 2>/dev/null | grep -qw "$logo_red"; }
for _ in $(seq 50); do
  icon_has_logo && break
  sleep 0.1
done
icon_has_logo || { kill "$pid"; fail "the window's icon is not the program's"; }
echo "start-windows: the window carries the program's icon"

xdotool windowfocus --sync "$window" key --clearmodifiers alt+F4
for _ in $(seq 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill "$pid"
  fail "the process did not end within 30 s of closing its window"
fi
wait "$pid" || fail "the program exited with status $?"
echo "start-windows: closing the window ended the process"
