#!/usr/bin/env bash
# The codec benchmark natively and as WebAssembly, under node and in headless Chromium (the page's
# engine), one after the other in one run, with the ratio per case (WebAssembly time / native time).
# Usage: bench/codec/run.sh [NATIVE_BUILD] [WEB_BUILD]   (build and build-web by default)
set -euo pipefail
cd "$(dirname "$0")/../.."
native=${1:-build} web=${2:-build-web}
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
chromium=/usr/lib/chromium/chromium

[ -f "$native/build.ninja" ] || cmake -S . -B "$native" -G Ninja >/dev/null
cmake --build "$native" --target codec_bench >/dev/null
if [ -f "$web/build.ninja" ]; then
  cmake --build "$web" --target codec_bench codec_bench_page >/dev/null
else
  scripts/build-web.sh "$web" --target codec_bench codec_bench_page >/dev/null
fi

# The browser's run: served with the two headers that isolate the page, without which Chromium
# rounds performance.now() to 100 µs, a fifth of a timed round; isolated it keeps 5 µs.
in_chromium() {
  local work port server out
  work=$(mktemp -d /tmp/orla-codec-bench.XXXXXX)
  port=$((20000 + RANDOM % 20000))
  python3 - "$web/bench/codec" "$port" <<'PY' &
import functools, http.server, sys
class Isolated(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        super().end_headers()
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[2])),
                                functools.partial(Isolated, directory=sys.argv[1])).serve_forever()
PY
  server=$!
  sleep 0.5
  out=$work/chromium.log
  "$chromium" --headless=new --no-sandbox --no-first-run --user-data-dir="$work/profile" \
    --enable-logging=stderr --v=0 "http://127.0.0.1:$port/codec_bench.html" >"$out" 2>&1 &
  local browser=$! done=""
  for _ in $(seq 600); do
    if grep -q '"codec: done' "$out"; then done=1; break; fi
    sleep 0.2
  done
  kill "$browser" "$server" 2>/dev/null || true
  wait "$browser" "$server" 2>/dev/null || true
  if [ -z "$done" ]; then
    echo "codec_bench: no result from Chromium within 2 minutes" >&2
    rm -rf "$work"
    return 1
  fi
  sed -n 's/.*"codec: \([a-z-]*\) \([0-9]*\) \([0-9.]*\)".*/\1\t\2\t\3/p' "$out"
  rm -rf "$work"
}

native_out=$("$native/bench/codec/codec_bench" --raw)
node_out=$(node --no-experimental-fetch "$web/bench/codec/codec_bench.js" --raw)
chromium_out=$(in_chromium)
native_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$native/CMakeCache.txt")
web_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$web/CMakeCache.txt")
echo "native: $native ($native_type); WebAssembly: $web ($web_type) under node $(node --version)" \
  "and in $("$chromium" --version 2>/dev/null | head -1)"
# All three print the same cases in the same order.
paste <(printf '%s\n' "$native_out") <(printf '%s\n' "$node_out") <(printf '%s\n' "$chromium_out") |
  awk -F'\t' 'BEGIN { printf "%-16s %10s %10s %7s %10s %7s\n", "case/bytes", "native ns", "node ns", "ratio", "Chromium", "ratio" }
              $1 != $4 || $2 != $5 || $1 != $7 || $2 != $8 { print "codec_bench: the builds timed different cases" > "/dev/stderr"; exit 1 }
              { printf "%-16s %10.1f %10.1f %6.2fx %10.1f %6.2fx\n", $1 "/" $2, $3, $6, $6 / $3, $9, $9 / $3 }'
