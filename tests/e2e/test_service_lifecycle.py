"""Setup failures end the shell with a message on standard error and no dialog, and never
touch an existing secrets file; the stand-in service runs next to the real shell and is
stopped when the user closes the application."""

import os
import re
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import startup_support as support  # noqa: E402

HEX64 = re.compile(r"(?<![0-9a-f])[0-9a-f]{64}(?![0-9a-f])")


class SetupFailures(unittest.TestCase):
    def setUp(self):
        self.install = None
        self.shell = None

    def tearDown(self):
        if self.shell:
            self.shell.kill()
        if self.install:
            self.install.cleanup()

    def run_failing(self, install, extra_env=None):
        """Runs the shell, expects it to end by itself with status 1 and no dialog, its failure
        line on standard error and, time-stamped, in the log it writes on the way out."""
        self.shell = harness.Shell(install, extra_env=extra_env)
        self.assertEqual(harness.wait_exit_without_dialog(self.shell, 30), 1, self.shell.stderr())
        self.assertFalse(os.path.exists(os.path.join(install.bin_dir, "service.pid")), "no service was started")
        stderr = self.shell.stderr()
        log = support.log_text(install)
        for line in stderr.splitlines():
            self.assertRegex(log, re.compile("^" + support.LOG_STAMP + re.escape(line) + "$", re.M))
        return stderr

    def test_missing_service_executable(self):
        self.install = harness.Install(service=None)
        stderr = self.run_failing(self.install)
        self.assertIn("zelmo-sidecar: No such file or directory", stderr)

    def test_service_executable_not_executable(self):
        self.install = harness.Install(service="service_env_report.py")
        os.chmod(self.install.service_path, 0o644)
        stderr = self.run_failing(self.install)
        self.assertIn("zelmo-sidecar: Permission denied", stderr)

    def test_data_folder_that_cannot_be_created(self):
        self.install = harness.Install(service="service_env_report.py")
        blocker = os.path.join(self.install.root, "not-a-folder")
        with open(blocker, "w") as f:
            f.write("x")
        stderr = self.run_failing(self.install, {"XDG_DATA_HOME": os.path.join(blocker, "share")})
        self.assertIn("Not a directory", stderr)

    def test_bad_secrets_files_are_left_byte_for_byte(self):
        cases = {
            "null": b"null",
            "byte-order mark": b'\xef\xbb\xbf{"jwt":"j","scanner":"s","db":"d"}',
            "db missing": b'{"jwt":"j","scanner":"s"}',
            "jwt repeated": b'{"jwt":"j","jwt":"k","scanner":"s","db":"d"}',
            "number value": b'{"jwt":"j","scanner":1,"db":"d"}',
            "not UTF-8": b'{"jwt":"\xff","scanner":"s","db":"d"}',
            "damaged protected blob": b"ZELMO-DP1\n" + bytes(range(80)),
        }
        self.install = harness.Install(service="service_env_report.py")
        os.makedirs(self.install.data_dir)
        secrets_file = os.path.join(self.install.data_dir, "secrets.json")
        for name, content in cases.items():
            with self.subTest(name):
                with open(secrets_file, "wb") as f:
                    f.write(content)
                stat_before = os.stat(secrets_file)
                stderr = self.run_failing(self.install)
                with open(secrets_file, "rb") as f:
                    self.assertEqual(f.read(), content)
                stat_after = os.stat(secrets_file)
                self.assertEqual((stat_before.st_ino, stat_before.st_mtime_ns), (stat_after.st_ino, stat_after.st_mtime_ns))
                self.assertIn(secrets_file, stderr)
                self.assertIn("left untouched", stderr)
                self.assertEqual(len(stderr.strip().splitlines()), 1, stderr)
                self.assertEqual(sorted(os.listdir(self.install.data_dir)), ["secrets.json", "uploads"])


class StandInService(unittest.TestCase):
    def setUp(self):
        self.install = harness.Install(service="stand-in")
        self.shell = None

    def tearDown(self):
        if self.shell:
            self.shell.kill()
        for pid in harness.processes_running(self.install.service_path):
            os.kill(pid, 9)
        self.install.cleanup()

    def test_runs_next_to_the_shell_and_is_stopped_when_the_user_closes_it(self):
        self.shell = harness.Shell(self.install)
        harness.wait_for(lambda: "[zelmo-sidecar] listening on http://127.0.0.1:4317" in self.shell.stdout(), 60,
                         "the stand-in service to listen")
        running = harness.processes_running(self.install.service_path)
        self.assertEqual(len(running), 1)

        def main_window():
            for window in harness.find_windows("Zelmo POS", pid=self.shell.pid):
                if "MAXIMIZED" in harness.window_property(window, "_NET_WM_STATE"):
                    return window
            return None
        window = harness.wait_for(main_window, 60, "the main window")
        harness.wait_for(lambda: len(harness.find_windows("Zelmo POS", pid=self.shell.pid)) == 1, 60,
                         "the splash window to close")
        harness.press(window, "alt+F4")
        self.assertEqual(self.shell.wait(60), 0, self.shell.stderr())
        harness.wait_for(lambda: not harness.processes_running(self.install.service_path), 60,
                         "the service to be stopped")
        self.assertIsNone(HEX64.search(self.shell.stdout()))
        self.assertIsNone(HEX64.search(self.shell.stderr()))
        self.assertIn("secrets: jwt present, scanner present, db present", self.shell.stdout())

    def test_a_termination_signal_closes_the_application_and_stops_the_service(self):
        # A session that ends (logout, `kill`, Ctrl+C) must not leave the service holding the port.
        for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=signal_number.name):
                self.shell = harness.Shell(self.install)
                harness.wait_for(lambda: harness.processes_running(self.install.service_path), 60,
                                 "the service to start")
                harness.wait_window("Zelmo POS", pid=self.shell.pid)
                os.kill(self.shell.pid, signal_number)
                self.assertEqual(self.shell.wait(60), 0, self.shell.stderr())
                harness.wait_for(lambda: not harness.processes_running(self.install.service_path), 60,
                                 "the service to be stopped")


if __name__ == "__main__":
    harness.main()
