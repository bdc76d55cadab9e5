"""Pages the shell shows can call nothing native and open no window.

The real zelmo-pos runs with a scripted service (fakes/permissions_service.py) whose root page
(fakes/permissions_page/) tries every call, alert, confirm, links and window.open, reports to
the service, and then walks through click stages that this test clicks for real.
"""

import json
import os
import shutil
import signal
import unittest

import harness
from permission_expectations import assert_page_results

TITLE = "Zelmo POS"
SERVICE_ORIGIN = "http://127.0.0.1:4317"

# Click stage -> whether the page's own click listener saw the default action cancelled.
CLICK_STAGES = [
    ("link-blank-http", True),      # the child-process facility hands it to "open" (refused)
    ("link-blank-mailto", True),
    ("link-blank-upper", False),    # not "_blank" to the facility; the web view opens nothing
    ("link-named-target", False),
    ("link-blank-data", False),
    ("link-middle-click", False),   # middle button on a "_blank" link: not a click to the facility
    ("button-window-open", False),  # window.open during a real click
    ("form-blank", False),
]

# What a link handed to the system would start: the usual openers on PATH, and whatever the
# desktop's URL handlers name.
OPENERS = ("xdg-open", "xdg-email", "sensible-browser", "x-www-browser", "www-browser", "gio")
SCHEMES = ("http", "https", "mailto", "tel")


def install_recording_openers(install, record):
    """Puts openers first on the shell's PATH, and a URL handler in its own desktop
    settings, that append their arguments to `record` instead of opening anything."""
    folder = os.path.join(install.root, "openers")
    os.makedirs(folder)
    script = f"#!/bin/sh\nprintf '%s\\n' \"$0 $*\" >> '{record}'\n"
    for name in OPENERS:
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(script)
        os.chmod(path, 0o755)
    install.env["PATH"] = folder + os.pathsep + install.env.get("PATH", "")
    applications = os.path.join(install.env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications)
    with open(os.path.join(applications, "zelmo-recording-opener.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recording opener\n"
                f"Exec={os.path.join(folder, 'xdg-open')} %u\n"
                f"MimeType={';'.join('x-scheme-handler/' + scheme for scheme in SCHEMES)};\n")
    os.makedirs(install.env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(install.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n")
        for scheme in SCHEMES:
            f.write(f"x-scheme-handler/{scheme}=zelmo-recording-opener.desktop\n")


def read_jsonl(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def visible_windows(pid):
    return sorted(harness.search_windows("--all", "--onlyvisible", "--pid", str(pid), "--name", ".*"))


def service_processes(path):
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    if path.encode() in f.read():
                        pids.append(int(entry))
            except OSError:
                pass
    return pids


class PagePermissions(unittest.TestCase):
    def setUp(self):
        self.install = harness.Install(service="permissions_service.py")
        shutil.copytree(os.path.join(harness.FAKES_DIR, "permissions_page"),
                        os.path.join(self.install.bin_dir, "permissions_page"))
        self.opened = os.path.join(self.install.root, "opened.txt")
        install_recording_openers(self.install, self.opened)
        self.shell = harness.Shell(self.install)

    def tearDown(self):
        self.shell.kill()
        for pid in service_processes(self.install.service_path):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.install.cleanup()

    def reports(self):
        return read_jsonl(os.path.join(self.install.bin_dir, "reports.jsonl"))

    def requests(self):
        return read_jsonl(os.path.join(self.install.bin_dir, "requests.jsonl"))

    def wait_report(self, predicate, what, timeout=60):
        def found():
            if self.shell.proc.poll() is not None:
                raise AssertionError(f"zelmo-pos ended ({self.shell.proc.returncode}) waiting for {what}:\n"
                                     f"{self.shell.stderr()[-2000:]}")
            return next((r for r in self.reports() if predicate(r)), None)
        return harness.wait_for(found, timeout, what)

    def click_stage(self, main, stage, number, button):
        """Clicks the page once it says `stage` is ready; returns its report of the click."""
        self.wait_report(lambda r: r.get("stage") == stage and r.get("ready"), f"stage {stage}")
        # A new spot each time: "mousemove --sync" waits for a motion that a move to the
        # pointer's own position never makes.
        x, y, width, height = harness.geometry(main)
        harness.xdotool("mousemove", "--sync", str(x + width // 2 + 10 * number), str(y + height // 2))
        harness.xdotool("click", button)
        return self.wait_report(lambda r: r.get("stage") == stage and r.get("clicked"), f"the click of stage {stage}")

    def assert_only_the_main_window(self, main, when):
        self.assertEqual(visible_windows(self.shell.pid), [main], f"an extra window or dialog {when}")
        self.assertEqual(harness.find_windows("popup"), [], f"a popup window {when}")

    def test_pages_can_call_nothing_and_open_nothing(self):
        automatic = self.wait_report(lambda r: r.get("stage") == "automatic", "the page's automatic cases", 45)
        self.assertEqual(automatic["origin"], SERVICE_ORIGIN)
        assert_page_results(self, automatic)

        # The splash window closes once the main window is open; then one window is left.
        harness.wait_for(lambda: len(visible_windows(self.shell.pid)) == 1, 60, "the splash window to close")
        main = visible_windows(self.shell.pid)[0]
        self.assertEqual(harness.xdotool("getwindowname", str(main)), TITLE)
        before = harness.geometry(main)
        self.assert_only_the_main_window(main, "after alert and confirm")

        for number, (stage, prevented) in enumerate(CLICK_STAGES):
            with self.subTest(stage=stage):
                clicked = self.click_stage(main, stage, number, "2" if stage == "link-middle-click" else "1")
                self.assertEqual(clicked["defaultPrevented"], prevented)
                self.assertEqual(clicked["location"], SERVICE_ORIGIN + "/", "the page navigated away")
                if stage == "button-window-open":
                    self.assertEqual(clicked["windowOpen"], "null")
                self.assert_only_the_main_window(main, f"after {stage}")

        # The page tries to move, resize, retitle, unfocus and close its own window.
        self.wait_report(lambda r: r.get("stage") == "hostile", "the window calls")
        # WebKit marks the page as closing (window.closed turns true) and asks the web view to
        # close; the window must stay, and a click that follows still reaches the page.
        after = self.click_stage(main, "after-hostile", len(CLICK_STAGES), "1")
        self.assertEqual(after["location"], SERVICE_ORIGIN + "/")
        self.assertIsNone(self.shell.proc.poll(), "zelmo-pos ended")
        self.assert_only_the_main_window(main, "after the window calls")
        self.assertEqual(harness.xdotool("getwindowname", str(main)), TITLE)
        self.assertEqual(harness.geometry(main), before)

        popups = [r for r in self.requests() if r["path"].startswith("/popup-")]
        self.assertEqual(popups, [], "a popup address reached the service")
        self.assertFalse(os.path.exists(self.opened), "a link was handed to the system")


if __name__ == "__main__":
    harness.main()
