"""A private CUPS server for one test: Debian's cupsd with its own configuration, spool and
state folders, listening only on a socket in its own folder (CUPS_SERVER names it), so the
machine's own print server, if any, is neither used nor disturbed. Its one kind of device,
"receipt:<path>", is a small backend that writes each job's document to <path>."""

import os
import shutil
import subprocess
import tempfile

import harness

CUPSD = "/usr/sbin/cupsd"
CUPS_PROGRAMS = "/usr/lib/cups"
RECEIPT_BACKEND = """#!/bin/sh
# Lists itself when asked with no arguments; else writes the job's document where the device
# address says, whole or not at all, and keeps a copy named after the job's number.
[ $# -eq 0 ] && { echo 'direct receipt "Unknown" "Receipt file"'; exit 0; }
out="${DEVICE_URI#receipt:}"
if [ -n "$6" ]; then cat "$6" > "$out.part"; else cat > "$out.part"; fi &&
  cp "$out.part" "$out.job$1" && mv "$out.part" "$out"
"""


class CupsServer:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="zelmo-cups-")
        os.chmod(self.root, 0o755)
        self.socket = os.path.join(self.root, "cups.sock")
        self.env = dict(os.environ, CUPS_SERVER=self.socket)
        self.proc = None

    def folder(self, name, mode=0o755):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        return path

    def __enter__(self):
        config = self.folder("conf")
        programs = self.folder("bin")
        for name in os.listdir(CUPS_PROGRAMS):
            if name != "backend":
                os.symlink(os.path.join(CUPS_PROGRAMS, name), os.path.join(programs, name))
        backend = os.path.join(self.folder("bin/backend"), "receipt")
        with open(backend, "w") as f:
            f.write(RECEIPT_BACKEND)
        os.chmod(backend, 0o700)  # owned by root and private: CUPS runs it as root
        with open(os.path.join(config, "cupsd.conf"), "w") as f:
            f.write(f"Listen {self.socket}\nBrowsing No\nWebInterface No\nDefaultAuthType None\nLogLevel info\n"
                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
        with open(os.path.join(config, "cups-files.conf"), "w") as f:
            f.write(f"ServerRoot {config}\nServerBin {programs}\nRequestRoot {self.folder('spool')}\n"
                    f"CacheDir {self.folder('cache')}\nStateDir {self.folder('state')}\n"
                    f"TempDir {self.folder('tmp', 0o1777)}\nErrorLog {self.folder('log')}/error_log\n"
                    f"AccessLog {self.root}/log/access_log\nPageLog {self.root}/log/page_log\nSystemGroup root\n")
        self.proc = subprocess.Popen([CUPSD, "-f", "-c", os.path.join(config, "cupsd.conf"),
                                      "-s", os.path.join(config, "cups-files.conf")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def answering():
            if self.proc.poll() is not None:
                raise AssertionError(f"cupsd ended with {self.proc.returncode}: {self.error_log()[-1500:]}")
            return subprocess.run(["lpstat", "-r"], env=self.env, capture_output=True, text=True).stdout.startswith(
                "scheduler is running")
        harness.wait_for(answering, 60, "the test's CUPS server to answer")
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        shutil.rmtree(self.root, ignore_errors=True)

    def error_log(self):
        try:
            with open(os.path.join(self.root, "log", "error_log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def add_receipt_printer(self, name, default=False):
        """Adds a queue that writes each job to a file of its own folder; returns that file's path."""
        output = os.path.join(self.folder("out-" + name, 0o1777), "job")
        subprocess.run(["lpadmin", "-p", name, "-v", "receipt:" + output, "-E"], env=self.env, check=True,
                       capture_output=True)
        if default:
            subprocess.run(["lpadmin", "-d", name], env=self.env, check=True, capture_output=True)
        return output

    def printed(self, output):
        """The documents the queue writing to `output` has printed so far, oldest first."""
        folder, name = os.path.split(output)
        numbers = sorted(int(entry[len(name) + 4:]) for entry in os.listdir(folder)
                         if entry.startswith(name + ".job") and entry[len(name) + 4:].isdigit())
        return [f"{output}.job{number}" for number in numbers]

    def stop_queue(self, name, reason):
        """Stops a queue as an administrator does when the paper has run out: it still takes
        jobs and holds them."""
        subprocess.run(["cupsdisable", "-r", reason, name], env=self.env, check=True, capture_output=True)

    def start_queue(self, name):
        subprocess.run(["cupsenable", name], env=self.env, check=True, capture_output=True)
