"""Helpers shared by the startup end-to-end tests and the startup benchmark."""

import json
import os
import socket
import threading

import harness

SHELL_TITLE = "Zelmo POS"
FATAL_TITLE = "Zelmo POS no pudo iniciar"
SPLASH_SIZE = (460, 280)
LOG_NAME = "zelmo-pos.log"
LOG_STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z "  # what starts each line of the log


def service_pid(install, timeout=60):
    """The pid the scripted service wrote next to itself once it started."""
    path = os.path.join(install.bin_dir, "startup_service.pid")

    def written():
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read().strip()
    return int(harness.wait_for(written, timeout, "the service to start"))


def log_text(install):
    """Every generation of the shell's log, oldest first, as text."""
    names = sorted((n for n in os.listdir(install.log_dir) if n.startswith(LOG_NAME)),
                   key=lambda n: -int(n.rsplit(".", 1)[1]) if n != LOG_NAME else 0)
    text = b""
    for name in names:
        with open(os.path.join(install.log_dir, name), "rb") as f:
            text += f.read()
    return text.decode("utf-8", "replace")


def events(install):
    """What the ready service recorded, oldest first."""
    path = os.path.join(install.bin_dir, "startup_events.jsonl")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def is_maximized(window):
    state = harness.window_property(window, "_NET_WM_STATE")
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


def shell_windows(shell, title=SHELL_TITLE):
    return harness.find_windows(title, pid=shell.pid)


def main_window(shell):
    """The shell's one maximized window titled "Zelmo POS", once it exists."""
    return ([w for w in shell_windows(shell) if is_maximized(w)] or [None])[0]


def press_return(shell, dialog):
    """Return in a dialog of `shell`, once the dialog takes keys."""
    harness.press_in_dialog(shell, dialog, "Return")


def close_like_a_user(window):
    """Alt+F4 on the focused window: openbox asks the window to close (WM_DELETE_WINDOW)."""
    harness.press(window, "alt+F4")


def only_relay_lines(stderr_text):
    """True when standard error holds nothing but the relay's "[sidecar] " lines."""
    return all(line.startswith("[sidecar] ") for line in stderr_text.splitlines())


class ForeignProgram:
    """Another program listening on 127.0.0.1:4317 that answers every request with a 200
    response that does not name the service. Counts the requests it answered."""

    ANSWER = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\nConnection: close\r\n\r\nhello there"

    def __init__(self):
        self.requests = 0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 4317))
        self.sock.listen(8)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(5)
                try:
                    data = b""
                    while b"\r\n\r\n" not in data:
                        chunk = conn.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                    conn.sendall(self.ANSWER)
                    self.requests += 1
                except OSError:
                    pass

    def close(self):
        # shutdown wakes the blocked accept; close alone would not.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(5)


def wait_gone(pid, timeout=60):
    harness.wait_for(lambda: not harness.alive(pid), timeout, f"process {pid} to end")


def kill_if_alive(pid):
    if pid and harness.alive(pid):
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass


def restore_from_maximized(window):
    """Double-clicks the title bar, as a person would; openbox toggles maximization."""
    x, y, width, _ = harness.geometry(window)
    harness.xdotool("mousemove", str(x + width // 2), str(max(y // 2, 2)))
    harness.xdotool("click", "--repeat", "2", "--delay", "80", "1")


def resize(window, width, height):
    harness.xdotool("windowsize", str(window), str(width), str(height))


def screenshot(window, path):
    return harness.Display.screenshot(None, path, window)
