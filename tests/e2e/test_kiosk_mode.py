"""Kiosk mode, turned on by the administrator's policy: the main window covers the whole
screen with no decorations, the person at the till can't close it (alt+F4 is refused), the
pointer is hidden over it, and the screen saver never comes on while it is open. The
administrator's SIGTERM still ends the shell, with the service stopped."""

import json
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import startup_support as support  # noqa: E402
import x_screen  # noqa: E402

POLICY = json.dumps({"kiosk": {"enabled": True, "hide_pointer": True}})
SAVER_SECONDS = 2  # the display's screen saver timeout during this test
SAVER_ROUNDS = 3   # saver timeouts the display must stay idle for without the saver coming on
SCREEN = (1600, 1000)  # the harness's display


def fullscreen_main_window(shell):
    return next((w for w in support.shell_windows(shell)
                 if "_NET_WM_STATE_FULLSCREEN" in harness.window_property(w, "_NET_WM_STATE")), None)


class KioskMode(unittest.TestCase):
    def setUp(self):
        harness.administrator_policy(POLICY)
        subprocess.run(["xset", "s", str(SAVER_SECONDS), str(SAVER_SECONDS)], check=True)
        self.install = harness.Install(service="stand-in")
        self.shell = None

    def tearDown(self):
        if self.shell:
            self.shell.kill()
        for pid in harness.service_processes(self.install):
            support.kill_if_alive(pid)
        subprocess.run(["xset", "s", "default"], check=False)
        self.install.cleanup()

    def wait_saver_kept_off(self):
        """Watches the saver until the server has gone without input for SAVER_ROUNDS of its
        timeouts (its own idle count says so), failing if the saver comes on meanwhile."""
        def idle_long_enough():
            state, idle = x_screen.saver()
            self.assertNotEqual(state, x_screen.SAVER_ON, "the screen saver came on over the kiosk window")
            return idle >= SAVER_ROUNDS * SAVER_SECONDS * 1000
        harness.wait_for(idle_long_enough, 60, lambda: f"the display to be idle for {SAVER_ROUNDS} saver timeouts; "
                                                       f"the saver says {x_screen.saver()}")

    def test_kiosk_window(self):
        # This display's saver comes on by itself when nothing holds it off.
        harness.wait_for(lambda: x_screen.saver()[0] == x_screen.SAVER_ON, 60, "the screen saver to come on")

        self.shell = harness.Shell(self.install)
        main = harness.wait_for(lambda: fullscreen_main_window(self.shell), 90, "the full-screen main window")
        screen = (0, 0, SCREEN[0], SCREEN[1])

        with self.subTest("the whole screen, no decorations"):
            harness.wait_for(lambda: harness.geometry(main) == screen, 60,
                             lambda: f"the window to cover the screen {screen}; it is {harness.geometry(main)}")
            self.assertIn("0, 0, 0, 0", harness.wait_property(main, "_NET_FRAME_EXTENTS"))

        with self.subTest("the pointer is hidden"):
            moves = [0]

            def hidden():
                moves[0] += 1
                harness.xdotool("mousemove", "--sync", str(400 + moves[0] % 50), str(300 + moves[0] % 40))
                return x_screen.pointer_is_invisible()
            harness.wait_for(hidden, 60, "the pointer to be hidden over the window")

        with self.subTest("the screen saver is kept off"):
            self.wait_saver_kept_off()

        with self.subTest("alt+F4 is refused"):
            support.close_like_a_user(main)
            harness.wait_for(lambda: "[quiosco] cierre de la ventana rechazado" in self.shell.stderr(), 60,
                             "the refused close in the log")
            self.assertIsNone(self.shell.proc.poll(), "alt+F4 ended the shell")
            self.assertEqual(fullscreen_main_window(self.shell), main)

        shot = os.path.join(self.install.root, "kiosk.png")
        support.screenshot(main, shot)
        harness.save_artifact(shot, "kiosk-mode.png")

        with self.subTest("SIGTERM ends it, with the service stopped"):
            service = harness.service_processes(self.install)
            self.assertTrue(service, "the service does not run")
            os.kill(self.shell.pid, signal.SIGTERM)
            self.assertEqual(self.shell.wait(60), 0)
            harness.wait_for(lambda: not any(harness.alive(pid) for pid in service), 60, "the service to stop")
            # With the window gone, nothing holds the saver off any more.
            harness.wait_for(lambda: x_screen.saver()[0] == x_screen.SAVER_ON, 60,
                             "the screen saver to come on once the shell has ended")


if __name__ == "__main__":
    harness.isolate()
    with harness.Display(*SCREEN):
        result = unittest.main(module="__main__", exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
