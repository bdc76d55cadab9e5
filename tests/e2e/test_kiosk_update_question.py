"""In kiosk mode the update question still reaches the person at the till: it shows over the
full-screen main window, takes the keyboard, and "Ahora no" (Escape) leaves the kiosk window
as it was. A barcode scanner's keys never answer it: a scan typed (at a scanner's speed, with
its Return) as the question appears, and again while it is up, installs nothing, even with the
keyboard on "Instalar ahora"; a Return on its own picks nothing either. A click on "Instalar
ahora" still installs."""

import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import update_support as support  # noqa: E402

POLICY = json.dumps({"kiosk": {"enabled": True}})
# A keyboard-wedge scanner: a product's code and Return, 10 ms a key. Run at a real-time
# priority, as the scanner is hardware: a busy machine must not stretch its pauses.
CODE = "7501234567890"
SCAN_KEYS = len(CODE) + 1


def scan():
    typed = harness.run_x_tool("chrt", "-f", "10", "xdotool", "key", "--delay", "10", *CODE, "Return")
    if typed.returncode != 0:
        raise AssertionError(f"the scan could not be typed ({typed.returncode}): {typed.stderr.strip()}")


def fullscreen_windows(shell):
    return [w for w in harness.find_windows(support.MAIN_TITLE, pid=shell.pid)
            if "_NET_WM_STATE_FULLSCREEN" in harness.window_property(w, "_NET_WM_STATE")]


class KioskUpdateQuestion(support.UpdateServerCase):
    def start_kiosk_shell(self):
        harness.administrator_policy(POLICY)
        self.shell = harness.Shell(self.install)
        return harness.wait_for(lambda: (fullscreen_windows(self.shell) or [None])[0], 90, "the kiosk main window")

    def wait_question(self, main):
        question = harness.wait_for(lambda: support.dialog_window(self.shell, support.QUESTION_TITLE, exclude=[main]),
                                    60, "the update question")
        # The question is the window the person at the till sees and types into.
        harness.wait_for(lambda: harness.active_window() == question, 60,
                         lambda: f"the question {question} to be active; the active window is {harness.active_window()}")
        return question

    def test_the_question_shows_over_the_kiosk_window(self):
        self.server.publish("1.0.3", b"MZ not really an installer", work_dir=self.work)
        main = self.start_kiosk_shell()
        question = self.wait_question(main)
        stacked = harness.run_x_tool("xprop", "-root", "_NET_CLIENT_LIST_STACKING").stdout
        order = [int(w, 16) for w in stacked.split("#", 1)[1].replace(",", " ").split()]
        self.assertGreater(order.index(question), order.index(main), "the question is under the kiosk window")

        harness.press_in_dialog(self.shell, question, "Escape")
        harness.wait_for(lambda: not harness.find_windows(support.QUESTION_TITLE, pid=self.shell.pid), 60,
                         "the question to close")
        self.assertEqual(fullscreen_windows(self.shell), [main])
        self.assertEqual(self.server.paths_requested(), support.MANIFEST_REQUESTS, "a package was downloaded")
        os.kill(self.shell.pid, signal.SIGTERM)
        self.assertEqual(self.shell.wait(60), 0)

    def test_a_scan_never_answers_the_question_and_a_click_still_installs(self):
        record = os.path.join(self.install.root, "installer-argv.txt")
        package = support.zip_package({"setup.exe": (support.recording_installer(record), 0o644)}, self.work)
        self.server.publish("1.0.3", package, package_path="/paquetes/Zelmo%20POS-1.0.3.zip", work_dir=self.work)
        main = self.start_kiosk_shell()

        # The cashier scans into the till's page (which has the keyboard) as the question
        # comes up over it.
        def scanned_until_question():
            scan()
            return support.dialog_window(self.shell, support.QUESTION_TITLE, exclude=[main])
        question = harness.wait_for(scanned_until_question, 60, "the update question")
        seen_at = time.monotonic()
        scan()
        harness.wait_for(lambda: harness.active_window() == question, 60, "the question to take the keyboard")
        scan()
        harness.wait_for(lambda: harness.ignored_key_lines(self.shell), 60,
                         lambda: f"the question to ignore the scan; standard error: {self.shell.stderr()[-800:]!r}")
        flow = support.update_flow_thread(self.shell)

        # Once its first second is over (with room for a busy shell to have noticed it was
        # shown): a Return on its own picks nothing, two Tabs a person presses move the
        # keyboard onto "Instalar ahora", and then a scan ends with its Return there.
        harness.wait_dialog_settled(seen_at)
        before = len(harness.ignored_key_lines(self.shell))
        harness.xdotool("key", "Return", "sleep", "0.3", "key", "Tab", "sleep", "0.3", "key", "Tab", "sleep", "0.3")
        scan()
        harness.wait_for(lambda: len(harness.ignored_key_lines(self.shell)) > before or not harness.shown(question), 60,
                         "the question to ignore the second scan")
        self.assertTrue(harness.shown(question), "the question was answered by the keyboard")
        # Only the scan was ignored, all of it: the person's keys reached the question.
        self.assertEqual(len(harness.ignored_key_lines(self.shell)[before:]), 1, harness.ignored_key_lines(self.shell))
        self.assertIn(f" {SCAN_KEYS} teclas ", harness.ignored_key_lines(self.shell)[before])
        self.assertTrue(os.path.exists(f"/proc/{self.shell.pid}/task/{flow}"), "the update flow ended")
        self.assertEqual(self.server.paths_requested(), support.MANIFEST_REQUESTS, "a package was downloaded")
        self.assertEqual(fullscreen_windows(self.shell), [main])

        shot = os.path.join(self.install.root, "question.png")
        harness.run_x_tool("import", "-window", str(question), shot)
        harness.save_artifact(shot, "kiosk-update-question-after-scan.png")
        harness.click_dialog_button(question, "right")  # "Instalar ahora"
        self.assertEqual(self.shell.wait(60), 0)
        harness.wait_for(lambda: os.path.exists(record), 60, "the installer to run")
        self.assertIn("/paquetes/Zelmo%20POS-1.0.3.zip", self.server.paths_requested())


if __name__ == "__main__":
    harness.main()
