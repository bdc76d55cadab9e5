"""The log file: what the shell writes (the service's lines, "[sidecar]" and "[updater]"
lines) also goes, time-stamped, to $XDG_STATE_HOME/com.zelmo.pos/logs/zelmo-pos.log; the
folder stays under its cap when the service floods its output; the three secrets the
service was handed never reach it. Each run starts with a line naming its version, process
and arguments (values hidden) and ends with one giving its exit code and why, the file's
last; a SIGTERM never makes the log claim the service is being restarted."""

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
# An argument that stands for a secret handed to the shell: it is the service's or the
# updater's, and its value must never reach the log.
SECRET_ARGUMENT_VALUE = "s3cr3t-7f3a9c"
ARGUMENTS = ("--modo=" + SECRET_ARGUMENT_VALUE, "--demo", SECRET_ARGUMENT_VALUE)
SHOWN_ARGUMENTS = "--modo=<oculto> --demo <oculto>"
START = re.compile("^" + STAMP + r"\[zelmo-pos\] inicio: versión (\S+), pid (\d+), argumentos: (.*)$", re.M)
END = re.compile("^" + STAMP + r"\[zelmo-pos\] fin: código (\S+), (.*)$", re.M)
SIGTERM_REASON = "SIGTERM (fin de la sesión o el administrador)"
SIGTERM_SHUTDOWNS = 8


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

    def start_until_main_window(self):
        """A start with ARGUMENTS, once its main window is up and its update flow (which runs
        after the service's recovery is watching) has said its line."""
        self.shell = harness.Shell(self.install, args=ARGUMENTS)
        harness.wait_for(lambda: support.main_window(self.shell), 60, "the main window")
        harness.wait_for(lambda: "[updater] " in self.shell.stderr(), 60, "the update check's line")
        return support.main_window(self.shell)

    def assert_run_lines(self, pid, code, reason):
        """The log's last run starts with its start line and ends with its end line, the
        very last line of the file."""
        text = log_text(self.install)
        starts = list(START.finditer(text))
        self.assertTrue(starts, text[-2000:])
        version, logged_pid, arguments = starts[-1].groups()
        self.assertEqual(int(logged_pid), pid)
        self.assertRegex(version, r"^\d+\.\d+\.\d+")
        self.assertEqual(arguments, SHOWN_ARGUMENTS)
        last_line = text.rstrip("\n").rsplit("\n", 1)[-1]
        end = END.match(last_line)
        self.assertIsNotNone(end, f"the log's last line is not the end line: {last_line!r}")
        self.assertEqual(end.groups(), (str(code), reason))
        # The log's own lines: the console keeps to the service's output and the tagged lines.
        self.assertNotIn("[zelmo-pos] ", self.shell.stderr())
        self.assertNotIn(SECRET_ARGUMENT_VALUE, text)
        self.assertNotIn(SECRET_ARGUMENT_VALUE, self.shell.stderr() + self.shell.stdout())

    def test_start_and_end_lines_for_a_close_by_the_user_and_a_sigterm(self):
        for name, end_it, reason in (
                ("closed by the user", support.close_like_a_user, "cerrado por el usuario"),
                ("SIGTERM", lambda window: os.kill(self.shell.pid, signal.SIGTERM), SIGTERM_REASON)):
            with self.subTest(name):
                self.install = harness.Install(service="stand-in")
                try:
                    window = self.start_until_main_window()
                    end_it(window)
                    self.assertEqual(self.shell.wait(60), 0, self.shell.stderr())
                    # What the person sees: the main window has gone with the process.
                    self.assertEqual(support.shell_windows(self.shell), [])
                    self.assert_run_lines(self.shell.pid, 0, reason)
                finally:
                    self.tearDown()
                    self.install = self.shell = None

    def test_sigterm_shutdowns_never_log_a_restart_and_always_log_their_end(self):
        self.install = harness.Install(service="stand-in")
        for shutdown in range(SIGTERM_SHUTDOWNS):
            self.start_until_main_window()
            os.kill(self.shell.pid, signal.SIGTERM)
            self.assertEqual(self.shell.wait(60), 0, self.shell.stderr())
            self.assertNotIn("reiniciando", self.shell.stderr(), f"shutdown {shutdown + 1}")
            self.assertNotIn("reiniciando", log_text(self.install), f"shutdown {shutdown + 1}")
            self.assert_run_lines(self.shell.pid, 0, SIGTERM_REASON)
            self.assertEqual(len(END.findall(log_text(self.install))), shutdown + 1)
            for pid in harness.service_processes(self.install):
                support.wait_gone(pid)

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
