#!/usr/bin/python3
"""Stand-in service for the printing test: answers the health request and serves a receipt
page that asks to be printed (window.print()) as soon as it has loaded. Around the receipt,
blocks that only the screen shows (never the paper) let a test see that the page lives on:
one its script repaints every 200 ms, one whose colour counts the "afterprint" events, a
button that prints the receipt again, and one whose colour counts key presses. The page
reports each "afterprint" and each "zelmo-impresion" event by a request to /informe, which
this service writes to its standard output. With RECEIPT_PAGE_SHOWS_OUTCOME=1 in its
environment the page calls preventDefault() on the event: it shows the outcome itself."""

import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

RECEIPT = """<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Recibo</title>
<style>
body { font: 14px sans-serif; margin: 0; }
p { margin: 2px 0; }
.pantalla { position: fixed; top: 120px; width: 200px; height: 160px; }
#latido { left: 20px; background: #ffff00; }
#impresos { left: 240px; background: #ffffff; outline: 1px solid #000000; }
#imprimir { left: 460px; background: #404040; color: #ffffff; }
#teclas { left: 680px; background: #ffffff; outline: 1px solid #000000; }
@media print { .pantalla { display: none; } }
</style></head>
<body>
<p>Recibo 0042</p>
<p>Cafe con leche 1,50</p>
<p>Total 12,50 EUR</p>
<div class="pantalla" id="latido"></div>
<div class="pantalla" id="impresos"></div>
<button class="pantalla" id="imprimir">Imprimir otra vez</button>
<div class="pantalla" id="teclas"></div>
<script>
var SHOWS_OUTCOME = %(shows_outcome)s;
var COUNTS = ["#ffffff", "#ff0000", "#00c000", "#0000ff", "#ff00ff"];
function informe(texto) { fetch("/informe?" + encodeURIComponent(texto)); }
var latidos = 0;
setInterval(function () {
  latidos += 1;
  document.getElementById("latido").style.background = latidos %% 2 ? "#0000ff" : "#ffff00";
}, 200);
var impresos = 0;
window.addEventListener("afterprint", function () {
  impresos += 1;
  document.getElementById("impresos").style.background = COUNTS[Math.min(impresos, COUNTS.length - 1)];
  informe("afterprint " + impresos);
});
var teclas = 0;
document.addEventListener("keydown", function () {
  teclas += 1;
  document.getElementById("teclas").style.background = COUNTS[Math.min(teclas, COUNTS.length - 1)];
});
document.getElementById("imprimir").addEventListener("click", function () { window.print(); });
window.addEventListener("zelmo-impresion", function (evento) {
  informe("evento " + JSON.stringify(evento.detail));
  if (SHOWS_OUTCOME) evento.preventDefault();
});
window.addEventListener('load', function () { setTimeout(function () { window.print(); }, 0); });
</script>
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
        if self.path.startswith("/informe?"):
            print("pagina: " + unquote(self.path.partition("?")[2]), flush=True)
            return self.answer("", "text/plain")
        shows = "true" if os.environ.get("RECEIPT_PAGE_SHOWS_OUTCOME") == "1" else "false"
        return self.answer(RECEIPT % {"shows_outcome": shows}, "text/html; charset=utf-8")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 4317), Handler)
    print("receipt fake: listening on 127.0.0.1:4317", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
