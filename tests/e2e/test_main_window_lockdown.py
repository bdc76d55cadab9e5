"""The main window on a till is locked down: a shop assistant can't leave the service's pages
or reach the machine around them, by any of the ways a browser offers.

The real zelmo-pos runs with a scripted service (fakes/lockdown_service.py) whose first page
leads on to the till's page (fakes/lockdown_page/); that page reports its loads, clicks and
menus, and beats every 300 ms with its location and size. Each row below does what a person
(or the page's own script) would, then waits for the page to beat on: the same page, at the
same address and size, with no other window shown.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import harness

TITLE = "Zelmo POS"
SERVICE_ORIGIN = "http://127.0.0.1:4317"
TILL_PAGE = SERVICE_ORIGIN + "/caja"
BEATS_AFTER = 4  # beats the page must make after an action, on the same document


def right_click(test):
    test.move_to("plain")
    before = test.last_report("contextmenu")
    harness.xdotool("click", "3")
    # The page's own handler still hears the click: WebKit asks for its menu only after it.
    test.wait_report(lambda r: r.get("event") == "contextmenu", "the page's contextmenu handler", after=before)


def mouse_button(number):
    def action(test):
        test.move_to("plain")
        harness.xdotool("click", number)
    return action


def keys(*names):
    def action(test):
        test.move_to("plain")
        harness.press(test.main, *names)
    return action


def control_wheel(button):
    def action(test):
        test.move_to("plain")
        harness.activate(test.main)
        harness.xdotool("keydown", "ctrl")
        try:
            for _ in range(3):
                harness.xdotool("click", button)
        finally:
            harness.xdotool("keyup", "ctrl")
    return action


# Ways to leave the page, or to zoom it, that must change nothing at all.
NOTHING_HAPPENS = [
    ("right-click", right_click),
    ("alt+Left", keys("alt+Left")),
    ("alt+Right", keys("alt+Right")),
    ("mouse back button", mouse_button("8")),
    ("mouse forward button", mouse_button("9")),
    ("Back key", keys("XF86Back")),
    ("Forward key", keys("XF86Forward")),
    ("ctrl+plus", keys("ctrl+plus")),
    ("ctrl+minus", keys("ctrl+minus")),
    ("ctrl+wheel up", control_wheel("4")),
    ("ctrl+wheel down", control_wheel("5")),
]

# Addresses the page's script sends its top frame to, and what the refusal line names.
NAVIGATIONS = [
    ("http://localhost:4317/otra", "http://localhost:4317"),
    ("https://example.com/", "https://example.com:443"),
    ("about:blank", "about:blank"),
]


def read_jsonl(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


class MainWindowLockDown(unittest.TestCase):
    def setUp(self):
        self.install = harness.Install(service="lockdown_service.py")
        shutil.copytree(os.path.join(harness.FAKES_DIR, "lockdown_page"),
                        os.path.join(self.install.bin_dir, "lockdown_page"))
        self.shell = harness.Shell(self.install)
        self.helpers = []

    def tearDown(self):
        for helper in self.helpers:
            if helper.poll() is None:
                helper.kill()
                helper.wait(10)
        self.shell.kill()
        for pid in harness.service_processes(self.install):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        self.install.cleanup()

    # ---- what the page says ----

    def reports(self):
        return read_jsonl(os.path.join(self.install.bin_dir, "reports.jsonl"))

    def last_report(self, event):
        return next((r for r in reversed(self.reports()) if r.get("event") == event), None)

    def wait_report(self, predicate, what, timeout=60, after=None):
        """The first report (later than `after`, if given) that `predicate` accepts."""
        def found():
            if self.shell.proc.poll() is not None:
                raise AssertionError(f"zelmo-pos ended ({self.shell.proc.returncode}) waiting for {what}:\n"
                                     f"{self.shell.stderr()[-2000:]}")
            reports = self.reports()
            if after is not None:
                reports = reports[reports.index(after) + 1:] if after in reports else reports
            return next((r for r in reports if predicate(r)), None)
        return harness.wait_for(found, timeout, what)

    def beats(self):
        return [r for r in self.reports() if r.get("event") == "alive" and r.get("instance") == self.instance]

    def assert_page_stays(self, row):
        """Waits for BEATS_AFTER more beats of the till's page; fails as soon as another page
        (or the same page loaded again) reports instead, or the window shows another one."""
        start = max((r["beat"] for r in self.beats()), default=0)

        def beat_on():
            if self.shell.proc.poll() is not None:
                raise AssertionError(f"zelmo-pos ended after {row}:\n{self.shell.stderr()[-2000:]}")
            others = [r for r in self.reports() if r.get("event") == "loaded" and r.get("instance") != self.instance]
            if others:
                # The rows that follow go on with the page shown now.
                self.instance = others[-1]["instance"]
                raise AssertionError(f"after {row} the window left the till's page for {others[-1]['location']}")
            beats = [r for r in self.beats() if r["beat"] >= start + BEATS_AFTER]
            return beats[0] if beats else None
        beat = harness.wait_for(beat_on, 60, f"the till's page to beat on after {row} (a blank or foreign page "
                                             f"beats not)")
        self.assertEqual(beat["location"], TILL_PAGE, f"the page moved after {row}")
        self.assertEqual(beat["sizes"], self.sizes, f"the page's size or zoom changed after {row}")
        self.assert_only_the_main_window(row)

    def shown_windows(self):
        return sorted(harness.search_windows("--all", "--onlyvisible", "--pid", str(self.shell.pid), "--name", ".*"))

    def described_windows(self):
        return {w: (harness.window_property(w, "WM_NAME"), harness.window_property(w, "_NET_WM_WINDOW_TYPE"))
                for w in self.shown_windows()}

    def assert_only_the_main_window(self, row):
        # A tooltip (the file field's, naming the chosen file) is no way out of the page.
        shown = [w for w in self.shown_windows()
                 if "_NET_WM_WINDOW_TYPE_TOOLTIP" not in harness.window_property(w, "_NET_WM_WINDOW_TYPE")]
        if shown != [self.main]:
            described = self.described_windows()
            harness.xdotool("key", "Escape")  # so that a menu left open does not hold the next rows
            self.fail(f"after {row} a window besides the main one ({self.main}) is shown: {described}")

    def lines(self, text):
        return [line for line in self.shell.stderr().splitlines() if line.startswith("[webview]") and text in line]

    def wait_line(self, text, what):
        return harness.wait_for(lambda: self.lines(text), 60, what)

    # ---- what a person does ----

    def point(self, area):
        x, y, _, _ = harness.geometry(self.main)
        spot = self.areas[area]
        return x + spot["x"], y + spot["y"]

    def move_to(self, area, shift=0):
        # A new spot each time: "mousemove --sync" waits for a motion that a move to the
        # pointer's own position never makes.
        self.moves = getattr(self, "moves", 0) + 1
        x, y = self.point(area)
        harness.xdotool("mousemove", "--sync", str(x + self.moves % 7 * 3 + shift), str(y))

    def click(self, area):
        self.move_to(area)
        harness.xdotool("click", "1")

    def ask_page(self, command):
        path = os.path.join(self.install.bin_dir, "command.json")
        with open(path + ".new", "w", encoding="utf-8") as f:
            json.dump(command, f)
        os.replace(path + ".new", path)

    def drag_file_onto(self, area, path):
        """Drags `path` from another program's window onto the main window, as from a file
        manager, and returns how the drag ended ("accepted" or "refused")."""
        said = tempfile.NamedTemporaryFile(prefix="zelmo-drag-", suffix=".txt", dir=self.install.root, delete=False)
        source = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                "drag_source.py"), path],
                                  stdout=said, stderr=subprocess.STDOUT, env=self.install.env)
        self.helpers.append(source)

        def lines():
            with open(said.name, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()

        def ready():
            if source.poll() is not None:
                raise AssertionError(f"drag_source.py ended: {lines()}")
            return "ready" in lines()
        harness.wait_for(ready, 60, "the drag source's window")
        window = harness.wait_window("Origen de arrastre", pid=source.pid)
        x, y, width, height = harness.geometry(window)
        harness.xdotool("mousemove", "--sync", str(x + width // 2), str(y + height // 2))
        harness.xdotool("mousedown", "1")
        steps = [0]

        def dragging():
            # GTK starts a drag once the pointer has moved far enough with the button down.
            steps[0] += 1
            harness.xdotool("mousemove", "--sync", str(x + width // 2 + 4 * steps[0]), str(y + height // 2 + steps[0]))
            return "drag-begin" in lines()
        harness.wait_for(dragging, 60, lambda: f"the drag to begin; drag_source.py said {lines()}")
        for shift in range(0, 40, 8):
            self.move_to(area, shift)
        harness.xdotool("mouseup", "1")
        ended = harness.wait_for(lambda: next((l for l in lines() if l.startswith("drag-end")), None), 60,
                                 lambda: f"the drag to end; drag_source.py said {lines()}")
        source.terminate()
        return ended.split(" ", 1)[1]

    def files_named(self, prefix):
        found = []
        for folder, _, names in os.walk(self.install.root):
            found += [os.path.join(folder, n) for n in names if n.startswith(prefix)]
        return found

    # ---- the test ----

    def test_the_main_window_keeps_to_the_service(self):
        loaded = self.wait_report(lambda r: r.get("event") == "loaded" and r.get("location") == TILL_PAGE,
                                  "the till's page", 90)
        self.instance, self.sizes, self.areas = loaded["instance"], loaded["sizes"], loaded["areas"]
        with self.subTest(row="the history"):
            # Only service pages: the first one and this one. (The web view that was made
            # ready before the service answered had a blank page, which is no entry.)
            self.assertEqual(loaded["history"], 2, "the history holds more than the two service pages")
        harness.wait_for(lambda: len(self.shown_windows()) == 1, 60, "the splash window to close")
        self.main = harness.wait_window(TITLE, pid=self.shell.pid)

        for row, action in NOTHING_HAPPENS:
            with self.subTest(row=row):
                action(self)
                self.assert_page_stays(row)

        for address, named in NAVIGATIONS:
            with self.subTest(row=f"the page's script goes to {address}"):
                self.ask_page({"navigate": address})
                self.wait_report(lambda r: r.get("event") == "navigating" and r.get("to") == address,
                                 f"the page to set its location to {address}")
                self.assert_page_stays(f"a navigation to {address}")
                self.wait_line("navegaci\u00f3n rechazada a " + named, f"the refusal of {address} in the log")

        with self.subTest(row="a file chooser of the service's upload form"):
            chosen = os.path.join(self.install.root, "ticket-subido.txt")
            with open(chosen, "w", encoding="utf-8") as f:
                f.write("ticket\n")
            self.click("upload")
            chooser = harness.wait_for(lambda: next(iter(w for w in self.shown_windows() if w != self.main), None), 60,
                                       "the file chooser")
            tries = {"count": 0, "at": 0.0}

            def chosen_file():
                # On a busy machine the chooser may take its keys late (the location entry not
                # yet there), and a first Return may only take the entry's completion: while it
                # stays open, Return is pressed again, then the whole entry typed again, in turn.
                if self.last_report("file-chosen"):
                    return self.last_report("file-chosen")
                if chooser in self.shown_windows() and time.monotonic() - tries["at"] > 5:
                    if tries["count"] % 2 == 0:
                        harness.press(chooser, "ctrl+l")
                        harness.xdotool("key", "--clearmodifiers", "ctrl+a")
                        harness.xdotool("type", "--delay", "20", chosen)
                    harness.press(chooser, "Return")
                    tries["count"] += 1
                    tries["at"] = time.monotonic()
                return None
            try:
                picked = harness.wait_for(chosen_file, 120, "the page to get the chosen file")
            finally:
                if chooser in self.shown_windows():
                    harness.press(chooser, "Escape")
            self.assertEqual(picked["names"], ["ticket-subido.txt"])
            harness.wait_for(lambda: chooser not in self.shown_windows(), 60,
                             lambda: f"the file chooser to close; shown: {self.described_windows()}")
            self.assert_page_stays("choosing a file")

        with self.subTest(row="a download link"):
            self.click("download")
            harness.wait_for(lambda: self.lines("descarga cancelada") or self.files_named("recibo"), 60,
                             "the download to be cancelled or saved")
            self.assertEqual(self.files_named("recibo"), [], "the download was written")
            self.assertEqual(len(self.lines("descarga cancelada (http://127.0.0.1:4317)")), 1)
            self.assert_page_stays("the download link")

        with self.subTest(row="a file dropped from another program"):
            dropped = os.path.join(self.install.root, "arrastrado.txt")
            with open(dropped, "w", encoding="utf-8") as f:
                f.write("arrastrado\n")
            self.assertEqual(self.drag_file_onto("plain", dropped), "refused")
            self.wait_line("se rechaz\u00f3 lo que otro programa arrastr\u00f3", "the refused drag in the log")
            self.assertIsNone(self.last_report("drop"), "the page got the dropped file")
            self.assert_page_stays("the dropped file")

        with self.subTest(row="the page asks for permissions"):
            self.click("permissions")
            asked = self.wait_report(lambda r: r.get("event") == "permissions", "the page's permission answers")
            granted = {name: answer for name, answer in asked["results"].items() if answer == "granted"}
            self.assertEqual(granted, {}, f"permissions were granted: {asked['results']}")
            self.assertEqual(asked["results"]["notifications"], "denied")
            self.assertEqual(asked["results"]["location"], "denied")
            self.wait_line("permiso denegado a la p\u00e1gina: bloqueo del puntero", "the pointer lock's refusal")
            self.assert_page_stays("the permission requests")

        self.assertIsNone(self.shell.proc.poll(), "zelmo-pos ended")
        self.assertEqual(harness.xdotool("getwindowname", str(self.main)), TITLE)


if __name__ == "__main__":
    harness.main()
