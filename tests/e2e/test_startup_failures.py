"""When the service does not come up: the fatal dialog "Zelmo POS no pudo iniciar", Return
dismisses it, the shell ends with exit code 1 and no service is left running. Closing the
splash window while waiting ends the shell with 0 and no dialog. (The dialog texts themselves
are checked by the unit tests; a GTK label can't be read from outside here.)"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import startup_support as support  # noqa: E402


class ServiceDoesNotComeUp(unittest.TestCase):
    def start(self, service):
        self.install = harness.Install(service=service)
        self.started = time.time()
        self.shell = harness.Shell(self.install)
        self.pid = support.service_pid(self.install)
        # The service writes its pid once it runs: the shell's wait for it began before.
        self.service_started = os.stat(os.path.join(self.install.bin_dir, "startup_service.pid")).st_mtime

    def setUp(self):
        self.install = self.shell = self.pid = self.foreign = None

    def tearDown(self):
        if self.shell:
            self.shell.kill()
        support.kill_if_alive(self.pid)
        if self.foreign:
            self.foreign.close()
        if self.install:
            self.install.cleanup()

    def dismiss_and_expect_exit_1(self, dialog):
        self.assertIsNone(self.shell.proc.poll(), "the shell ended before the dialog was dismissed")
        support.press_return(self.shell, dialog)
        self.assertEqual(self.shell.wait(60), 1)
        support.wait_gone(self.pid)
        self.assertTrue(support.only_relay_lines(self.shell.stderr()), self.shell.stderr())

    def test_a_foreign_program_on_the_port_gives_the_dialog_after_30_seconds(self):
        self.foreign = support.ForeignProgram()
        self.start("startup_silent_service.py")
        dialog = harness.wait_window(support.FATAL_TITLE, timeout=90, pid=self.shell.pid)
        # Timed from the shell's start, what it waited can only look longer; from the
        # service's, only shorter: each bound is checked against the side it can't flatter.
        self.assertGreater(time.time() - self.started, 29, "the dialog came too early")
        self.assertLess(time.time() - self.service_started, 50, "the dialog came too late")
        self.assertGreater(self.foreign.requests, 10, "the shell did not keep asking")
        self.assertTrue(harness.alive(self.pid), "the silent service ended by itself")
        self.dismiss_and_expect_exit_1(dialog)

    def test_a_service_that_exits_at_once_gives_the_dialog_quickly(self):
        self.start("startup_failing_service.py")
        dialog = harness.wait_window(support.FATAL_TITLE, timeout=60, pid=self.shell.pid)
        # Sooner than the 30 s the shell gives a service that stays silent: the end was noticed.
        self.assertLess(time.time() - self.started, 29)
        self.assertIn("database is locked", self.shell.stdout())
        self.dismiss_and_expect_exit_1(dialog)

    def test_closing_the_splash_while_waiting_ends_with_0_and_no_dialog(self):
        self.start("startup_silent_service.py")
        splash = harness.wait_window(support.SHELL_TITLE, timeout=60, pid=self.shell.pid)
        self.assertEqual(harness.geometry(splash)[2:], support.SPLASH_SIZE)
        support.close_like_a_user(splash)
        self.assertEqual(harness.wait_exit_without_dialog(self.shell, 30), 0)
        support.wait_gone(self.pid)
        self.assertTrue(support.only_relay_lines(self.shell.stderr()), self.shell.stderr())


if __name__ == "__main__":
    harness.main()
