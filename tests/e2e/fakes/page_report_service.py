#!/usr/bin/python3
"""Stand-in service for tests of what a till's page does: answers the health request, serves
page/index.html (a test's page, copied next to it) at every other address, and appends every
report the page POSTs to /report to reports.jsonl beside it."""

import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.realpath(__file__))
PAGE = os.path.join(HERE, "page", "index.html")
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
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

    def do_GET(self):
        if self.path == "/api/v1/health":
            return self.answer(200, '{"status":"ok","service":"zelmo-sidecar"}', "application/json")
        with open(PAGE, encoding="utf-8") as f:
            return self.answer(200, f.read(), "text/html; charset=utf-8")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0)).decode("utf-8", "replace")
        if self.path != "/report":
            return self.answer(404, "not found", "text/plain")
        try:
            record = json.loads(body)
        except ValueError:
            record = {"unreadable": body}
        with LOCK, open(os.path.join(HERE, "reports.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        return self.answer(200, "{}", "application/json")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 4317), Handler)
    print("page fake: listening on 127.0.0.1:4317", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
