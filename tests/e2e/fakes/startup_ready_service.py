#!/usr/bin/python3
"""Stand-in service for the startup tests and benchmark.

Listens on 127.0.0.1:4317 (after ZELMO_FAKE_LISTEN_DELAY seconds, 0 by default), answers the
health request, serves a small page at "/" whose load is reported back by a request of
"/loaded", and appends what happens, with the monotonic clock's time, to
startup_events.jsonl next to itself. Its pid goes to startup_service.pid.

A test changes how it answers "/" (and "/venta"), also while it runs, with words in the file
service_mode next to itself:
  frames        the page holds an iframe of inline content (srcdoc) and one of a data: address
  link          the page is one link to "/venta", which answers like "/"
  error         "/" answers 500 with an empty body
  empty         "/" answers 200 with an empty body, its end told by closing the connection
  hung          "/" is read and never answered
  slow-restart  a start after the first listens only after RESTART_LISTEN_DELAY seconds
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


# The frames' own colours show whether each frame has its content.
FRAMES_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Zelmo demo</title></head>
<body style="margin:0;background:#1e6b52">
<iframe style="position:absolute;left:40px;top:40px;width:300px;height:200px;border:0"
 srcdoc="<body style='margin:0;background:#c0392b'></body>"></iframe>
<iframe style="position:absolute;left:400px;top:40px;width:300px;height:200px;border:0"
 src="data:text/html,%3Cbody%20style%3D%22margin%3A0%3Bbackground%3A%23f1c40f%22%3E%3C%2Fbody%3E"></iframe>
<script>addEventListener("load", () => fetch("/loaded?" + Date.now()));</script>
</body></html>
"""
LINK_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Zelmo demo</title></head>
<body style="margin:0;background:#1e6b52">
<a href="/venta" style="position:fixed;inset:0;display:block;color:#fff;font:24px sans-serif;padding:40px">Venta</a>
<script>addEventListener("load", () => fetch("/loaded?" + Date.now()));</script>
</body></html>
"""
RESTART_LISTEN_DELAY = 8


def mode():
    try:
        with open(os.path.join(HERE, "service_mode"), encoding="utf-8") as f:
            return set(f.read().split())
    except FileNotFoundError:
        return set()


def record(event, **fields):
    with LOCK, open(os.path.join(HERE, "startup_events.jsonl"), "a", encoding="utf-8") as f:
        f.write(json.dumps(dict(event=event, t=time.monotonic(), **fields)) + "\n")


def recorded_events():
    path = os.path.join(HERE, "startup_events.jsonl")
    if not os.path.exists(path):
        return []
    with LOCK, open(path, encoding="utf-8") as f:
        return [json.loads(line)["event"] for line in f if line.strip()]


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
        elif path == "/" or (path == "/venta" and "link" in mode()):
            record("request", path=path)
            words = mode()
            if "hung" in words:
                while True:  # read, and never answered
                    time.sleep(60)
            if "error" in words:
                self.answer(500, "", "text/html; charset=utf-8")
                return
            if "empty" in words:
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                return
            page = FRAMES_PAGE if "frames" in words else LINK_PAGE if "link" in words else PAGE
            self.answer(200, page, "text/html; charset=utf-8")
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
    if "slow-restart" in mode() and any(e == "listening" for e in recorded_events()):
        time.sleep(RESTART_LISTEN_DELAY)
    server = Server(("127.0.0.1", 4317), Handler)
    record("listening")
    print("zelmo-sidecar de prueba escuchando en 127.0.0.1:4317", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
