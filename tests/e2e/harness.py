"""Shared harness of the end-to-end tests.

Each test script calls `isolate()` first: it re-runs itself in a fresh network namespace
(so 127.0.0.1:4317 is its own) and starts its own Xvfb display with openbox. `Install`
lays out a throw-away installation folder (the real zelmo-pos next to a chosen service
executable) and private XDG folders; `Shell` runs the binary and collects its output.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BUILD_DIR = os.environ.get("ZELMO_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("ZELMO_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(__file__))))
FAKES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakes")


def isolate():
    """Re-executes the test in its own network namespace with loopback up."""
    if os.environ.get("ZELMO_E2E_NETNS") != "1":
        env = dict(os.environ, ZELMO_E2E_NETNS="1")
        os.execvpe("unshare", ["unshare", "--net", "--", sys.executable, *sys.argv], env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


class Display:
    """A private Xvfb display with the openbox window manager."""

    def __init__(self, width=1600, height=1000):
        self.width, self.height = width, height
        self.xvfb = None
        self.wm = None
        self.name = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{self.width}x{self.height}x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        os.environ["DISPLAY"] = self.name
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: subprocess.run(["xdotool", "getactivewindow"], capture_output=True).returncode in (0, 1)
                 and self.wm.poll() is None, 10, "openbox to start")
        time.sleep(0.3)
        return self

    def __exit__(self, *exc):
        for proc in (self.wm, self.xvfb):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()

    def screenshot(self, path, window=None):
        target = str(window) if window else "root"
        subprocess.run(["import", "-window", target, path], check=True, capture_output=True)
        return path


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


def xdotool(*args):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else ""


def find_windows(title, pid=None):
    """Visible windows whose title matches `title` exactly."""
    args = ["search", "--onlyvisible", "--name", f"^{title}$"]
    if pid is not None:
        # --all: xdotool's default is to match ANY of the conditions, which would return every
        # window of the process whatever its title.
        args = ["search", "--all", "--onlyvisible", "--pid", str(pid), "--name", f"^{title}$"]
    out = xdotool(*args)
    return [int(w) for w in out.split()] if out else []


def wait_window(title, timeout=30, pid=None):
    return wait_for(lambda: (find_windows(title, pid) or [None])[0], timeout, f"a window titled {title!r}")


def geometry(window):
    """(x, y, width, height) of a window's client area in root coordinates."""
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True).stdout
    fields = {}
    for line in out.splitlines():
        if ":" in line:
            key, _, value = line.strip().partition(":")
            fields[key.strip()] = value.strip()
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
            int(fields["Width"]), int(fields["Height"]))


def window_property(window, name):
    return subprocess.run(["xprop", "-id", str(window), name], capture_output=True, text=True).stdout.strip()


class Install:
    """A throw-away installation: zelmo-pos plus a service executable, and private XDG folders."""

    def __init__(self, service=None, service_source=None, shell_binary="zelmo-pos"):
        """`shell_binary` names the built shell to install as zelmo-pos (e.g. a variant
        built with test settings)."""
        self.root = tempfile.mkdtemp(prefix="zelmo-e2e-")
        self.bin_dir = os.path.join(self.root, "opt", "zelmo-pos")
        os.makedirs(self.bin_dir)
        self.shell_path = os.path.join(self.bin_dir, "zelmo-pos")
        shutil.copy2(os.path.join(BUILD_DIR, shell_binary), self.shell_path)
        os.makedirs(os.path.join(self.bin_dir, "drizzle"))
        os.makedirs(os.path.join(self.bin_dir, "ui"))
        self.service_path = os.path.join(self.bin_dir, "zelmo-sidecar")
        if service == "stand-in":
            shutil.copy2(os.path.join(BUILD_DIR, "zelmo-sidecar"), self.service_path)
            shutil.rmtree(os.path.join(self.bin_dir, "ui"))
            shutil.copytree(os.path.join(BUILD_DIR, "ui"), os.path.join(self.bin_dir, "ui"))
        elif service is not None:
            shutil.copy2(os.path.join(FAKES_DIR, service), self.service_path)
        elif service_source is not None:
            with open(self.service_path, "w") as f:
                f.write(service_source)
        if os.path.exists(self.service_path):
            os.chmod(self.service_path, 0o755)
        self.home = os.path.join(self.root, "home")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "TMPDIR": os.path.join(self.root, "tmp"),
            "NO_AT_BRIDGE": "1",
        })
        os.makedirs(self.env["TMPDIR"])
        os.makedirs(self.home)

    @property
    def data_dir(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "com.zelmo.pos")

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Shell:
    """The running zelmo-pos process; stdout and stderr go to files."""

    def __init__(self, install, args=(), extra_env=None):
        self.install = install
        self.stdout_path = os.path.join(install.root, "stdout.txt")
        self.stderr_path = os.path.join(install.root, "stderr.txt")
        env = dict(install.env)
        env.update(extra_env or {})
        self.proc = subprocess.Popen([install.shell_path, *args], env=env, cwd=install.root,
                                     stdout=open(self.stdout_path, "wb"), stderr=open(self.stderr_path, "wb"),
                                     start_new_session=True)
        self.pid = self.proc.pid

    def wait(self, timeout=30):
        return self.proc.wait(timeout)

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(10)


def alive(pid):
    """Whether `pid` is a live process (a zombie counts as gone)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(") ", 1)[-1].split()[0] != "Z"
    except OSError:
        return False


def processes_running(executable_path):
    """PIDs of live (not zombie) processes whose executable is `executable_path`."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") == executable_path and alive(entry):
                pids.append(int(entry))
        except OSError:
            pass
    return pids


def pixel(path, x, y):
    from PIL import Image
    with Image.open(path) as image:
        return image.convert("RGB").getpixel((x, y))


def save_artifact(picture_path, name):
    """Keeps a copy of a screenshot in the build folder's e2e-artifacts/ (the README's pictures)."""
    folder = os.path.join(BUILD_DIR, "e2e-artifacts")
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(picture_path, os.path.join(folder, name))


def main():
    """Runs the calling script's unittest cases inside a private namespace and display."""
    isolate()
    with Display():
        program = unittest.main(module="__main__", exit=False, verbosity=2)
    sys.exit(0 if program.result.wasSuccessful() else 1)
