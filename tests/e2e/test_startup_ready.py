"""A service that answers at once: the shell opens its maximized main window on the
service's root page and the splash window goes; restored, the main window is 1280x800 and
refuses to become smaller than 1024x640."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import startup_support as support  # noqa: E402


class ReadyService(unittest.TestCase):
    def setUp(self):
        self.install = harness.Install(service="startup_ready_service.py")
        self.shell = harness.Shell(self.install)
        self.pid = None

    def tearDown(self):
        self.shell.kill()
        support.kill_if_alive(self.pid)
        self.install.cleanup()

    def wait_main_window(self):
        self.pid = support.service_pid(self.install)
        return harness.wait_for(lambda: support.main_window(self.shell), 30, "the maximized main window")

    def test_main_window_opens_maximized_on_the_root_page_and_the_splash_goes(self):
        window = self.wait_main_window()
        harness.wait_for(lambda: any(e["event"] == "request" and e["path"] == "/" for e in support.events(self.install)),
                         20, 'the main window to request "/"')
        harness.wait_for(lambda: support.shell_windows(self.shell) == [window], 10, "the splash window to go")

        recorded = support.events(self.install)
        health = [e for e in recorded if e["event"] == "health"]
        self.assertTrue(health, "the shell never asked for the health answer")
        self.assertLess(recorded.index(health[0]), next(i for i, e in enumerate(recorded) if e.get("path") == "/"))
        head = health[0]["head"].lower()
        self.assertTrue(head.startswith("get /api/v1/health http/1.1"), head)
        self.assertIn("host: 127.0.0.1:4317", head)
        self.assertIn("connection: close", head)

        _, _, width, height = harness.geometry(window)
        self.assertGreater(width, 1500)  # the screen is 1600x1000
        self.assertGreater(height, 900)
        self.assertIsNone(self.shell.proc.poll(), "the shell ended")
        self.assertTrue(support.alive(self.pid), "the service ended")

    def test_restored_main_window_is_1280x800_centred_with_a_1024x640_minimum(self):
        window = self.wait_main_window()
        hints = harness.window_property(window, "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 1024 by 640", hints)

        support.restore_from_maximized(window)
        harness.wait_for(lambda: not support.is_maximized(window), 10, "the main window to be restored")
        harness.wait_for(lambda: harness.geometry(window)[2:] == (1280, 800), 10,
                         f"the restored window to measure 1280x800 (it is {harness.geometry(window)[2:]})")
        x, y, width, height = harness.geometry(window)
        self.assertLess(abs(x + width / 2 - 800), 60, "not centred horizontally")
        self.assertLess(abs(y + height / 2 - 500), 60, "not centred vertically")

        support.resize(window, 600, 400)
        harness.wait_for(lambda: harness.geometry(window)[2:] != (1280, 800), 10, "the resize to take effect")
        self.assertEqual(harness.geometry(window)[2:], (1024, 640))


if __name__ == "__main__":
    harness.main()
