"""A service that ends after the main window is open is started again, and the main window
is reloaded once it answers; closing the application while a restart is pending leaves no
service behind. A page the service can't give (refused while it restarts, a server error with
an empty body, no answer at all) shows the shell's "Conectando con el servicio de Zelmo POS…"
page, never a blank window or WebKit's own error page, until the service answers again."""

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


class ConnectingPage(unittest.TestCase):
    def setUp(self):
        self.install = None
        self.shell = None

    def tearDown(self):
        if self.shell:
            self.shell.kill()
        if self.install:
            for pid in harness.service_processes(self.install):
                support.kill_if_alive(pid)
            self.install.cleanup()
        self.install = self.shell = None

    def start(self, *mode):
        self.install = harness.Install(service="startup_ready_service.py")
        self.picture = os.path.join(self.install.root, "window.png")
        recovery.set_service_mode(self.install, *mode)
        self.shell = harness.Shell(self.install)
        return harness.wait_for(lambda: support.main_window(self.shell), 90, "the main window")

    def wait_back(self, window):
        recovery.set_service_mode(self.install)
        recovery.wait_colour(window, self.picture, recovery.SERVICE_PAGE, 60, "the service's page to come back")

    def test_a_page_the_service_cannot_give_shows_the_connecting_page_until_it_answers(self):
        # (how the service answers the main page, what the one log line of the outage says,
        # how long the shell may take to give up on the page)
        cases = [("error", "(respuesta HTTP 500)", 60),
                 ("empty", "(p\u00e1gina vac\u00eda)", 60),
                 ("hung", "(sin respuesta en 30 s)", 30 + 45)]
        for mode, reason, bound in cases:
            with self.subTest(mode=mode):
                try:
                    window = self.start(mode)
                    recovery.wait_colour(window, self.picture, recovery.CONNECTING_PAGE, bound,
                                         "the connecting page")
                    harness.save_artifact(self.picture, f"connecting-page-{mode}.png")
                    first_seen = recovery.picture_pixels(self.picture)
                    # It tries again by itself, and stays on the page (never blank) meanwhile.
                    asked = recovery.main_page_requests(self.install)

                    def retried():
                        self.assertEqual(recovery.colour_at(window, self.picture), recovery.CONNECTING_PAGE)
                        return recovery.main_page_requests(self.install) >= asked + 2
                    harness.wait_for(retried, 60, "the shell to ask for the page twice more")
                    # The page says when it last tried: its time has moved on.
                    harness.wait_for(lambda: recovery.picture_pixels(support.screenshot(window, self.picture))
                                     != first_seen, 30, "the time of the last attempt to change on the page")

                    self.wait_back(window)
                    lines = recovery.connecting_lines(self.shell)
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn(reason, lines[0])
                finally:
                    self.tearDown()

    def test_a_link_followed_while_the_service_restarts_shows_the_connecting_page_then_its_page(self):
        window = self.start("link", "slow-restart")
        recovery.wait_main_page(self.shell, self.install)
        recovery.wait_colour(window, self.picture, recovery.SERVICE_PAGE, 60, "the service's page")
        first = support.service_pid(self.install)
        os.kill(first, signal.SIGKILL)
        support.wait_gone(first, 15)

        x, y, width, height = harness.geometry(window)
        harness.xdotool("mousemove", str(x + width // 2), str(y + height // 2))
        harness.xdotool("click", "1")
        # From the click on, the window shows the service's page or the connecting page, and
        # nothing else: no blank, no WebKit error page.
        seen = []

        def connecting():
            seen.append(recovery.colour_at(window, self.picture))
            self.assertIn(seen[-1], (recovery.SERVICE_PAGE, recovery.CONNECTING_PAGE), seen)
            return seen[-1] == recovery.CONNECTING_PAGE
        harness.wait_for(connecting, 30, lambda: f"the connecting page; seen {seen}")

        recovery.wait_colour(window, self.picture, recovery.SERVICE_PAGE, 90, "the page the link leads to")
        self.assertTrue(any(e["event"] == "request" and e.get("path") == "/venta" for e in support.events(self.install)))
        lines = recovery.connecting_lines(self.shell)
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("(no se pudo conectar)", lines[0])
        self.assertIn("[sidecar] responde de nuevo", self.shell.stderr())


if __name__ == "__main__":
    harness.main()
