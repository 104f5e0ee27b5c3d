#!/usr/bin/env bash
# The page end to end: headless Chromium under umockdev-wrapper (orla-tessa-usb-sim runs it beside
# the simulated Orla Tessa on emulated USB), the device granted to the page on the loopback by a
# WebUsbAllowDevicesForUrls policy, the page served by tests/web/serve.py, which also writes down
# every text the page shows. Cases:
#   update      the whole update, Update pressed: the texts in order, the image received byte for byte
#   unplug      the instrument leaves at the hundredth data block: "ERROR: Lost contact with instrument"
#   other-maker a device whose maker is not Morvik: refused, never opened
#   german      the page in German (the browser's language), from the same catalogs as the window
#   no-webusb   the WebUSB API taken away: the text that names the browsers that work
#   windows-driver  a browser on Windows, where the maker's driver holds the instrument (here a
#               kernel driver holds its interface and the browser says it is on Windows): the
#               claim is refused, and the page points to the Windows program
# Needs the native build (MORVIK_NATIVE_BUILD, default build/: orla-tessa-usb-sim) and the web
# build (MORVIK_WEB_BUILD, default build-web/). Runs as root (it installs the policy).
#   scripts/test-web.sh [CASE...]      MORVIK_WEB_RUNS=N runs each case N times (default 1)
#   scripts/test-web.sh --watch        the page in a Chromium window on the display, for a person:
#                                      press Update there; the instrument's display shows here
set -euo pipefail
cd "$(dirname "$0")/.."
native=${MORVIK_NATIVE_BUILD:-build}
web=${MORVIK_WEB_BUILD:-build-web}
runs=${MORVIK_WEB_RUNS:-1}
site=$web/web/site
usbsim=$native/tests/libusb/orla-tessa-usb-sim
image=$native/tools/orla_tessa_os.bin
chromium=${MORVIK_CHROMIUM:-/usr/lib/chromium/chromium}
watch=""
[ "${1:-}" != --watch ] || { watch=yes; shift; }
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(update unplug other-maker german no-webusb windows-driver)
for need in "$usbsim" "$image" "$site/orla-tessa-web.wasm" "$chromium"; do
  [ -e "$need" ] || { echo "test-web: $need is missing (build it first)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/orla-web.XXXXXX)
policy=/etc/chromium/policies/managed/orla-tessa-web-test.json
server=""
harness=""
cleanup() {
  [ -z "$harness" ] || { kill -TERM "$harness" 2>/dev/null || true; wait "$harness" 2>/dev/null || true; }
  [ -z "$server" ] || { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
  rm -f "$policy"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 tests/web/serve.py "$site" "$port" "$work/page.log" 2>"$work/server.err" &
server=$!
for _ in $(seq 50); do
  python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/ready', timeout=1)" 2>/dev/null && break
  sleep 0.1
done
# The simulated instrument's vendor and product ids (sim/SimDeviceIdentity.h), granted to this
# origin only.
mkdir -p "$(dirname "$policy")"
cat >"$policy" <<JSON
{ "WebUsbAllowDevicesForUrls": [ { "devices": [ { "vendor_id": 31249, "product_id": 4 } ],
                                   "urls": [ "http://127.0.0.1:$port" ] } ] }
JSON

# browse SECONDS UNTIL QUERY [SIMULATOR OPTIONS...] [-- CHROMIUM OPTIONS...]: opens the page beside
# the instrument until the page has shown the line UNTIL (or the time is up); the page's lines are
# in $work/page.log, the harness's output in $work/sim.out.
browse() {
  local seconds=$1 until=$2 query=$3
  shift 3
  local sim_options=() browser_options=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do sim_options+=("$1"); shift; done
  [ $# -eq 0 ] || { shift; browser_options=("$@"); }
  : >"$work/page.log"
  rm -rf "$work/profile" "$work/received.bin"
  # The owner's languages, as the browser's settings keep them.
  if [ -n "${languages:-}" ]; then
    mkdir -p "$work/profile/Default"
    printf '{"intl": {"accept_languages": "%s", "selected_languages": "%s"}}' "$languages" "$languages" \
      >"$work/profile/Default/Preferences"
  fi
  "$usbsim" --save-image="$work/received.bin" --status-file="$work/instrument.status" "${sim_options[@]}" -- \
    "$chromium" --headless=new --no-sandbox --user-data-dir="$work/profile" --no-first-run \
    --no-default-browser-check --disable-gpu --disable-dev-shm-usage --password-store=basic \
    "${browser_options[@]}" "http://127.0.0.1:$port/index.html?$query" >"$work/sim.out" 2>&1 &
  harness=$!
  local found=""
  for tick in $(seq $((seconds * 10))); do
    if grep -qxF -- "$until" "$work/page.log"; then found=yes; break; fi
    kill -0 "$harness" 2>/dev/null || break
    # The page writes its first line as soon as it loads; a browser that has not loaded it in
    # 20 s never will (see the retry below).
    if [ "$tick" -ge 200 ] && [ ! -s "$work/page.log" ]; then
      echo "    the browser did not load the page" >&2
      break
    fi
    sleep 0.1
  done
  if [ -n "$found" ] && [ -n "${settle:-}" ]; then sleep "$settle"; fi
  kill -TERM "$harness" 2>/dev/null || true
  wait "$harness" 2>/dev/null || true
  harness=""
  [ -n "$found" ] || fail "the page did not show \"$until\" within $seconds s" || {
    echo "    the instrument's harness said (last lines):" >&2
    tail -n 15 "$work/sim.out" | sed 's/^/      /' >&2
    return 1
  }
}

# The lines of the page's log that start with PREFIX, without it.
shown() { sed -n "s/^$1: //p" "$work/page.log"; }
fail() {
  echo "    $*" >&2
  echo "    the page showed:" >&2
  sed 's/^/      /' "$work/page.log" >&2
  return 1
}

# The English text of the catalog of LANG (the page's own compiled catalog), %s filled in.
catalog() {
  python3 - "$web/web/locale/$1.mo" "$2" "${3:-}" <<'PY'
import gettext, sys
text = gettext.GNUTranslations(open(sys.argv[1], "rb")).gettext(sys.argv[2])
print(text.replace("%s", sys.argv[3]) if sys.argv[3] else text)
PY
}

case_update() {
  settle=0.5 browse 120 "status: Update completed successfully." press=1 || return 1
  local expected="Please connect your Orla Tessa to the USB port.
Your current OS is v1.10.
Rebooting to update mode...
Freeing space for update...
Sending update...
Restarting...
Waiting for reboot to complete...
Update completed successfully."
  [ "$(shown status)" = "$expected" ] || fail "the texts were not those of an update, in order" || return 1
  [ "$(shown version)" = "v1.12" ] || fail "the carried version is not v1.12" || return 1
  # The journal, in the browser's storage, has the update's record.
  [ "$(shown journal | tail -n 1)" = "1 done" ] || fail "the journal does not hold the update's record" || return 1
  cmp -s "$work/received.bin" "$image" || fail "the instrument did not receive the carried image byte for byte" || return 1
  echo "    the texts in order; the instrument received the carried image byte for byte"
}

case_unplug() {
  settle=2.5 browse 120 "status: ERROR: Lost contact with instrument" press=1 --fault='CITDataBlock#100:leave' || return 1
  # The instrument came back after its reboot delay; the failed update's text stays.
  [ "$(shown status | tail -n 1)" = "ERROR: Lost contact with instrument" ] || fail "the last text is not the lost contact" || return 1
  grep -qx "data_blocks=99" "$work/instrument.status" || fail "the instrument did not take 99 blocks: $(grep data_blocks "$work/instrument.status")" || return 1
}

case_other-maker() {
  settle=1 browse 60 "status: Orla Tessa is not an instrument of Morvik's and was not opened." case=other-maker \
    --usb-manufacturer="Acme Audio GmbH" || return 1
  grep -q "the host made 0 requests of the device, 0 claims" "$work/sim.out" ||
    fail "the device was opened: $(grep 'the host made' "$work/sim.out")" || return 1
}

case_german() {
  local connected
  connected=$(catalog de "Your current OS is %s." v1.10)
  languages=de-DE,de browse 60 "status: $connected" case=german || return 1
  grep -qx "lang: de" "$work/page.log" || fail "the page did not take German" || return 1
  [ "$(shown status | head -n 1)" = "$(catalog de "Please connect your %s to the USB port." "Orla Tessa")" ] ||
    fail "the connect prompt is not the German one" || return 1
  [ "$connected" != "Your current OS is v1.10." ] || fail "the catalog has no German text" || return 1
}

case_no-webusb() {
  local text="This browser cannot reach USB devices. Please open this page in Chrome, Edge, Opera or Brave on macOS, ChromeOS, Android or Linux. On Windows, install the Orla Tessa OS Update program instead."
  settle=0.5 browse 60 "status: $text" no-webusb=1 || return 1
  [ "$(shown status | tail -n 1)" = "$text" ] || fail "another text followed" || return 1
}

if [ -n "$watch" ]; then
  echo "The page: http://127.0.0.1:$port/index.html (the instrument is granted to it). Press Update there."
  "$usbsim" -- "$chromium" --no-sandbox --user-data-dir="$work/profile" --no-first-run --no-default-browser-check \
    --password-store=basic "http://127.0.0.1:$port/index.html" 2>"$work/browser.err"
  exit 0
fi

case_windows-driver() {
  local text="Windows gives the Orla Tessa to the maker's driver, so this page cannot reach it. Please install the Orla Tessa OS Update program instead."
  settle=0.5 browse 60 "status: $text" case=windows-driver --usb-kernel-driver=morvik-usb -- \
    --user-agent="Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36" ||
    return 1
  [ "$(shown status | tail -n 1)" = "$text" ] || fail "another text followed" || return 1
}

status=0
for name in "${cases[@]}"; do
  for run in $(seq "$runs"); do
    start=$(date +%s%N)
    # Headless Chromium now and then starts without ever loading the page (about one start in
    # ten on a busy machine, its cause not found): a case that fails is run again in a fresh
    # browser, up to twice, and says so.
    result=FAILED
    for attempt in 1 2 3; do
      if [ "$attempt" -gt 1 ]; then echo "test-web: $name run $run failed; attempt $attempt in a fresh browser"; fi
      if "case_$name"; then
        result=ok
        [ "$attempt" -eq 1 ] || result="ok at attempt $attempt"
        break
      fi
    done
    [ "$result" != FAILED ] || status=1
    tenths=$((($(date +%s%N) - start) / 100000000))
    printf 'test-web: %-12s run %d: %s (%d.%d s)\n' "$name" "$run" "$result" $((tenths / 10)) $((tenths % 10))
  done
done
exit $status
