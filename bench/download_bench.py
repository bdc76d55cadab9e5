#!/usr/bin/python3
"""Download + signature check of an update package from a loopback HTTPS server: the
updater's own download_package against the peers doing the same job, `curl` fetching the
same URL to a file followed by `minisign -V` on it, measured in the same run. With
--unpack the package is a program-folder archive (made by `zip`) and both sides also unpack
it: the updater's extraction against `unzip`.

Prints the median of several rounds for each side, the ratio ours / peers (target <= 1.0)
and how far our resident memory rose above what it was before the download (target <= 64 MiB,
whatever the package size).

Usage: download_bench.py --zelmo PATH/download_bench [--mib 256] [--rounds 5] [--unpack]
"""

import argparse
import base64
import http.server
import os
import shutil
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

CHUNK = 1 << 20


def run(command, **kwargs):
    return subprocess.run(command, check=True, stdin=subprocess.DEVNULL, capture_output=True, **kwargs)


def make_certificates(folder):
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=bench CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"], cwd=folder)
    run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"], cwd=folder)
    run(["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-out", "server.pem", "-days", "2", "-extfile", "server.ext"], cwd=folder)


def start_server(folder, package_path):
    size = os.path.getsize(package_path)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):  # noqa: N802 (the base class names it)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            with open(package_path, "rb") as f:
                while chunk := f.read(CHUNK):
                    self.wfile.write(chunk)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def timed(command):
    start = time.perf_counter()
    result = run(command)
    return time.perf_counter() - start, result.stdout.decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zelmo", required=True, help="path of the download_bench program")
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--unpack", action="store_true", help="a program-folder ZIP, unpacked by both sides")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="zelmo-download-bench-")
    try:
        package = os.path.join(folder, "package.zip" if args.unpack else "package.exe")
        payload = os.path.join(folder, "program", "ui", "payload.bin") if args.unpack else package
        os.makedirs(os.path.dirname(payload), exist_ok=True)
        with open(payload, "wb") as f:
            f.write(b"MZ")
            remaining = (args.mib << 20) - 2
            while remaining > 0:
                f.write(os.urandom(min(CHUNK, remaining)))
                remaining -= CHUNK
        if args.unpack:
            for name in ("zelmo-pos", "zelmo-sidecar"):
                with open(os.path.join(folder, "program", name), "w") as f:
                    f.write("#!/bin/sh\n")
                os.chmod(os.path.join(folder, "program", name), 0o755)
            # Random bytes don't compress: stored, as zip would end up doing anyway.
            run(["zip", "-q", "-0", "-r", "-X", package, "."], cwd=os.path.join(folder, "program"))
            shutil.rmtree(os.path.join(folder, "program"))
        run(["minisign", "-G", "-W", "-f", "-p", "bench.pub", "-s", "bench.key"], cwd=folder)
        run(["minisign", "-S", "-s", "bench.key", "-m", package, "-x", package + ".minisig"], cwd=folder)
        with open(os.path.join(folder, "signature.txt"), "w") as out, open(package + ".minisig", "rb") as sig:
            out.write(base64.b64encode(sig.read()).decode())
        with open(os.path.join(folder, "public-key.txt"), "w") as out, open(os.path.join(folder, "bench.pub"), "rb") as pub:
            out.write(base64.b64encode(pub.read()).decode())
        make_certificates(folder)
        server = start_server(folder, package)
        url = f"https://127.0.0.1:{server.server_address[1]}/package.exe"
        ca = os.path.join(folder, "ca.pem")
        fetched = os.path.join(folder, "fetched.bin")
        scratch = os.path.join(folder, "scratch")
        package_bytes = os.path.getsize(package)

        def fresh(path):
            shutil.rmtree(path, ignore_errors=True)
            os.makedirs(path)
            return path

        ours, peers, curl_times, minisign_times, unzip_times, rss = [], [], [], [], [], []
        for round_number in range(args.rounds):
            # Alternate who goes first, so neither always meets a warmer cache.
            order = ("ours", "peers") if round_number % 2 == 0 else ("peers", "ours")
            for side in order:
                if side == "ours":
                    command = [args.zelmo, url, os.path.join(folder, "signature.txt"),
                               os.path.join(folder, "public-key.txt"), ca, fresh(scratch)]
                    if args.unpack:
                        command.append(fresh(os.path.join(folder, "ours-unpacked")))
                    seconds, output = timed(command)
                    fields = dict(item.split("=") for item in output.split())
                    if int(fields["bytes"]) != package_bytes:
                        sys.exit(f"download_bench returned {fields['bytes']} bytes")
                    ours.append(seconds)
                    rss.append((int(fields["peak_rss_kib"]) - int(fields["rss_before_kib"])) * 1024)
                else:
                    if os.path.exists(fetched):
                        os.remove(fetched)
                    curl_seconds, _ = timed(["curl", "-sS", "--fail", "--cacert", ca, "-o", fetched, url])
                    minisign_seconds, _ = timed(["minisign", "-V", "-q", "-p", os.path.join(folder, "bench.pub"),
                                                 "-m", fetched, "-x", package + ".minisig"])
                    unzip_seconds = 0.0
                    if args.unpack:
                        unzip_seconds, _ = timed(["unzip", "-q", fetched, "-d", fresh(os.path.join(folder, "unzipped"))])
                    curl_times.append(curl_seconds)
                    minisign_times.append(minisign_seconds)
                    unzip_times.append(unzip_seconds)
                    peers.append(curl_seconds + minisign_seconds + unzip_seconds)
        server.shutdown()

        ratio = statistics.median(ours) / statistics.median(peers)
        peak = max(rss)
        rss_limit = 64 << 20
        what = "download + verify + unpack" if args.unpack else "download + verify"
        print(f"package: {package_bytes / (1 << 20):.0f} MiB{' program-folder ZIP' if args.unpack else ''}, "
              f"prehashed minisign signature, loopback HTTPS, {args.rounds} rounds (median)")
        print(f"  zelmo {what:<27}: {statistics.median(ours):.3f} s")
        print(f"  curl to file                    : {statistics.median(curl_times):.3f} s")
        print(f"  minisign -V                     : {statistics.median(minisign_times):.3f} s")
        if args.unpack:
            print(f"  unzip                           : {statistics.median(unzip_times):.3f} s")
        print(f"  peers total                     : {statistics.median(peers):.3f} s")
        print(f"  ratio zelmo / peers             : {ratio:.3f}  (target <= 1.0: {'met' if ratio <= 1.0 else 'MISSED'})")
        print(f"  zelmo peak RSS - RSS before     : {peak / (1 << 20):.1f} MiB  "
              f"(target <= {rss_limit >> 20} MiB: {'met' if peak <= rss_limit else 'MISSED'})")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
