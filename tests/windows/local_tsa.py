"""A time stamp authority for offline signing tests: answers RFC 3161 requests posted over HTTP on
a free port of 127.0.0.1 with `openssl ts -reply`, and prints the port once it listens.

    local_tsa.py TSA_KEY TSA_CERT CHAIN
"""
import http.server
import os
import subprocess
import sys
import tempfile

key, cert, chain = sys.argv[1:4]
work = tempfile.mkdtemp(prefix="tsa-", dir=os.path.dirname(os.path.abspath(key)))
config = os.path.join(work, "tsa.cnf")
with open(config, "w") as out:
    out.write(f"""[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {work}/serial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512, sha1
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
""")
with open(os.path.join(work, "serial"), "w") as out:
    out.write("01\n")


class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory(dir=work) as folder:
            with open(os.path.join(folder, "query"), "wb") as out:
                out.write(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile",
                                   os.path.join(folder, "query"), "-inkey", key, "-signer", cert,
                                   "-chain", chain, "-out", os.path.join(folder, "reply")],
                                  capture_output=True)
            if made.returncode != 0:
                sys.stderr.write(made.stderr.decode(errors="replace"))
                self.send_response(500)
                self.end_headers()
                return
            with open(os.path.join(folder, "reply"), "rb") as reply:
                body = reply.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
print(server.server_address[1], flush=True)
server.serve_forever()
