"""A service that answers at once: the shell opens its maximized main window on the
service's root page and the splash window goes; restored, the main window is 1280x800 and
refuses to become smaller than 1024x640. With the repository's stand-in service, its demo
page fills the main window."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import startup_support as support  # noqa: E402


class ReadyService(unittest.TestCase):
    def setUp(self):
        self.install = self.shell = self.pid = None

    def tearDown(self):
        if self.shell:
            self.shell.kill()
        support.kill_if_alive(self.pid)
        if self.install:
            self.install.cleanup()

    def start(self, service):
        """Starts the shell; returns its maximized main window once it exists."""
        self.install = harness.Install(service=service)
        self.shell = harness.Shell(self.install)
        if service != "stand-in":
            self.pid = support.service_pid(self.install)
        return harness.wait_for(lambda: support.main_window(self.shell), 60, "the maximized main window")

    def test_main_window_opens_maximized_on_the_root_page_and_the_splash_goes(self):
        window = self.start("startup_ready_service.py")
        harness.wait_for(lambda: any(e["event"] == "request" and e["path"] == "/" for e in support.events(self.install)),
                         20, 'the main window to request "/"')
        harness.wait_for(lambda: support.shell_windows(self.shell) == [window], 60, "the splash window to go")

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
        self.assertTrue(harness.alive(self.pid), "the service ended")

    def test_restored_main_window_is_1280x800_centred_with_a_1024x640_minimum(self):
        window = self.start("startup_ready_service.py")
        hints = harness.window_property(window, "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 1024 by 640", hints)

        support.restore_from_maximized(window)
        harness.wait_for(lambda: not support.is_maximized(window), 60, "the main window to be restored")
        harness.wait_for(lambda: harness.geometry(window)[2:] == (1280, 800), 60,
                         f"the restored window to measure 1280x800 (it is {harness.geometry(window)[2:]})")
        x, y, width, height = harness.geometry(window)
        self.assertLess(abs(x + width / 2 - 800), 60, "not centred horizontally")
        self.assertLess(abs(y + height / 2 - 500), 60, "not centred vertically")

        support.resize(window, 600, 400)
        harness.wait_for(lambda: harness.geometry(window)[2:] != (1280, 800), 60, "the resize to take effect")
        self.assertEqual(harness.geometry(window)[2:], (1024, 640))

    def test_the_stand_in_service_shows_its_demo_page_in_the_maximized_main_window(self):
        window = self.start("stand-in")
        harness.wait_for(lambda: support.shell_windows(self.shell) == [window], 60, "the splash window to go")
        demo_background = (0xf4, 0xf6, 0xf8)  # sidecar/ui/index.html
        shot = os.path.join(self.install.root, "main.png")
        harness.wait_for(lambda: harness.pixel(support.screenshot(window, shot), 20, 20) == demo_background, 60,
                         "the demo page to fill the main window")
        harness.save_artifact(shot, "main-window.png")
        self.assertIn("listening on http://127.0.0.1:4317", self.shell.stdout())


if __name__ == "__main__":
    harness.main()
