"""When the main window's web process ends (here: killed), the page is loaded again, with its
frames of inline (srcdoc) and data: content as they were."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import recovery_support as recovery  # noqa: E402
import startup_support as support  # noqa: E402


def page_loads(install):
    return sum(1 for e in support.events(install) if e["event"] == "loaded")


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

    def test_frames_of_inline_and_data_content_come_back_after_a_reload(self):
        recovery.set_service_mode(self.install, "frames")
        recovery.wait_main_page(self.shell, self.install)
        window = support.main_window(self.shell)
        picture = os.path.join(self.install.root, "frames.png")
        # The page, its srcdoc frame and its data: frame, each by its own colour.
        points = [((20, 20), recovery.SERVICE_PAGE), ((190, 140), (0xc0, 0x39, 0x2b)), ((550, 140), (0xf1, 0xc4, 0x0f))]

        def all_shown():
            support.screenshot(window, picture)
            return all(harness.pixel(picture, x, y) == colour for (x, y), colour in points)
        harness.wait_for(all_shown, 60, lambda: f"the page and its two frames; seen "
                         f"{[harness.pixel(picture, x, y) for (x, y), _ in points]}")
        requests = recovery.main_page_requests(self.install)
        loads = page_loads(self.install)
        recovery.kill_all(recovery.web_processes(self.shell.pid))

        recovery.wait_main_page(self.shell, self.install, more_than=requests)
        # The page's load event comes once its frames have loaded (or been refused).
        harness.wait_for(lambda: page_loads(self.install) > loads, 60, "the page to load again")
        harness.wait_for(all_shown, 60, lambda: f"the page and its two frames again; seen "
                         f"{[harness.pixel(picture, x, y) for (x, y), _ in points]}")
        self.assertNotIn("navegaci\u00f3n rechazada", self.shell.stderr())


if __name__ == "__main__":
    harness.main()
