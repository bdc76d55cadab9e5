#!/usr/bin/python3
"""Stand-in service for the kiosk-mode test: answers the health request and serves a till's
page at every other address. The page is one colour (PAGE) with a marker in its bottom-right
corner (CORNER), a scan field that has the focus, and an upload field. What the page reports
(its size as it changes, each scan when Return ends it, the names of the files chosen for
upload) is appended to reports.jsonl beside this script."""

import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.realpath(__file__))
LOCK = threading.Lock()

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Caja</title>
<style>
  html, body { margin: 0; height: 100%; overflow: hidden; background: rgb(30, 110, 190); }
  #corner { position: fixed; right: 0; bottom: 0; width: 48px; height: 48px; background: rgb(250, 190, 20); }
  #scan { position: fixed; left: 20px; top: 20px; width: 360px; font-size: 24px; }
  #upload { position: fixed; left: 20px; top: 120px; width: 360px; height: 60px; font-size: 24px; }
</style></head>
<body>
<input id="scan" autofocus autocomplete="off">
<input id="upload" type="file">
<div id="corner"></div>
<script>
function report(record) {
  fetch("/report", {method: "POST", body: JSON.stringify(record)});
}
const scan = document.getElementById("scan");
scan.addEventListener("keydown", (event) => {
  if (event.key !== "Enter") return;
  report({scan: scan.value});
  scan.value = "";
});
document.getElementById("upload").addEventListener("change", (event) => {
  report({files: Array.from(event.target.files).map((f) => f.name)});
});
function size() { report({size: [window.innerWidth, window.innerHeight]}); }
window.addEventListener("resize", size);
size();
scan.focus();
</script>
</body></html>
"""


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
        return self.answer(200, PAGE, "text/html; charset=utf-8")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0)).decode("utf-8", "replace")
        try:
            record = json.loads(body)
        except ValueError:
            record = {"unreadable": body}
        with LOCK, open(os.path.join(HERE, "reports.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        return self.answer(200, "{}", "application/json")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 4317), Handler)
    print("kiosk fake: listening on 127.0.0.1:4317", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
