#!/usr/bin/python3
"""Stand-in service that becomes ready, then dies: it answers the health request, serves the
main page, and a moment after its first health answer ends with exit code 7. Each start
appends {"event": "start", "pid": ...} to startup_events.jsonl next to itself."""

import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.realpath(__file__))


def record(event, **fields):
    with open(os.path.join(HERE, "startup_events.jsonl"), "a", encoding="utf-8") as f:
        f.write(json.dumps(dict(event=event, t=time.monotonic(), **fields)) + "\n")


def die_soon():
    time.sleep(0.5)
    print(f"servicio {os.getpid()} se cae", flush=True)
    os._exit(7)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    dying = False

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b'{"service":"zelmo-sidecar"}' if self.path == "/api/v1/health" else b"<p>venta</p>"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        record("request", path=self.path)
        if self.path == "/api/v1/health" and not Handler.dying:
            Handler.dying = True
            threading.Thread(target=die_soon, daemon=True).start()


def main():
    record("start", pid=os.getpid())
    server = ThreadingHTTPServer(("127.0.0.1", 4317), Handler)
    server.daemon_threads = True
    print(f"servicio {os.getpid()} escuchando", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
