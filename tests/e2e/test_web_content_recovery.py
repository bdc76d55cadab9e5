"""When the main window's web process ends (here: killed), the page is loaded again."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import recovery_support as recovery  # noqa: E402
import startup_support as support  # noqa: E402


class WebContentRecovery(unittest.TestCase):
    def setUp(self):
        self.install = harness.Install(service="startup_ready_service.py")
        self.shell = harness.Shell(self.install)

    def tearDown(self):
        self.shell.kill()
        support.kill_if_alive(support.service_pid(self.install))
        self.install.cleanup()

    def test_a_killed_web_process_gets_the_main_page_requested_again(self):
        recovery.wait_main_page(self.shell, self.install)
        service = support.service_pid(self.install)
        requests = recovery.main_page_requests(self.install)
        web = recovery.web_processes(self.shell.pid)
        self.assertTrue(web, "the shell has no web process")
        recovery.kill_all(web)  # the main window's is one of them

        recovery.wait_main_page(self.shell, self.install, more_than=requests)
        self.assertIn("[webview] el contenido de la ventana principal termin\u00f3; recargando", self.shell.stderr())
        self.assertEqual(support.service_pid(self.install), service, "the service was not restarted")
        self.assertTrue(harness.alive(self.shell.pid))
        self.assertEqual(recovery.dialog_windows(self.shell), [])


if __name__ == "__main__":
    harness.main()
