#!/usr/bin/env python3
"""Local HTTPS stand-in for the false-positive control service, for the library's tests.

  fpc_server.py make-certs DIR          test CA, a certificate for 127.0.0.1/localhost, one for
                                        another host name, and an unrelated second CA
  fpc_server.py serve DIR [--cert NAME] serves on 127.0.0.1, an ephemeral port printed as "PORT n"

The answer is chosen per request by the text in DIR/mode (see ANSWERS); every request is
appended to DIR/requests.jsonl as {"method", "path", "content_type", "body"}.
Listens only on 127.0.0.1.
"""
import http.server
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

ANSWERS = {
    "enabled-true": (200, b'{"enabled": true}'),
    "enabled-false": (200, b'{"enabled": false}'),
    "enabled-text": (200, b'{"enabled": "yes"}'),
    "not-json": (200, b'<html>enabled</html>'),
    "400-both": (400, b'{"error": "BadDetection", "message": "Missing checksum. "}'),
    "400-error": (400, b'{"error": "BadDetection"}'),
    "500-plain": (500, b'oops'),
    "404": (404, b'{}'),
    "405": (405, b'{}'),
    "503": (503, b'{}'),
    "oversized": (200, b'{"enabled": true, "pad": "' + b"x" * 200000 + b'"}'),
}


def make_certs(folder):
    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    for ca in ("ca", "other-ca"):
        run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
            "-subj", "/CN=Keldro test " + ca, "-keyout", ca + ".key", "-out", ca + ".pem")
    hosts = {"server": "IP:127.0.0.1,DNS:localhost", "wrong-host": "DNS:wrong.example"}
    for name, names in hosts.items():
        with open(os.path.join(folder, name + ".ext"), "w") as ext:
            ext.write("subjectAltName=" + names + "\nbasicConstraints=CA:FALSE\n"
                      "extendedKeyUsage=serverAuth\n")
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=" + name,
            "-keyout", name + ".key", "-out", name + ".csr")
        run("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", name + ".ext", "-out", name + ".pem")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = "."

    def log_message(self, *args):
        pass

    def mode(self):
        try:
            with open(os.path.join(self.folder, "mode")) as f:
                return f.read().strip()
        except OSError:
            return "enabled-false"

    def record(self, body):
        try:
            document = json.loads(body)
        except ValueError:
            document = body.decode("latin-1")
        entry = {"method": self.command, "path": self.path,
                 "content_type": self.headers.get("Content-Type"), "body": document}
        with open(os.path.join(self.folder, "requests.jsonl"), "a") as f:
            f.write(json.dumps(entry) + "\n")

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.record(body)
        mode = self.mode()
        if mode == "reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            return
        if mode == "slow":
            time.sleep(5)
            mode = "enabled-true"
        status, reply = ANSWERS.get(mode, (500, b'{"error": "unknown test mode"}'))
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    do_POST = answer
    do_GET = answer
    do_PUT = answer


def serve(folder, cert):
    Handler.folder = folder
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, cert + ".pem"), os.path.join(folder, cert + ".key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    # Ends with the test process: the tests kill it, and a closed stdin ends it too.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


def main(argv):
    if len(argv) >= 3 and argv[1] == "make-certs":
        make_certs(argv[2])
    elif len(argv) >= 3 and argv[1] == "serve":
        cert = argv[4] if len(argv) >= 5 and argv[3] == "--cert" else "server"
        serve(argv[2], cert)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
