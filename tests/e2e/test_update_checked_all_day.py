"""A till that stays on all day: with the policy's check interval set to seconds, the running
shell asks the update server again and again; a release published after it started is found
without a dialog (the main window's title says an update waits, one "[updater]" line says it
will be offered at the next start), the later checks do not repeat the note, closing the
window still ends the shell with 0, and the next start asks the usual question."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import update_support as support  # noqa: E402

# About four seconds between checks (0.001 h), give or take a tenth.
POLICY = json.dumps({"update": {"check_interval_hours": 0.001}})
WAITING_TITLE = "Zelmo POS \u2014 actualizaci\u00f3n 1.0.3 pendiente"
WAITING_LINE = "[updater] versi\u00f3n 1.0.3 disponible: se ofrecer\u00e1 en el pr\u00f3ximo arranque"


class CheckedAllDay(support.UpdateServerCase):
    def manifest_requests(self):
        return self.server.paths_requested().count(support.MANIFEST_PATH)

    def no_dialog(self):
        shown = harness.dialogs(self.shell.pid)
        if shown:
            raise AssertionError(f"a dialog appeared: {[harness.window_property(w, 'WM_NAME') for w in shown]}")

    def test_release_published_while_running_waits_in_the_title_without_a_dialog(self):
        harness.administrator_policy(POLICY)
        package = b"MZ" + bytes(range(256)) * 16
        # The version that runs: nothing newer at start, so no question.
        self.server.publish("1.0.2", package, work_dir=self.work)
        self.shell = harness.Shell(self.install)
        main = harness.wait_for(lambda: support.main_window(self.shell), 60, "the maximized main window")
        harness.wait_for(lambda: self.no_dialog() or self.manifest_requests() >= 3, 90,
                         "two checks after the one at start")
        self.assertEqual(support.updater_lines(self.shell), [])

        self.server.publish("1.0.3", package, work_dir=self.work)
        waiting = harness.wait_for(lambda: self.no_dialog() or harness.find_windows(WAITING_TITLE, pid=self.shell.pid),
                                   90, "the main window's note that 1.0.3 waits")
        self.assertEqual(waiting, [main])
        seen = self.manifest_requests()
        harness.wait_for(lambda: self.no_dialog() or self.manifest_requests() >= seen + 2, 90, "two more checks")
        self.assertEqual(harness.find_windows(WAITING_TITLE, pid=self.shell.pid), [main])
        self.assertEqual(support.updater_lines(self.shell), [WAITING_LINE])
        self.assertNotIn("/paquetes/zelmo-pos-update.bin", self.server.paths_requested())

        # Closing the window ends the shell at once, checks or no checks.
        harness.xdotool("windowactivate", "--sync", str(main))
        harness.xdotool("key", "--clearmodifiers", "alt+F4")
        self.assertEqual(self.shell.wait(60), 0)
        support.kill_services(self.install)

        # The next start offers it with the usual question.
        self.shell = harness.Shell(self.install)
        question = harness.wait_for(lambda: support.dialog_window(self.shell, support.QUESTION_TITLE), 90,
                                    "the update question at the next start")
        support.press(self.shell, question, "Escape")
        harness.wait_for(lambda: not support.dialog_window(self.shell, support.QUESTION_TITLE), 60,
                         "the question to close")


if __name__ == "__main__":
    harness.main()
