"""A running shell that does not answer: a later start must not end with 0 as if it had
handed over. It says so in one "[instance]" line naming the stuck process, ends with 1,
and that line is in the log too. Once the stuck shell goes on, later starts hand over
again. (The whole first process is stopped here: one of its threads alone can't be; the
unit tests hold only its UI thread.)"""

import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import startup_support as support  # noqa: E402

LOG_NAME = "zelmo-pos.log"


class StuckShell(unittest.TestCase):
    def setUp(self):
        self.install = self.shell = None

    def tearDown(self):
        if self.shell:
            try:
                os.kill(self.shell.pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
            self.shell.kill()
        if self.install:
            for pid in harness.service_processes(self.install):
                support.kill_if_alive(pid)
            self.install.cleanup()

    def later_start(self):
        """Runs another zelmo-pos; returns (exit code, its output)."""
        result = subprocess.run([self.install.shell_path], env=self.install.env, cwd=self.install.root,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=120 * harness.TIME_SCALE)
        return result.returncode, result.stdout.decode("utf-8", "replace")

    def log_text(self):
        path = os.path.join(self.install.log_dir, LOG_NAME)
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def test_a_later_start_says_the_running_shell_does_not_answer_and_ends_with_1(self):
        self.install = harness.Install(service="startup_ready_service.py")
        self.shell = harness.Shell(self.install)
        window = harness.wait_for(lambda: support.main_window(self.shell), 60, "the main window")

        os.kill(self.shell.pid, signal.SIGSTOP)
        code, output = self.later_start()
        self.assertEqual(code, 1, output)
        lines = output.splitlines()
        self.assertEqual(len(lines), 1, output)
        self.assertTrue(lines[0].startswith("[instance] "), output)
        self.assertIn(f"process {self.shell.pid}", lines[0])
        # The line reaches the log, time-stamped, though the start never got further.
        harness.wait_for(lambda: re.search(r"\.\d{3}Z " + re.escape(lines[0]) + "\n", self.log_text()), 30,
                         "the [instance] line in the log")

        os.kill(self.shell.pid, signal.SIGCONT)
        code, output = self.later_start()
        self.assertEqual(code, 0, output)
        self.assertEqual(output, "")
        harness.wait_for(lambda: harness.active_window() == int(window), 15, "the first shell's window in front")
        self.assertIsNone(self.shell.proc.poll())


if __name__ == "__main__":
    harness.main()
