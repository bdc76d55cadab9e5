#!/usr/bin/python3
"""Stand-in service for the permission tests.

Answers the health request, serves permissions_page/ (copied next to it) at "/", and appends
every request it sees to requests.jsonl and every report a page POSTs to /report to
reports.jsonl, both next to itself. Paths starting with /popup- are answered too, so a popup
that got through would load, and show up in requests.jsonl.
"""

import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.realpath(__file__))
PAGE_DIR = os.path.join(HERE, "permissions_page")
LOCK = threading.Lock()
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8"}


def append(name, record):
    with LOCK, open(os.path.join(HERE, name), "a", encoding="utf-8") as f:
        f.write(json.dumps(record) + "\n")


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="text/plain; charset=utf-8"):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        append("requests.jsonl", {"method": "GET", "path": self.path})
        if self.path == "/api/v1/health":
            return self.answer(200, '{"status":"ok","service":"zelmo-sidecar"}', "application/json")
        if self.path.startswith("/popup-"):
            return self.answer(200, "<title>popup</title>popup", "text/html; charset=utf-8")
        name = "index.html" if self.path == "/" else self.path.lstrip("/")
        path = os.path.join(PAGE_DIR, os.path.basename(name))
        if not os.path.isfile(path):
            return self.answer(404, "not found")
        with open(path, encoding="utf-8") as f:
            return self.answer(200, f.read(), TYPES.get(os.path.splitext(path)[1], "text/plain"))

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        append("requests.jsonl", {"method": "POST", "path": self.path})
        if self.path == "/report":
            try:
                append("reports.jsonl", json.loads(body))
            except ValueError:
                append("reports.jsonl", {"unreadable": body})
            return self.answer(204, "")
        return self.answer(200, "<title>popup</title>popup", "text/html; charset=utf-8")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 4317), Handler)
    print("permissions fake: listening on 127.0.0.1:4317", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
