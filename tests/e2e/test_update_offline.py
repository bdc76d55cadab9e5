"""An update server that never answers: after the manifest request's 15-second limit the
shell writes the "sin comprobar" line, shows nothing and keeps running."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import update_support as support  # noqa: E402


class UpdateOffline(unittest.TestCase):
    def setUp(self):
        self.install = harness.Install(service="stand-in", shell_binary=support.SHELL_BINARY)
        # A shell the Windows installer put in place: it asks the server wherever it runs.
        support.record_installer_kind(self.install.shell_path, "nsis")
        self.black_hole = support.BlackHole()
        self.shell = None

    def tearDown(self):
        if self.shell:
            self.shell.kill()
        support.kill_services(self.install)
        self.black_hole.stop()
        self.install.cleanup()

    def test_unanswered_check_is_logged_within_the_time_limit(self):
        self.shell = harness.Shell(self.install)
        harness.wait_for(lambda: support.main_window(self.shell), 60, "the maximized main window")
        harness.wait_for(lambda: self.black_hole.held, 60, "the manifest request to connect")
        flow = support.update_flow_thread(self.shell)
        connected = time.monotonic()
        lines = harness.wait_for(lambda: support.updater_lines(self.shell), 60, "the updater line")
        waited = time.monotonic() - connected
        self.assertEqual(lines, ["[updater] sin comprobar (¿offline?): error sending request for url "
                                 f"(https://127.0.0.1:{support.PORT}{support.MANIFEST_PATH})"])
        self.assertGreater(waited, 12, "the check gave up before its time limit")
        self.assertLess(waited, 20, "the check outlived its time limit")
        support.wait_flow_done(self.shell, flow)
        self.assertEqual(harness.find_windows(support.QUESTION_TITLE, pid=self.shell.pid), [])
        self.assertIsNone(support.dialog_window(self.shell, support.FAILURE_TITLE))


if __name__ == "__main__":
    harness.main()
