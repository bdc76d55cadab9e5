#!/usr/bin/python3
"""Stand-in service for the main window's lock-down test.

Answers the health request and serves lockdown_page/ (copied next to it) at "/" and
"/caja", and any other page for any host (so a navigation that got through to
http://localhost:4317 would show). Every report a page POSTs to /report is appended to
reports.jsonl; the answer to a report is command.json, taken away once handed out (the
test's way of asking the page for something). /download/ answers a file to save.
"""

import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.realpath(__file__))
PAGE_DIR = os.path.join(HERE, "lockdown_page")
COMMAND = os.path.join(HERE, "command.json")
LOCK = threading.Lock()
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8"}


def append(name, record):
    with LOCK, open(os.path.join(HERE, name), "a", encoding="utf-8") as f:
        f.write(json.dumps(record) + "\n")


def take_command():
    with LOCK:
        try:
            with open(COMMAND, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return ""
        os.remove(COMMAND)
        return text


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="text/plain; charset=utf-8", headers=()):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        append("requests.jsonl", {"method": "GET", "path": self.path, "host": self.headers.get("Host")})
        if self.path == "/api/v1/health":
            return self.answer(200, '{"status":"ok","service":"zelmo-sidecar"}', "application/json")
        if self.path.startswith("/download/"):
            return self.answer(200, "Recibo 0001\nTotal 12,50\n", "application/octet-stream",
                               [("Content-Disposition", 'attachment; filename="recibo.txt"')])
        name = os.path.basename(self.path.split("?")[0])
        if not name.endswith(".js"):
            name = "index.html"
        with open(os.path.join(PAGE_DIR, name), encoding="utf-8") as f:
            return self.answer(200, f.read(), TYPES[os.path.splitext(name)[1]])

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        if self.path != "/report":
            return self.answer(404, "not found")
        try:
            append("reports.jsonl", json.loads(body))
        except ValueError:
            append("reports.jsonl", {"unreadable": body})
        return self.answer(200, take_command(), "application/json")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 4317), Handler)
    print("lockdown fake: listening on 127.0.0.1:4317", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
