#!/usr/bin/python3
"""Stand-in service that never stops talking: it answers the health request on
127.0.0.1:4317 and serves a small page, while another thread prints lines to standard output
and standard error without end, in bursts. How many lines it has printed goes to
chatty_lines.txt next to itself after each burst; its pid to chatty_service.pid."""

import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.realpath(__file__))
LINE = "[chatty] " + "venta registrada " * 10 + "\n"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):  # noqa: N802 (the base class names it)
        if self.path == "/api/v1/health":
            body, kind = b'{"status":"ok","service":"zelmo-sidecar"}', "application/json"
        else:
            body, kind = b"<!doctype html><title>Zelmo demo</title><p>Punto de venta</p>", "text/html"
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def write_atomically(name, text):
    path = os.path.join(HERE, name)
    with open(path + ".part", "w") as f:
        f.write(text)
    os.replace(path + ".part", path)


def talk():
    printed = 0
    while True:
        for _ in range(100):
            sys.stdout.write(LINE)
            printed += 1
        sys.stderr.write(f"[chatty] {printed} lines so far\n")
        sys.stdout.flush()
        sys.stderr.flush()
        printed += 1
        write_atomically("chatty_lines.txt", str(printed))
        time.sleep(0.01)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 4317), Handler)
    write_atomically("chatty_service.pid", str(os.getpid()))
    threading.Thread(target=talk, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
