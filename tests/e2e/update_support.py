"""Helpers of the update end-to-end tests: the shell built with loopback update settings
(`zelmo-pos-update-test`), a real HTTPS update server on 127.0.0.1:8443 that trusts the
build's test CA, and packages signed with the minisign tool and the build's throw-away key."""

import base64
import hashlib
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

import harness

SHELL_BINARY = "zelmo-pos-update-test"
FIXTURES = os.path.join(harness.BUILD_DIR, "tests", "e2e", "update", "fixtures")
PORT = 8443
MANIFEST_PATH = "/descargas/zelmo-pos/latest.json"
# What one check asks for: the manifest, then its signature.
MANIFEST_REQUESTS = [MANIFEST_PATH, MANIFEST_PATH + ".minisig"]
# The longest a held answer waits for its release: well inside the shell's 15-second limit
# on the manifest request, so a held manifest is still answered in time.
HOLD_LIMIT = 8
QUESTION_TITLE = "Actualización disponible"
FAILURE_TITLE = "Zelmo POS"
MAIN_TITLE = "Zelmo POS"


INSTALLER_KIND_TOOL = os.path.join(harness.SOURCE_DIR, "packaging", "installer_kind_record.py")


def release_comment(version, package_path):
    """The trusted comment the release helper signs with: product, version, file name."""
    return f"zelmo-pos {version} {urllib.parse.unquote(package_path.rsplit('/', 1)[-1])}"


def sign(package, work_dir, trusted_comment="zelmo e2e package"):
    """The signature of `package` as the manifest carries it: base64 of the .minisig file."""
    path = os.path.join(work_dir, "package-to-sign.bin")
    with open(path, "wb") as f:
        f.write(package)
    subprocess.run(["minisign", "-S", "-s", os.path.join(FIXTURES, "update-test.key"), "-m", path,
                    "-x", path + ".minisig", "-t", trusted_comment],
                   check=True, stdin=subprocess.DEVNULL, capture_output=True)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode("ascii")


def sign_manifest(body, work_dir, key=None, trusted_comment="zelmo e2e manifest"):
    """The minisign signature file of the manifest's exact bytes, by the build's test key or
    by the secret key file `key`, as the release helper puts it beside latest.json."""
    handle, path = tempfile.mkstemp(dir=work_dir, prefix="manifest-", suffix=".json")
    with os.fdopen(handle, "wb") as f:
        f.write(body)
    subprocess.run(["minisign", "-S", "-s", key or os.path.join(FIXTURES, "update-test.key"), "-m", path,
                    "-x", path + ".minisig", "-t", trusted_comment],
                   check=True, stdin=subprocess.DEVNULL, capture_output=True)
    with open(path + ".minisig", "rb") as f:
        return f.read()


def zip_package(files, work_dir):
    """A ZIP made by the zip tool from {name: (bytes, mode)}, names relative to its top."""
    source = tempfile.mkdtemp(dir=work_dir, prefix="zip-")
    for name, (content, mode) in files.items():
        path = os.path.join(source, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, mode)
    archive = os.path.join(work_dir, "package.zip")
    if os.path.exists(archive):
        os.remove(archive)
    subprocess.run(["zip", "-q", "-X", "-r", archive, *files.keys()], cwd=source, check=True)
    with open(archive, "rb") as f:
        return f.read()


def etag_of(body):
    return '"' + hashlib.sha256(body).hexdigest()[:16] + '"'


def recording_installer(record_path):
    """A shell script that stands in for setup.exe: it writes each argument on a line."""
    return (f"#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '{record_path}.part'\n"
            f"mv '{record_path}.part' '{record_path}'\n").encode()


class UpdateServer:
    """The vendor's update server on https://127.0.0.1:8443: a manifest and packages, and the
    list of requests it answered, as (method, path)."""

    def __init__(self):
        self.files = {}
        self.statuses = {}  # path -> status other than 200, sent with an empty body
        self.cut_short = set()  # paths whose body stops half-way, the connection closed
        self.cut_once = set()  # paths whose first body stops half-way; later requests are whole
        self.endless = set()  # paths whose body never ends (chunked, without a last chunk)
        # Paths whose first body stops half-way with the connection held open and silent
        # until the client gives up on it; later requests are whole.
        self.stall_once = set()
        self.stalls_left_by_client = 0
        self.ranges = []  # the Range headers received, in order
        self.held = {}  # path -> threading.Event: its answers wait until the event is set
        self.if_ranges = []  # the If-Range headers received, in order
        self.requests = []
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):  # noqa: N802 (the base class names it)
                with server.lock:
                    server.requests.append(("GET", self.path))
                    release = server.held.get(self.path)
                if release is not None:
                    release.wait(HOLD_LIMIT)
                with server.lock:
                    body = server.files.get(self.path)
                    status = server.statuses.get(self.path, 200 if body is not None else 404)
                    cut = self.path in server.cut_short or self.path in server.cut_once
                    server.cut_once.discard(self.path)
                    stall = self.path in server.stall_once
                    server.stall_once.discard(self.path)
                    endless = self.path in server.endless
                    asked = self.headers.get("Range")
                    if asked:
                        server.ranges.append(asked)
                    if self.headers.get("If-Range"):
                        server.if_ranges.append(self.headers.get("If-Range"))
                if status != 200:
                    self.send_response(status)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if endless:
                    self.send_response(200)
                    self.send_header("Transfer-Encoding", "chunked")
                    self.end_headers()
                    chunk = b"MZ" + bytes(64 * 1024 - 2)
                    try:
                        while True:
                            self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                    except OSError:
                        self.close_connection = True
                        return
                start = 0
                if asked and asked.startswith("bytes=") and asked.endswith("-") and asked[6:-1].isdigit():
                    start = min(int(asked[6:-1]), len(body))
                if start:
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {start}-{len(body) - 1}/{len(body)}")
                else:
                    self.send_response(200)
                self.send_header("Content-Length", str(len(body) - start))
                self.send_header("ETag", etag_of(body))
                self.end_headers()
                part = body[start:]
                if stall:
                    self.wfile.write(part[:len(part) // 2])
                    self.wfile.flush()
                    if self.hold_until_client_leaves():
                        with server.lock:
                            server.stalls_left_by_client += 1
                    self.close_connection = True
                    return
                if cut:
                    self.wfile.write(part[:len(part) // 2])
                    self.close_connection = True
                    return
                self.wfile.write(part)

            def hold_until_client_leaves(self, bound=600):
                """Sends nothing more; true once the client closed the connection."""
                self.connection.settimeout(1)
                for _ in range(bound):
                    try:
                        if not self.connection.recv(1):
                            return True
                    except socket.timeout:
                        continue
                    except OSError:
                        return True
                return False

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(FIXTURES, "server.pem"), os.path.join(FIXTURES, "server.key"))
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def publish(self, version, package, package_path="/paquetes/zelmo-pos-update.bin", signature=None,
                work_dir=None, served_package=None, trusted_comment=None):
        """Serves a single-package manifest for `version`, signed over `package` with
        `trusted_comment`, by default the release helper's for that version and file; the
        bytes actually served are `served_package` when given (a tampered copy)."""
        if signature is None:
            signature = sign(package, work_dir, trusted_comment or release_comment(version, package_path))
        manifest = {"version": version, "notes": "Pruebas", "url": f"https://127.0.0.1:{PORT}{package_path}",
                    "signature": signature}
        self.publish_manifest(manifest, work_dir)
        with self.lock:
            self.files[package_path] = package if served_package is None else served_package

    def publish_manifest(self, manifest, work_dir, path=MANIFEST_PATH, key=None, signed=True):
        """Serves `manifest` (a dict) at `path` with its signature beside it (made with the
        build's test key, or the secret key file `key`), or without one when not `signed`."""
        body = json.dumps(manifest).encode()
        signature = sign_manifest(body, work_dir, key) if signed else None
        with self.lock:
            self.files[path] = body
            if signature is None:
                self.files.pop(path + ".minisig", None)
            else:
                self.files[path + ".minisig"] = signature

    def hold(self, path):
        """Makes the answers to `path` wait (at most HOLD_LIMIT seconds) until the event
        returned is set."""
        release = threading.Event()
        with self.lock:
            self.held[path] = release
        return release

    def forget_requests(self):
        with self.lock:
            self.requests.clear()

    def paths_requested(self):
        with self.lock:
            return [path for _, path in self.requests]

    def stop(self):
        with self.lock:
            for release in self.held.values():
                release.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class BlackHole:
    """A listener on the update server's port that accepts connections and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", PORT))
        self.sock.listen(16)
        self.held = []
        self.running = True
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        self.sock.settimeout(0.2)
        while self.running:
            try:
                connection, _ = self.sock.accept()
                self.held.append(connection)
            except OSError:
                continue

    def stop(self):
        self.running = False
        self.thread.join()
        for connection in self.held:
            connection.close()
        self.sock.close()


def updater_lines(shell):
    return [line for line in shell.stderr().splitlines() if line.startswith("[updater]")]


def updater_folders(install):
    """The update folders the shell created in its temporary folder."""
    return [name for name in os.listdir(install.env["TMPDIR"]) if "-updater-" in name]


def is_maximized(window):
    state = harness.window_property(window, "_NET_WM_STATE")
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state


def main_window(shell):
    return ([w for w in harness.find_windows(MAIN_TITLE, pid=shell.pid) if is_maximized(w)] or [None])[0]


def dialog_window(shell, title, exclude=()):
    """A window of the shell titled `title` that is not one of `exclude` (the main window
    shares the failure dialog's title)."""
    return ([w for w in harness.find_windows(title, pid=shell.pid)
             if w not in exclude and not is_maximized(w)] or [None])[0]


def press(shell, dialog, key):
    """Presses `key` in a dialog of `shell` (one that answers it), once the dialog takes keys."""
    harness.press_in_dialog(shell, dialog, key)


def accept(question):
    """Clicks "Instalar ahora": the question has no default, so no key accepts it."""
    harness.click_dialog_button(question, "right")


def update_flow_thread(shell):
    """The id of the shell's startup thread, or None when it is not there. After the readiness
    wait that thread runs the update flow, and it ends when the flow does: take it while the
    flow is known to be under way (a question shown, a request held by the server)."""
    task = f"/proc/{shell.pid}/task"
    for tid in os.listdir(task):
        try:
            with open(os.path.join(task, tid, "comm")) as f:
                if f.read().strip() == "zelmo-startup":
                    return int(tid)
        except OSError:
            pass
    return None


def wait_flow_done(shell, flow_thread, timeout=60):
    """Waits for the update flow taken by update_flow_thread to end, having done all it was
    going to do (a download, a dialog) on its own thread; the shell must still be running."""
    if flow_thread is None:
        raise AssertionError("the update flow's thread (zelmo-startup) was not there while the flow was under way")
    harness.wait_for(lambda: shell.proc.poll() is not None or not os.path.exists(f"/proc/{shell.pid}/task/{flow_thread}"),
                     timeout, "the update flow to end")
    if shell.proc.poll() is not None:
        raise AssertionError(f"the shell ended ({shell.proc.returncode}) during the update flow")


def services_running(install):
    return harness.processes_running(install.service_path)


def kill_services(install):
    for pid in services_running(install):
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass


def record_installer_kind(shell_path, kind):
    """Rewrites the installer kind recorded in an installed copy of the shell, as packaging does."""
    subprocess.run([sys.executable, INSTALLER_KIND_TOOL, "write", shell_path, kind], check=True,
                   capture_output=True)


class UpdateServerCase(unittest.TestCase):
    """A throw-away installation of the test shell with the stand-in service, and an update
    server; whatever the test started is stopped afterwards. The shell stands for one that the
    Windows installer put in place ("nsis"): it is offered installers wherever it runs."""

    def setUp(self):
        self.install = harness.Install(service="stand-in", shell_binary=SHELL_BINARY)
        record_installer_kind(self.install.shell_path, "nsis")
        self.work = tempfile.mkdtemp(dir=self.install.root, prefix="server-")
        self.server = UpdateServer()
        self.shell = None

    def tearDown(self):
        if self.shell:
            self.shell.kill()
        kill_services(self.install)
        self.server.stop()
        self.install.cleanup()
