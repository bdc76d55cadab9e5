"""A page's own dialogs on a till (no kiosk mode), with the real zelmo-pos and a scripted
service (fakes/page_report_service.py) whose page (fakes/sale_page/) opens a sale on a click (and
then asks before it is left, with "beforeunload"), asks for a quantity with prompt(), and
reports what it sees every 300 ms.

- prompt() opens no window: the page gets null at once and shows it.
- Closing the window by hand (alt+F4) with a sale open asks the shell's own Spanish
  question; "Seguir en Zelmo POS" leaves the shell, its service and the page as they were;
  "Salir" closes as before: the shell ends with 0 and stops its service.
- The end of the session (SIGTERM) ends the shell without a question.
"""

import json
import os
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TITLE = "Zelmo POS"
ORANGE = (0xf5, 0x9e, 0x0b)  # an open sale
GREEN = (0x22, 0xc5, 0x5e)   # prompt() answered null


def is_maximized(window):
    return "_NET_WM_STATE_MAXIMIZED_VERT" in harness.window_property(window, "_NET_WM_STATE")


class PageDialogs(unittest.TestCase):
    def setUp(self):
        self.install = harness.Install(service="page_report_service.py", page="sale_page")
        self.reports_path = os.path.join(self.install.bin_dir, "reports.jsonl")
        self.shell = harness.Shell(self.install)
        self.main = harness.wait_for(lambda: ([w for w in harness.find_windows(TITLE, pid=self.shell.pid)
                                               if is_maximized(w)] or [None])[0], 90, "the maximized main window")
        self.loaded = self.wait_report(lambda r: r["event"] == "loaded", "the page to load")

    def tearDown(self):
        self.shell.kill()
        for pid in harness.service_processes(self.install):
            os.kill(pid, signal.SIGKILL)
        self.install.cleanup()

    def reports(self):
        try:
            with open(self.reports_path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_report(self, condition, what, after=0):
        """The first report after the first `after` ones that meets `condition`."""
        return harness.wait_for(lambda: next((r for r in self.reports()[after:] if condition(r)), None), 60,
                                lambda: f"{what}; the last reports: {self.reports()[-3:]}")

    def click_area(self, which):
        """Clicks the left ("sale") or right ("quantity") half of the page."""
        harness.activate(self.main)
        x, y, width, height = harness.geometry(self.main)
        harness.xdotool("mousemove", "--sync", str(x + (width // 4 if which == "sale" else 3 * width // 4)),
                        str(y + height // 2))
        harness.xdotool("click", "1")

    def colour(self, which):
        """The colour the person sees in the middle of the page's left or right half."""
        shot = tempfile.mktemp(suffix=".png", dir=self.install.root)
        harness.run_x_tool("import", "-window", str(self.main), shot)
        _, _, width, height = harness.geometry(self.main)
        return harness.pixel(shot, width // 4 if which == "sale" else 3 * width // 4, height // 3)

    def open_sale(self):
        before = len(self.reports())
        self.click_area("sale")
        self.wait_report(lambda r: r["event"] == "sale-open", "the sale to open", after=before)
        harness.wait_for(lambda: self.colour("sale") == ORANGE, 60, "the open sale to show")

    def leave_question(self):
        return harness.wait_for(
            lambda: ([w for w in harness.dialogs(self.shell.pid) if w in harness.find_windows(TITLE, pid=self.shell.pid)]
                     or [None])[0], 60,
            lambda: f"the question before leaving; the shell's windows: "
                    f"{harness.search_windows('--all', '--onlyvisible', '--pid', str(self.shell.pid), '--name', '.*')}")

    def test_prompt_opens_no_window_and_answers_null(self):
        before = len(self.reports())
        self.click_area("quantity")
        answered = self.wait_report(lambda r: r["event"] == "prompt", "the page's prompt() to return", after=before)
        self.assertEqual(answered["answer"], "null")
        # The page calls WebKit's own prompt(): no script of the shell stands in for it.
        self.assertTrue(answered["promptNative"])
        # A window of WebKit's would hold the page's script until someone answered it.
        self.assertLess(answered["ms"], 1000)
        self.assertEqual(harness.dialogs(self.shell.pid), [])
        harness.wait_for(lambda: self.colour("quantity") == GREEN, 60, "the page to show the answer null")
        self.assertEqual(harness.dialogs(self.shell.pid), [])
        self.assertEqual(harness.search_windows("--all", "--onlyvisible", "--pid", str(self.shell.pid), "--name", ".*"),
                         [self.main])

    def test_closing_with_an_open_sale_asks_and_staying_keeps_everything(self):
        self.open_sale()
        service = harness.service_processes(self.install)
        self.assertEqual(len(service), 1)

        harness.press(self.main, "alt+F4")
        question = self.leave_question()
        shot = os.path.join(self.install.root, "question.png")
        harness.run_x_tool("import", "-window", str(question), shot)
        harness.save_artifact(shot, "page-dialogs-leave-question.png")
        harness.click_dialog_button(question, "left")  # "Seguir en Zelmo POS"
        harness.wait_for(lambda: not harness.shown(question), 60, "the question to close")

        # Nothing changed: the same shell, service, window and document, the sale still open.
        before = len(self.reports())
        beat = self.wait_report(lambda r: r["event"] == "beat", "the page to beat on", after=before)
        self.assertEqual((beat["doc"], beat["sale"]), (self.loaded["doc"], True))
        self.assertIsNone(self.shell.proc.poll())
        self.assertEqual(harness.service_processes(self.install), service)
        self.assertEqual(harness.search_windows("--all", "--onlyvisible", "--pid", str(self.shell.pid), "--name", ".*"),
                         [self.main])
        self.assertEqual(self.colour("sale"), ORANGE)

        # Asked again, "Salir" closes as before: the shell ends with 0 and stops its service.
        harness.press(self.main, "alt+F4")
        question = self.leave_question()
        harness.click_dialog_button(question, "right")  # "Salir"
        self.assertEqual(self.shell.wait(60), 0, self.shell.stderr())
        harness.wait_for(lambda: not harness.service_processes(self.install), 60, "the service to stop")

    def test_the_end_of_the_session_asks_nothing(self):
        self.open_sale()
        os.kill(self.shell.pid, signal.SIGTERM)
        self.assertEqual(harness.wait_exit_without_dialog(self.shell, 60), 0)
        harness.wait_for(lambda: not harness.service_processes(self.install), 60, "the service to stop")


if __name__ == "__main__":
    harness.main()
