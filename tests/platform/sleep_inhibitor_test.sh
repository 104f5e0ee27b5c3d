#!/bin/sh
# sleep_inhibitor_test.sh TEST-PROGRAM: runs the sleep lock's test against logind as
# python-dbusmock's template plays it, on a private bus that stands in for the system bus.
set -eu
exec dbus-run-session -- sh -c '
  export DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
  /usr/bin/python3 -m dbusmock --system --template logind >/dev/null 2>&1 &
  mock=$!
  tries=0
  until dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.login1 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then echo "the logind mock did not start" >&2; kill $mock; exit 1; fi
    sleep 0.1
  done
  status=0
  "$1" || status=$?
  kill $mock
  exit $status' sh "$1"
