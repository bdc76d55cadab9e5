"""A service that dies every time soon after it answers is started again five times, with
growing waits; then an error dialog says so, and the application ends with exit code 1
leaving no service behind."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import recovery_support as recovery  # noqa: E402
import startup_support as support  # noqa: E402

# 1 + 2 + 4 + 8 + 16 s of waits, six service starts and probes on a busy machine.
GIVE_UP_TIMEOUT = 180


def starts(install):
    return [e["pid"] for e in support.events(install) if e["event"] == "start"]


class ServiceRecoveryLimit(unittest.TestCase):
    def setUp(self):
        self.install = harness.Install(service="dying_service.py")
        self.shell = harness.Shell(self.install)

    def tearDown(self):
        self.shell.kill()
        recovery.kill_all(starts(self.install))
        self.install.cleanup()

    def test_after_five_restarts_an_error_dialog_then_exit_one_and_no_service(self):
        dialog = harness.wait_for(lambda: (recovery.dialog_windows(self.shell) or [None])[0], GIVE_UP_TIMEOUT,
                                  "the recovery's error dialog")
        self.assertEqual(len(starts(self.install)), 6)  # the first run and five restarts
        stderr = self.shell.stderr()
        for attempt, wait in enumerate([1, 2, 4, 8, 16], start=1):
            self.assertIn(f"[sidecar] reiniciando en {wait} s (intento {attempt} de 5)", stderr)
        self.assertIn("[sidecar] termin\u00f3 con c\u00f3digo Some(7)", stderr)

        support.press_return(self.shell, dialog)
        self.assertEqual(self.shell.wait(30), 1, self.shell.stderr())
        for pid in starts(self.install):
            support.wait_gone(pid, 15)
        self.assertEqual(len(starts(self.install)), 6)


if __name__ == "__main__":
    harness.main()
