"""The log file: what the shell writes (the service's lines, "[sidecar]" and "[updater]"
lines) also goes, time-stamped, to $XDG_STATE_HOME/com.zelmo.pos/logs/zelmo-pos.log; the
folder stays under its cap when the service floods its output; the three secrets the
service was handed never reach it."""

import json
import os
import re
import signal
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import startup_support as support  # noqa: E402
from startup_support import LOG_NAME, LOG_STAMP as STAMP, log_text  # noqa: E402

LOG_CAP = 4 * 4 * 1024 * 1024  # four files of 4 MiB


def folder_bytes(folder):
    return sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))


class LogFile(unittest.TestCase):
    def setUp(self):
        self.install = self.shell = None

    def tearDown(self):
        if self.shell:
            self.shell.kill()
        if self.install:
            for pid in harness.service_processes(self.install):
                support.kill_if_alive(pid)
            self.install.cleanup()

    def dismiss_fatal_dialog(self):
        dialog = harness.wait_window(support.FATAL_TITLE, timeout=60, pid=self.shell.pid)
        support.press_return(self.shell, dialog)
        self.assertEqual(self.shell.wait(30), 1)

    def test_holds_the_service_lines_and_the_shells_own_lines_and_none_of_the_secrets(self):
        self.install = harness.Install(service="service_keeps_secrets.py")
        self.shell = harness.Shell(self.install)
        harness.wait_for(lambda: support.main_window(self.shell), 60, "the main window")
        harness.wait_for(lambda: "[updater] " in self.shell.stderr(), 60, "the update check's line")
        # The end of the session closes the application the ordinary way.
        os.kill(self.shell.pid, signal.SIGTERM)
        self.assertEqual(self.shell.wait(60), 0, self.shell.stderr())

        with open(os.path.join(self.install.bin_dir, "secrets_seen.json")) as f:
            secrets = json.load(f)
        self.assertEqual(len(secrets), 3)
        for name, value in secrets.items():
            self.assertRegex(value, r"^[0-9a-f]{64}$", f"{name} was not handed to the service")

        text = log_text(self.install)
        for line in ("servicio de prueba: arrancando", "servicio de prueba: aviso en stderr",
                     "servicio de prueba: GET /api/v1/health"):
            self.assertRegex(text, re.compile("^" + STAMP + re.escape(line) + "$", re.M))
        updater = [line for line in self.shell.stderr().splitlines() if line.startswith("[updater] ")]
        self.assertRegex(text, re.compile("^" + STAMP + re.escape(updater[0]) + "$", re.M))
        for name, value in secrets.items():
            self.assertNotIn(value, text, f"{name} reached the log")
            self.assertNotIn(value, self.shell.stdout() + self.shell.stderr(), f"{name} reached the console")

        self.assertEqual(stat.S_IMODE(os.stat(self.install.log_dir).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.install.log_dir, LOG_NAME)).st_mode), 0o600)

    def test_holds_the_sidecar_termination_line_after_the_service_lines(self):
        self.install = harness.Install(service="service_mixed_output.py")
        self.shell = harness.Shell(self.install)
        self.dismiss_fatal_dialog()
        text = log_text(self.install)
        self.assertRegex(text, re.compile("^" + STAMP + "uno$", re.M))
        self.assertRegex(text, re.compile("^" + STAMP + "aviso en stderr$", re.M))
        self.assertRegex(text, re.compile("^" + STAMP + "sin final$", re.M))
        end = re.search("^" + STAMP + re.escape("[sidecar] terminó con código Some(3)") + "$", text, re.M)
        self.assertIsNotNone(end, text)
        self.assertGreater(end.start(), text.index("sin final"))

    def test_stays_under_its_cap_when_the_service_writes_100_megabytes(self):
        self.install = harness.Install(service="service_floods_output.py")
        self.shell = harness.Shell(self.install)
        harness.wait_for(lambda: "[sidecar] termin" in self.shell.stderr(), 180, "the service to end")
        self.dismiss_fatal_dialog()
        self.assertGreater(os.path.getsize(self.shell.stdout_path), 100 * 1000 * 1000)

        names = sorted(os.listdir(self.install.log_dir))
        self.assertTrue(set(names) <= {LOG_NAME, LOG_NAME + ".1", LOG_NAME + ".2", LOG_NAME + ".3"}, names)
        total = folder_bytes(self.install.log_dir)
        print(f"\nlog folder after 100 MB of service output: {total} bytes in {len(names)} files "
              f"(cap {LOG_CAP})", file=sys.stderr)
        self.assertLessEqual(total, LOG_CAP)
        self.assertGreater(total, LOG_CAP // 2, "the log was not filled")
        text = log_text(self.install)
        self.assertRegex(text, re.compile("^" + STAMP + r"2026-12-16T07:00:00Z INFO \[pos\] linea \d{9} ", re.M))


if __name__ == "__main__":
    harness.main()
