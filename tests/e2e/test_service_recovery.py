"""A service that ends after the main window is open is started again, and the main window
is reloaded once it answers; closing the application while a restart is pending leaves no
service behind."""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import recovery_support as recovery  # noqa: E402
import startup_support as support  # noqa: E402


class ServiceRecovery(unittest.TestCase):
    def setUp(self):
        self.install = harness.Install(service="startup_ready_service.py")
        self.shell = harness.Shell(self.install)
        self.service_pids = []

    def tearDown(self):
        self.shell.kill()
        support.kill_if_alive(self.current_service())
        recovery.kill_all(self.service_pids)
        self.install.cleanup()

    def current_service(self):
        pid = support.service_pid(self.install)
        if pid not in self.service_pids:
            self.service_pids.append(pid)
        return pid

    def test_a_killed_service_is_started_again_and_the_main_page_requested_again(self):
        recovery.wait_main_page(self.shell, self.install)
        first = self.current_service()
        requests = recovery.main_page_requests(self.install)
        os.kill(first, signal.SIGKILL)

        second = harness.wait_for(lambda: (lambda pid: pid != first and harness.alive(pid) and pid)(
            self.current_service()), 30, "a new service process")
        recovery.wait_main_page(self.shell, self.install, more_than=requests)
        stderr = self.shell.stderr()
        self.assertIn("[sidecar] termin\u00f3 con c\u00f3digo None", stderr)
        self.assertIn("[sidecar] reiniciando en 1 s (intento 1 de 5)", stderr)
        self.assertIn("[sidecar] responde de nuevo; recargando la ventana principal", stderr)

        # Closing (the ordinary way, as at the end of a session) still stops the service, the
        # restarted one included.
        os.kill(self.shell.pid, signal.SIGTERM)
        self.assertEqual(self.shell.wait(60), 0, self.shell.stderr())
        support.wait_gone(second, 15)

    def test_closing_while_a_restart_is_pending_leaves_no_service(self):
        recovery.wait_main_page(self.shell, self.install)
        os.kill(self.current_service(), signal.SIGKILL)
        harness.wait_for(lambda: "[sidecar] reiniciando" in self.shell.stderr(), 30, "the restart to be announced")
        os.kill(self.shell.pid, signal.SIGTERM)  # closes the application the ordinary way
        self.assertEqual(self.shell.wait(30), 0, self.shell.stderr())
        # Whether the restart came before the close or not, no service outlives the shell: not
        # the one whose pid was read before, nor one started since (found by its command line,
        # written or not its pid file yet), nor the one the pid file names now.
        for pid in harness.service_processes(self.install):
            if pid not in self.service_pids:
                self.service_pids.append(pid)
        for pid in self.service_pids:
            support.wait_gone(pid, 15)
        harness.wait_for(lambda: not harness.service_processes(self.install), 15, "every service process to end")
        support.wait_gone(self.current_service(), 15)
        self.assertEqual(harness.service_processes(self.install), [])


if __name__ == "__main__":
    harness.main()
