#!/usr/bin/python3
"""Stand-in service for the startup tests and benchmark.

Listens on 127.0.0.1:4317 (after ZELMO_FAKE_LISTEN_DELAY seconds, 0 by default), answers the
health request, serves a small page at "/" whose load is reported back by a request of
"/loaded", and appends what happens, with the monotonic clock's time, to
startup_events.jsonl next to itself. Its pid goes to startup_service.pid.
"""

import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.realpath(__file__))
LOCK = threading.Lock()
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Zelmo demo</title></head>
<body style="margin:0;background:#1e6b52;color:#fff;font:24px sans-serif">
<p style="padding:40px">Punto de venta de prueba</p>
<script>addEventListener("load", () => fetch("/loaded?" + Date.now()));</script>
</body></html>
"""


def record(event, **fields):
    with LOCK, open(os.path.join(HERE, "startup_events.jsonl"), "a", encoding="utf-8") as f:
        f.write(json.dumps(dict(event=event, t=time.monotonic(), **fields)) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def do_GET(self):
        path = self.path
        # Each request is recorded before it is answered: the shell asks for "/" only after
        # the health answer, so the file's order is the order the shell asked in.
        if path == "/api/v1/health":
            record("health", path=path, head=str(self.requestline) + "\r\n" + str(self.headers))
            self.answer(200, '{"status":"ok","service":"zelmo-sidecar"}', "application/json")
        elif path == "/":
            record("request", path=path)
            self.answer(200, PAGE, "text/html; charset=utf-8")
        elif path.startswith("/loaded"):
            record("loaded", path=path)
            self.answer(204, "", "text/plain")
        else:
            record("request", path=path)
            self.answer(404, "not found", "text/plain")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A window closed mid-request is no news; anything else is.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def main():
    with open(os.path.join(HERE, "startup_service.pid"), "w") as f:
        f.write(str(os.getpid()))
    time.sleep(float(os.environ.get("ZELMO_FAKE_LISTEN_DELAY", "0")))
    server = Server(("127.0.0.1", 4317), Handler)
    record("listening")
    print("zelmo-sidecar de prueba escuchando en 127.0.0.1:4317", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
