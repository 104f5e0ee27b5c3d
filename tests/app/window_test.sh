#!/usr/bin/env bash
# Runs window_test.py with a display and a D-Bus session of its own (which starts the
# accessibility bus): the test reads the screen's pixels and types into the window, so no other
# test's window may lie over it. Arguments: those of window_test.py.
set -uo pipefail
here=$(dirname "$0")
number=$(mktemp)
# The server picks a free display itself: tests that start at the same time never share one.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$number" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; rm -f "$number"' EXIT
for _ in $(seq 100); do
  [ -s "$number" ] && break
  sleep 0.05
done
[ -s "$number" ] || { echo "FAIL: no display" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$number")"
dbus-run-session -- /usr/bin/python3 "$here/window_test.py" "$@"
