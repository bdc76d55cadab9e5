"""In kiosk mode the update question still reaches the person at the till: it shows over the
full-screen main window, takes the keyboard, and "Ahora no" (Escape) leaves the kiosk window
as it was."""

import json
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import update_support as support  # noqa: E402

POLICY = json.dumps({"kiosk": {"enabled": True}})


def fullscreen_windows(shell):
    return [w for w in harness.find_windows(support.MAIN_TITLE, pid=shell.pid)
            if "_NET_WM_STATE_FULLSCREEN" in harness.window_property(w, "_NET_WM_STATE")]


class KioskUpdateQuestion(support.UpdateServerCase):
    def test_the_question_shows_over_the_kiosk_window(self):
        harness.administrator_policy(POLICY)
        self.server.publish("1.0.3", b"MZ not really an installer", work_dir=self.work)
        self.shell = harness.Shell(self.install)
        main = harness.wait_for(lambda: (fullscreen_windows(self.shell) or [None])[0], 90, "the kiosk main window")
        question = harness.wait_for(lambda: support.dialog_window(self.shell, support.QUESTION_TITLE, exclude=[main]),
                                    60, "the update question")
        # The question is the window the person at the till sees and types into.
        harness.wait_for(lambda: harness.active_window() == question, 60,
                         lambda: f"the question {question} to be active; the active window is {harness.active_window()}")
        stacked = harness.run_x_tool("xprop", "-root", "_NET_CLIENT_LIST_STACKING").stdout
        order = [int(w, 16) for w in stacked.split("#", 1)[1].replace(",", " ").split()]
        self.assertGreater(order.index(question), order.index(main), "the question is under the kiosk window")

        support.press(question, "Escape")
        harness.wait_for(lambda: not harness.find_windows(support.QUESTION_TITLE, pid=self.shell.pid), 60,
                         "the question to close")
        self.assertEqual(fullscreen_windows(self.shell), [main])
        self.assertEqual(self.server.paths_requested(), support.MANIFEST_REQUESTS, "a package was downloaded")
        os.kill(self.shell.pid, signal.SIGTERM)
        self.assertEqual(self.shell.wait(60), 0)


if __name__ == "__main__":
    harness.main()
