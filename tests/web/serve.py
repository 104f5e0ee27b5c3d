#!/usr/bin/env python3
"""Serves the page's static files on the loopback for the browser tests and scripts/run.sh --web.

  serve.py SITE PORT LOG

The page itself carries no test hooks: for a request of index.html whose query asks for it, the
server puts harness.js (beside this file) first into the page's head, with the query's settings.
harness.js writes every text the page shows to POST /log, one line each, which this server
appends to LOG. GET /ready answers once the server listens."""
import functools
import http.server
import os
import sys
import urllib.parse

site, port, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
harness = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness.js"), encoding="utf-8").read()


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/ready":
            self.send_response(204)
            self.end_headers()
            return
        if url.path in ("/", "/index.html") and url.query:
            settings = dict(urllib.parse.parse_qsl(url.query))
            with open(os.path.join(site, "index.html"), encoding="utf-8") as page:
                html = page.read()
            script = "<script>const OrlaTessaHarness = %s;\n%s</script>" % (
                repr(settings).replace("'", '"'), harness)
            body = html.replace("<head>", "<head>\n" + script, 1).encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", 0))
        body = self.rfile.read(length).decode("utf-8", "replace")
        if self.path == "/log":
            with open(log_path, "a", encoding="utf-8") as log:
                log.write(body.replace("\n", " ") + "\n")
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


Handler.extensions_map[".wasm"] = "application/wasm"
Handler.extensions_map[".js"] = "text/javascript"
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Handler, directory=site))
server.serve_forever()
