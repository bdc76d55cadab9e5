"""Helpers shared by the recovery end-to-end tests."""

import os
import signal

import harness
import startup_support as support

MAIN_PAGE_TIMEOUT = 90


def main_page_requests(install):
    return sum(1 for e in support.events(install) if e["event"] == "request" and e.get("path") == "/")


def wait_main_page(shell, install, more_than=0, timeout=MAIN_PAGE_TIMEOUT):
    """Waits until the main page has been requested more than `more_than` times and the main
    window is the shell's only one."""
    harness.wait_for(lambda: main_page_requests(install) > more_than, timeout, "the main page to be requested")
    harness.wait_for(lambda: support.main_window(shell), timeout, "the main window")
    harness.wait_for(lambda: len(support.shell_windows(shell)) == 1, timeout, "the splash window to close")


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(") ", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return found


def web_processes(shell_pid):
    """The shell's WebKit web content processes (their name is cut to 15 characters)."""
    found = []
    for pid in children(shell_pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip().startswith("WebKitWebProces") and harness.alive(pid):
                    found.append(pid)
        except OSError:
            pass
    return found


def dialog_windows(shell, title=support.SHELL_TITLE):
    """The shell's dialog windows with this title (the main window has the same title)."""
    return [w for w in support.shell_windows(shell, title)
            if "_NET_WM_WINDOW_TYPE_DIALOG" in harness.window_property(w, "_NET_WM_WINDOW_TYPE")]


def kill_all(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


# What the person at the till sees, by the colour of a point of the main window: the service's
# page (the ready service's green), or the shell's "Conectando con el servicio de Zelmo POS…"
# page (its dark blue). A blank window, or WebKit's own error page, is neither.
SERVICE_PAGE = (0x1e, 0x6b, 0x52)
CONNECTING_PAGE = (0x17, 0x24, 0x36)
CONNECTING_LINE = "[webview] el servicio no responde en http://127.0.0.1:4317"


def set_service_mode(install, *words):
    """How the ready service answers its pages from now on (see fakes/startup_ready_service.py)."""
    path = os.path.join(install.bin_dir, "service_mode")
    with open(path + ".new", "w") as f:
        f.write(" ".join(words))
    os.replace(path + ".new", path)


def colour_at(window, picture, x=20, y=20):
    return harness.pixel(support.screenshot(window, picture), x, y)


def wait_colour(window, picture, colour, timeout, what, x=20, y=20):
    seen = []

    def shown():
        seen[:] = [colour_at(window, picture, x, y)]
        return seen[0] == colour
    harness.wait_for(shown, timeout, lambda: f"{what}; the window shows {seen} at ({x}, {y})")


def picture_pixels(path):
    from PIL import Image
    with Image.open(path) as image:
        return image.convert("RGB").tobytes()


def connecting_lines(shell):
    return [line for line in shell.stderr().splitlines() if line.startswith(CONNECTING_LINE)]
