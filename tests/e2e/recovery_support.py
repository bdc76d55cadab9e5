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
