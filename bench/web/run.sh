#!/usr/bin/env bash
# The page's whole update against the Linux program's, over the same emulation, in one run: the
# simulated Orla Tessa on emulated USB (orla-tessa-usb-sim, umockdev), restarting after 200 ms,
# and the update timed on the instrument's side, from the first request after the connection's
# two version questions (Update pressed) to the instrument running the new OS after its second
# restart. The program is the window under a private Xvfb, its Update clicked; the page runs in
# headless Chromium, its Update pressed by the test server's harness (tests/web/serve.py). Runs as
# root (the page's device grant is a browser policy).
#   bench/web/run.sh [NATIVE_BUILD] [WEB_BUILD]   (defaults build/ and build-web/, both built)
set -euo pipefail
cd "$(dirname "$0")/../.."
native=${1:-build}
web=${2:-build-web}
usbsim=$native/tests/libusb/orla-tessa-usb-sim
chromium=/usr/lib/chromium/chromium
work=$(mktemp -d /tmp/orla-web-bench.XXXXXX)
policy=/etc/chromium/policies/managed/orla-tessa-web-bench.json
server=""
unset DISPLAY
source scripts/xvfb.sh
source scripts/x-window.sh
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  [ -z "${MORVIK_XVFB_PID:-}" ] || kill "$MORVIK_XVFB_PID" 2>/dev/null || true
  rm -f "$policy"
  rm -rf "$work"
}
trap cleanup EXIT

status=$work/instrument.status
value() { sed -n "s/^$1=//p" "$status" 2>/dev/null || true; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# timed PID: milliseconds from the update's first request to the instrument's return with the new
# OS, watched every 10 ms; the instrument runs in the process PID.
timed() {
  local start="" packets restarts
  for _ in $(seq 12000); do
    kill -0 "$1" 2>/dev/null || break
    packets=$(value packets_in)
    restarts=$(value restarts)
    if [ -z "$start" ] && [ "${packets:-0}" -gt 2 ]; then start=$(now_ms); fi
    if [ -n "$start" ] && [ "$(value mode)" = os ] && [ "${restarts:-0}" -ge 2 ]; then
      echo $(($(now_ms) - start))
      return 0
    fi
    sleep 0.01
  done
  return 1
}

sim_options=(--status-file="$status" --reboot-delay=200 --save-image="$work/received.bin")

# The program.
"$usbsim" "${sim_options[@]}" -- "$native/app/orla-tessa-update" >"$work/program.out" 2>&1 &
program=$!
window=$(await_window "Orla Tessa OS Update" "$program" 30) || { echo "the program's window did not show" >&2; exit 1; }
for _ in $(seq 100); do [ "$(value packets_in)" -ge 2 ] 2>/dev/null && break; sleep 0.1; done
sleep 0.5
xdotool mousemove --window "$window" 333 137 click 1
program_ms=$(timed "$program") || { echo "the program's update did not finish" >&2; exit 1; }
cmp -s "$work/received.bin" "$native/tools/orla_tessa_os.bin" || { echo "the program's image differs" >&2; exit 1; }
kill -TERM "$program"; wait "$program" 2>/dev/null || true

# The page.
rm -f "$status" "$work/received.bin"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 tests/web/serve.py "$web/web/site" "$port" "$work/page.log" &
server=$!
mkdir -p "$(dirname "$policy")"
printf '{ "WebUsbAllowDevicesForUrls": [ { "devices": [ { "vendor_id": 31249, "product_id": 4 } ], "urls": [ "http://127.0.0.1:%s" ] } ] }\n' \
  "$port" >"$policy"
sleep 0.5
"$usbsim" "${sim_options[@]}" -- "$chromium" --headless=new --no-sandbox --user-data-dir="$work/profile" \
  --no-first-run --no-default-browser-check --disable-gpu --disable-dev-shm-usage --password-store=basic \
  "http://127.0.0.1:$port/index.html?press=1" >"$work/page.out" 2>&1 &
page=$!
page_ms=$(timed "$page") || { echo "the page's update did not finish" >&2; exit 1; }
cmp -s "$work/received.bin" "$native/tools/orla_tessa_os.bin" || { echo "the page's image differs" >&2; exit 1; }
kill -TERM "$page"; wait "$page" 2>/dev/null || true

echo "whole update of the carried image (352,424 bytes, 512-byte packets, restarts of 200 ms):"
echo "  Linux program (libusb): $program_ms ms"
echo "  web page (WebUSB):      $page_ms ms"
awk -v p="$page_ms" -v q="$program_ms" 'BEGIN { printf "  page / program:        %.2f (goal: at most 1.50)\n", p / q }'
