#!/usr/bin/python3
"""Stand-in service for the printing test: answers the health request and serves a receipt
page that asks to be printed (window.print()) as soon as it has loaded."""

import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RECEIPT = """<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Recibo</title>
<style>body { font: 14px sans-serif; margin: 0; } p { margin: 2px 0; }</style></head>
<body>
<p>Recibo 0042</p>
<p>Cafe con leche 1,50</p>
<p>Total 12,50 EUR</p>
<script>window.addEventListener('load', function () { setTimeout(function () { window.print(); }, 0); });</script>
</body></html>
"""


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, body, content_type):
        data = body.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/api/v1/health":
            return self.answer('{"status":"ok","service":"zelmo-sidecar"}', "application/json")
        return self.answer(RECEIPT, "text/html; charset=utf-8")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 4317), Handler)
    print("receipt fake: listening on 127.0.0.1:4317", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
