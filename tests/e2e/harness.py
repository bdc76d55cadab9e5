"""Shared harness of the end-to-end tests.

Each test script calls `isolate()` first: it re-runs itself in a fresh network namespace
(so 127.0.0.1:4317 is its own) and starts its own Xvfb display with openbox. `Install`
lays out a throw-away installation folder (the real zelmo-pos next to a chosen service
executable) and private XDG folders; `Shell` runs the binary and collects its output.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BUILD_DIR = os.environ.get("ZELMO_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("ZELMO_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(__file__))))
# Slower builds (the sanitizer one) stretch every bound the tests wait within; what the shell
# itself must do within a given time is measured against the clock as it is.
TIME_SCALE = int(os.environ.get("ZELMO_TEST_TIME_SCALE", "1"))
FAKES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakes")


def run_x_tool(*args):
    """Runs an X client tool (xprop, xwininfo, xdotool, import) and returns its result. A
    client can block for as long as the X server or the window manager keeps it waiting; the
    bound turns such a hang into a failure that says what hung."""
    limit = 60 * TIME_SCALE
    try:
        return subprocess.run(list(args), capture_output=True, text=True, timeout=limit)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"{' '.join(args)} did not finish within {limit}s") from None


def isolate():
    """Re-executes the test in its own network and mount namespaces, with loopback up."""
    if os.environ.get("ZELMO_E2E_NETNS") != "1":
        env = dict(os.environ, ZELMO_E2E_NETNS="1")
        os.execvpe("unshare", ["unshare", "--net", "--mount", "--propagation", "private", "--",
                               sys.executable, *sys.argv], env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


POLICY_FILE = "/etc/zelmo-pos/policy.json"
_etc_overlaid = []


def administrator_policy(text, owner=0, mode=0o644):
    """Writes the machine's policy file as this test alone sees it: /etc is overlaid in the
    test's own mount namespace (see isolate), so the machine's /etc never changes. `text`
    None removes the file."""
    if not _etc_overlaid:
        layers = tempfile.mkdtemp(prefix="zelmo-etc-")
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", layers], check=True)
        os.makedirs(os.path.join(layers, "upper"))
        os.makedirs(os.path.join(layers, "work"))
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir=/etc,upperdir={layers}/upper,workdir={layers}/work", "/etc"], check=True)
        _etc_overlaid.append(layers)
    folder = os.path.dirname(POLICY_FILE)
    os.makedirs(folder, mode=0o755, exist_ok=True)
    if text is None:
        if os.path.exists(POLICY_FILE):
            os.remove(POLICY_FILE)
        return
    with open(POLICY_FILE, "w") as f:
        f.write(text)
    os.chown(POLICY_FILE, owner, 0)
    os.chmod(POLICY_FILE, mode)


class Display:
    """A private Xvfb display with the openbox window manager (none with `window_manager`
    False: the test starts its own)."""

    def __init__(self, width=1600, height=1000, window_manager=True):
        self.width, self.height = width, height
        self.window_manager = window_manager
        self.xvfb = None
        self.wm = None
        self.name = None

    def __enter__(self):
        # Xvfb picks a free display number through lock files in /tmp, which other tests'
        # servers take at the same moment; one that loses that race ends without a number
        # and is started again a few times.
        for attempt in range(1, 4):
            number, said = self.start_xvfb()
            if number:
                break
        else:
            raise RuntimeError(f"Xvfb did not start, {attempt} times: {said}")
        self.name = ":" + number
        os.environ["DISPLAY"] = self.name
        if not self.window_manager:
            return self
        self.wm_messages = tempfile.TemporaryFile()
        starts = []

        def start_openbox():
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=self.wm_messages)
            starts.append(time.monotonic())

        def managing():
            if self.wm.poll() is not None:
                # Seen once on the loaded machine: openbox gave up at start. It is started
                # again a few times; then what it said is the failure.
                if len(starts) >= 3:
                    self.wm_messages.seek(0)
                    said = self.wm_messages.read().decode("utf-8", "replace")[-1500:]
                    raise AssertionError(f"openbox ended with {self.wm.returncode} at start, {len(starts)} times: {said}")
                start_openbox()
                return False
            return window_manager_name() == "Openbox"
        start_openbox()
        wait_for(managing, 180, "openbox to manage the screen")
        return self

    def start_xvfb(self):
        """Starts Xvfb; returns its display number, or "" and what it said when it ended."""
        read_fd, write_fd = os.pipe()
        messages = tempfile.TemporaryFile()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{self.width}x{self.height}x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=messages)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            if not select.select([pipe], [], [], 60 * TIME_SCALE)[0]:
                raise RuntimeError("Xvfb did not say its display number within its time")
            number = pipe.readline().strip()
        if number:
            return number, ""
        self.xvfb.wait(30)
        messages.seek(0)
        return "", messages.read().decode("utf-8", "replace")[-1500:]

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
        shot = run_x_tool("import", "-window", target, path)
        if shot.returncode != 0:
            raise AssertionError(f"import failed with {shot.returncode}: {shot.stderr.strip()}")
        return path


def window_manager_name():
    """The name the running window manager gives on the root window's check window, if any.

    A manager that follows the EWMH sets this once it has taken over the screen, so windows
    mapped from then on are its to place, decorate and focus. While it starts, it may hold
    the server to itself (openbox does, loading fonts and themes, which takes long on a busy
    machine): a question it leaves waiting counts as "not yet"."""
    def ask(*args):
        try:
            return subprocess.run(["xprop", *args], capture_output=True, text=True, timeout=10).stdout
        except subprocess.TimeoutExpired:
            return ""
    match = re.search(r"window id # (0x[0-9a-f]+)", ask("-root", "-notype", "_NET_SUPPORTING_WM_CHECK"))
    if not match:
        return None
    found = re.search(r'= "(.*)"', ask("-id", match.group(1), "-notype", "_NET_WM_NAME"))
    return found.group(1) if found else None


def wait_for(predicate, timeout, what):
    """The first true value of `predicate`, polled for up to `timeout` seconds. `what` names
    the condition in the failure; a callable is asked at that moment (to show the last state).
    The bound is stretched by TIME_SCALE."""
    timeout *= TIME_SCALE
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out after {timeout}s waiting for {what() if callable(what) else what}")


def xdotool(*args):
    """Runs xdotool and returns what it printed; a failure (no such window, a key it can't
    type) raises, so a step that did nothing can't pass for one that worked."""
    result = run_x_tool("xdotool", *args)
    if result.returncode != 0:
        raise AssertionError(f"xdotool {' '.join(args)} failed with {result.returncode}: {result.stderr.strip()}")
    return result.stdout.strip()


def search_windows(*conditions):
    """Windows `xdotool search` finds; an empty list when it finds none (its status 1 with
    nothing said). A window that vanishes mid-search makes it fail (BadWindow, or BadDrawable
    when --onlyvisible was asking for its geometry): it is searched again."""
    for _ in range(5):
        result = run_x_tool("xdotool", "search", *conditions)
        if result.returncode == 0:
            return [int(w) for w in result.stdout.split()]
        if result.returncode == 1 and not result.stdout.strip() and not result.stderr.strip():
            return []
        if "BadWindow" not in result.stderr and "BadDrawable" not in result.stderr:
            break
    raise AssertionError(f"xdotool search {' '.join(conditions)} failed with {result.returncode}: "
                         f"{result.stderr.strip()}")


def active_window():
    """The focused window, or None while no window has the focus."""
    result = run_x_tool("xdotool", "getactivewindow")
    if result.returncode != 0:
        if "_NET_ACTIVE_WINDOW" in result.stderr:
            return None
        raise AssertionError(f"xdotool getactivewindow failed with {result.returncode}: {result.stderr.strip()}")
    return int(result.stdout)


def window_pid(window):
    """The process id that owns `window`, or None once the window is gone (or names none)."""
    result = run_x_tool("xdotool", "getwindowpid", str(window))
    if result.returncode == 0 and result.stdout.strip().isdigit():
        return int(result.stdout)
    if "BadWindow" in result.stderr or result.returncode == 1:
        return None
    raise AssertionError(f"xdotool getwindowpid {window} failed with {result.returncode}: {result.stderr.strip()}")


def find_windows(title, pid=None):
    """Visible windows whose title matches `title` exactly."""
    if pid is None:
        return search_windows("--onlyvisible", "--name", f"^{title}$")
    # --all: xdotool's default is to match ANY of the conditions, which would return every
    # window of the process whatever its title.
    return search_windows("--all", "--onlyvisible", "--pid", str(pid), "--name", f"^{title}$")


def wait_window(title, timeout=60, pid=None):
    return wait_for(lambda: (find_windows(title, pid) or [None])[0], timeout, f"a window titled {title!r}")


def geometry(window):
    """(x, y, width, height) of a window's client area in root coordinates."""
    out = run_x_tool("xwininfo", "-id", str(window)).stdout
    fields = {}
    for line in out.splitlines():
        if ":" in line:
            key, _, value = line.strip().partition(":")
            fields[key.strip()] = value.strip()
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
            int(fields["Width"]), int(fields["Height"]))


def window_property(window, name):
    return run_x_tool("xprop", "-id", str(window), name).stdout.strip()


def wait_property(window, name, timeout=60):
    """A window property as xprop shows it, once it is set: some are set by the window
    manager, some by the toolkit, a moment after the window is mapped."""
    return wait_for(lambda: (lambda text: text if text.startswith(name + "(") else None)(window_property(window, name)),
                    timeout, f"{name} to be set on window {window}")


def activate(window):
    """Makes `window` the active one, as a click on it would, and waits until it is.

    The request is sent again now and then: "windowactivate --sync" would wait for one
    request only, within a limit of its own."""
    asked = [0.0]

    def active():
        if active_window() == window:
            return True
        if time.monotonic() - asked[0] > 5:
            xdotool("windowactivate", str(window))
            asked[0] = time.monotonic()
        return False
    wait_for(active, 60, lambda: f"window {window} to become active; the active one is {active_window()}, "
                                 f"its state {window_property(window, '_NET_WM_STATE')!r}")


def press(window, *keys):
    """Activates `window` as a person would by clicking on it, then types `keys` into it."""
    activate(window)
    xdotool("key", "--clearmodifiers", *keys)


class InputWatch:
    """The key presses the X server hands to one window, and the pointer's button presses,
    as input_watch.py reports them: proof that input sent with xdotool got there."""

    def __init__(self, window):
        self.window = window
        self.log = tempfile.NamedTemporaryFile(prefix="zelmo-input-", suffix=".txt")
        self.watcher = None

    def __enter__(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "input_watch.py")
        self.errors = tempfile.NamedTemporaryFile(prefix="zelmo-input-", suffix=".err")
        self.watcher = subprocess.Popen([sys.executable, script, str(self.window)], stdout=self.log,
                                        stderr=self.errors)

        def listening():
            if self.watcher.poll() is not None:
                raise AssertionError(f"input_watch.py ended: {self.state()}")
            return any(line.startswith("ready") for line in self._lines())
        wait_for(listening, 60, f"input_watch.py to watch window {self.window}")
        return self

    def __exit__(self, *exc):
        self.watcher.terminate()
        self.watcher.wait(10)
        self.errors.close()
        self.log.close()

    def state(self):
        """What the watcher saw and said, for a failure message."""
        with open(self.errors.name, encoding="utf-8", errors="replace") as f:
            said = f.read().strip()
        running = "running" if self.watcher.poll() is None else f"ended with {self.watcher.returncode}"
        return f"watcher {running}; saw {self._lines()}; said {said!r}"

    def _lines(self):
        with open(self.log.name, encoding="utf-8") as f:
            return f.read().splitlines()

    def keys(self):
        """Key presses so far, oldest first, as "ctrl+plus"-style names (Control only)."""
        found = []
        for line in self._lines():
            if line.startswith("key "):
                _, name, mask = line.split(" ")
                found.append(("ctrl+" if int(mask, 16) & 0x4 else "") + name)
        return found

    def buttons(self):
        """Button presses so far, oldest first, by number."""
        return [int(line.split(" ")[1]) for line in self._lines() if line.startswith("button ")]


# A dialog of the shell ignores the keys of its first second and those of a burst (a barcode
# scanner's), each run of them in one line on standard error that starts with this.
IGNORED_KEYS_LINE = "[dialogo] "
# What a dialog's first second is, in the shell: keys before its end are ignored.
DIALOG_SETTLE = 1.0


def ignored_key_lines(shell):
    return [line for line in shell.stderr().splitlines() if line.startswith(IGNORED_KEYS_LINE)]


def shown(window):
    """Whether `window` still exists and is mapped."""
    result = run_x_tool("xwininfo", "-id", str(window))
    return result.returncode == 0 and "IsViewable" in result.stdout


def wait_dialog_settled(seen_at):
    """Waits out the first second of a dialog first seen at `seen_at` (time.monotonic()), with
    room for a busy shell to have noticed it was shown later than the test did: its keys
    count from then on. The dialog gives no sign of it; its time is the rule."""
    wait_for(lambda: time.monotonic() - seen_at > DIALOG_SETTLE + TIME_SCALE, 60, "the dialog's first second to pass")


def press_in_dialog(shell, dialog, key):
    """Presses `key` in a dialog of `shell` (a key that answers it) as a person would, once its
    first second is over, and waits for the dialog to close. Should the dialog have ignored
    the key all the same (it says so on standard error), the key is pressed again."""
    wait_dialog_settled(time.monotonic())
    for _ in range(20):
        before = len(ignored_key_lines(shell))
        press(dialog, key)
        wait_for(lambda: not shown(dialog) or len(ignored_key_lines(shell)) > before, 60,
                 f"the dialog {dialog} to take {key} (or to say it ignored it)")
        if not shown(dialog):
            return
    raise AssertionError(f"the dialog {dialog} ignored {key} every time: {ignored_key_lines(shell)[-3:]}")


def dialog_button_spot(dialog, which):
    """Where a person clicks the dialog's button `which`: "left" or "right" of two, which share
    its bottom edge half and half, or "only" for a single one, which spans it."""
    x, y, width, height = geometry(dialog)
    return x + {"left": width // 4, "right": 3 * width // 4, "only": width // 2}[which], y + height - 20


_clicks = [0]


def click_dialog_button(dialog, which):
    """Clicks a dialog's button as a person would; clicks always count."""
    activate(dialog)
    spot_x, spot_y = dialog_button_spot(dialog, which)
    # A new spot each time: "mousemove --sync" waits for a motion, which a move to where the
    # pointer already is never makes.
    _clicks[0] += 1
    xdotool("mousemove", "--sync", str(spot_x + _clicks[0] % 5 * 3), str(spot_y))
    xdotool("click", "1")


def dialogs(pid):
    """Visible windows of process `pid` that the toolkit marks as dialogs."""
    return [w for w in search_windows("--all", "--onlyvisible", "--pid", str(pid), "--name", ".*")
            if "_NET_WM_WINDOW_TYPE_DIALOG" in window_property(w, "_NET_WM_WINDOW_TYPE")]


def wait_exit_without_dialog(shell, timeout):
    """The exit status of `shell`, which must end by itself within `timeout` seconds and show
    no dialog on the way (looked for while it runs: a dialog holds the process until answered)."""
    def ended():
        shown = dialogs(shell.pid)
        if shown:
            raise AssertionError(f"a dialog appeared: {[window_property(w, 'WM_NAME') for w in shown]}")
        return shell.proc.poll() is not None
    wait_for(ended, timeout, "the process to end by itself")
    return shell.proc.returncode


class Install:
    """A throw-away installation: zelmo-pos plus a service executable, and private XDG folders."""

    def __init__(self, service=None, service_source=None, shell_binary="zelmo-pos", page=None):
        """`shell_binary` names the built shell to install as zelmo-pos (e.g. a variant
        built with test settings); `page` names a folder of fakes/ that the service serves
        as its page/ (page_report_service.py)."""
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
        if page is not None:
            shutil.copytree(os.path.join(FAKES_DIR, page), os.path.join(self.bin_dir, "page"))
        self.home = os.path.join(self.root, "home")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "TMPDIR": os.path.join(self.root, "tmp"),
            # The session's own folder: the one-shell-per-session lock lives there, so each
            # installation is a session of its own.
            "XDG_RUNTIME_DIR": os.path.join(self.root, "run"),
            "NO_AT_BRIDGE": "1",
        })
        os.makedirs(self.env["TMPDIR"])
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        os.makedirs(self.home)

    @property
    def data_dir(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "com.zelmo.pos")

    @property
    def log_dir(self):
        return os.path.join(self.env["XDG_STATE_HOME"], "com.zelmo.pos", "logs")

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
        # The child keeps its own copies of the two files; ours close at once.
        with open(self.stdout_path, "wb") as stdout, open(self.stderr_path, "wb") as stderr:
            self.proc = subprocess.Popen([install.shell_path, *args], env=env, cwd=install.root,
                                         stdout=stdout, stderr=stderr, start_new_session=True)
        self.pid = self.proc.pid

    def wait(self, timeout=60):
        """The exit status, once the process ends within `timeout` seconds (times TIME_SCALE)."""
        try:
            return self.proc.wait(timeout * TIME_SCALE)
        except subprocess.TimeoutExpired:
            windows = search_windows("--all", "--onlyvisible", "--pid", str(self.pid), "--name", ".*")
            raise AssertionError(f"{self.install.shell_path} still runs after {timeout * TIME_SCALE}s; its windows "
                                 f"{windows}, the active one {active_window()}; standard error ends with "
                                 f"{self.stderr()[-1000:]!r}") from None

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


def service_processes(install):
    """PIDs of live processes running the installation's service, whether a binary or a
    script (whose executable is its interpreter)."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if install.service_path.encode() in argv[:2] and alive(entry):
            pids.append(int(entry))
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
