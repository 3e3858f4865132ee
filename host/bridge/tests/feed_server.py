#!/usr/bin/env python3
"""Loopback peers for the update fetch under Wine: an HTTPS feed signed by a
test CA, a second HTTPS server whose CA nobody trusts, and a plain HTTP
server that a refused redirect must never reach.

Usage: feed_server.py CERT_DIR PORTS_FILE. Writes the three ports as JSON to
PORTS_FILE once listening; serves until killed."""
import http.server
import json
import os
import ssl
import sys
import threading

cert_dir, ports_file = sys.argv[1], sys.argv[2]
SHA = "AB" * 32
MANIFEST = json.dumps({
    "version": "1.0.2",
    "downloadUrl": "https://downloads.vantorstudio.com/orlen/1.0.2/SlatewingOrlenSetup.exe",
    "sha256": SHA,
    "releaseNotes": "Faster pens.",
}).encode()
state = {"plain_hits": 0, "last": {}}
lock = threading.Lock()


def padded(size):
    return MANIFEST + b" " * (size - len(MANIFEST))


class Feed(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path != "/last-request":
            with lock:
                state["last"] = {"userAgent": self.headers.get("User-Agent"), "accept": self.headers.get("Accept")}
        routes = {
            "/orlen/windows/windows.json": lambda: self.reply(200, MANIFEST, [("Content-Type", "application/json")]),
            "/missing": lambda: self.reply(404),
            "/gone": lambda: self.reply(410),
            "/broken": lambda: self.reply(500, b"oops"),
            "/exact": lambda: self.reply(200, padded(262144)),
            "/over": lambda: self.reply(200, padded(262145)),
            "/redirect": lambda: self.reply(302, b"", [("Location", "http://localhost:%d/orlen/windows/windows.json" % ports["plain"])]),
            "/plain-hits": lambda: self.reply(200, str(state["plain_hits"]).encode()),
            "/last-request": lambda: self.reply(200, json.dumps(state["last"]).encode()),
        }
        routes.get(self.path, lambda: self.reply(404))()

    def log_message(self, *args):
        pass


class Plain(Feed):
    def do_GET(self):
        with lock:
            state["plain_hits"] += 1
        self.reply(200, MANIFEST)


def serve(handler, cert=None):
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(cert_dir, cert + ".pem"), os.path.join(cert_dir, cert + ".key"))
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv.server_address[1]


ports = {"feed": serve(Feed, "server"), "untrusted": serve(Feed, "stranger"), "plain": serve(Plain)}
with open(ports_file + ".tmp", "w") as f:
    json.dump(ports, f)
os.replace(ports_file + ".tmp", ports_file)
threading.Event().wait()
