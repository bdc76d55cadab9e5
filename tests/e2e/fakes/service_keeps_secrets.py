#!/usr/bin/python3
"""A ready service that keeps the three secrets it was handed in secrets_seen.json next to
itself (mode 0600, never on its output), so a test can look for them where they must not
be. It writes a few lines on both streams, then answers the health request and "/" on
127.0.0.1:4317 until it is killed."""
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
SECRETS = ("ZELMO_JWT_SECRET", "ZELMO_SCANNER_TOKEN", "ZELMO_DB_ENCRYPTION_KEY")

path = os.path.join(HERE, "secrets_seen.json")
with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
    json.dump({name: os.environ.get(name, "") for name in SECRETS}, f)
with open(os.path.join(HERE, "service.pid"), "w") as f:
    f.write(str(os.getpid()))

print("servicio de prueba: arrancando", flush=True)
sys.stderr.write("servicio de prueba: aviso en stderr\r\n")
sys.stderr.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b'{"status":"ok","service":"zelmo-sidecar"}' if self.path == "/api/v1/health" else b"<p>Zelmo</p>"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        print(f"servicio de prueba: GET {self.path}", flush=True)


server = ThreadingHTTPServer(("127.0.0.1", 4317), Handler)
server.daemon_threads = True
print("servicio de prueba: escuchando en 127.0.0.1:4317", flush=True)
server.serve_forever()
