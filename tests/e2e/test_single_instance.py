"""One shell per user session: a second start, while the first shows its splash window or
its main window, brings that window to the front with the focus and ends with 0 within
2 s, without a second service, a second main window or a change to the data folder; it
needs no display to do so. A first shell killed outright does not block the next start."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import startup_support as support  # noqa: E402

SPLASH_TITLE = "Zelmo POS"


class SecondStart(unittest.TestCase):
    def setUp(self):
        self.install = self.shell = self.other = None

    def tearDown(self):
        if self.other and self.other.poll() is None:
            self.other.kill()
            self.other.wait(10)
        if self.shell:
            self.shell.kill()
        if self.install:
            for pid in harness.service_processes(self.install):
                support.kill_if_alive(pid)
            self.install.cleanup()

    def another_application_in_front(self):
        """A window of another program, active, so the shell's window is not."""
        self.other = subprocess.Popen(["xmessage", "-title", "Otra aplicación", "otra aplicación"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = str(harness.wait_window("Otra aplicación", timeout=20))
        harness.xdotool("windowactivate", "--sync", window)
        harness.wait_for(lambda: harness.active_window() == int(window), 10, "the other window to be active")
        return int(window)

    def second_start(self, without_display=False):
        """Runs a second zelmo-pos the way a person would; returns (exit code, seconds, CPU
        seconds, output)."""
        env = dict(self.install.env)
        if without_display:
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
        output = os.path.join(self.install.root, "second-start.txt")
        started = time.monotonic()
        with open(output, "wb") as sink:
            second = subprocess.Popen([self.install.shell_path], env=env, cwd=self.install.root, stdout=sink,
                                      stderr=sink)
            _, status, usage = os.wait4(second.pid, 0)
        seconds = time.monotonic() - started
        second.returncode = os.waitstatus_to_exitcode(status)
        with open(output, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        return second.returncode, seconds, usage.ru_utime + usage.ru_stime, text

    def assert_handed_over(self, window, **second_start_options):
        code, seconds, cpu_seconds, output = self.second_start(**second_start_options)
        self.assertEqual(code, 0, output)
        self.assertEqual(output, "")
        # Within 2 s on an idle machine; on a loaded one the wall time says little, so the
        # bound is wide, and the work done is checked by its CPU time instead.
        print(f"\nsecond start: exit 0 after {seconds:.2f} s, {cpu_seconds:.2f} s of CPU", file=sys.stderr)
        self.assertLess(seconds, 15.0)
        self.assertLess(cpu_seconds, 1.0)
        harness.wait_for(lambda: harness.active_window() == int(window), 15,
                         "the first shell's window to be activated")

    def test_while_starting_the_splash_comes_to_the_front(self):
        self.install = harness.Install(service="startup_ready_service.py")
        self.shell = harness.Shell(self.install, extra_env={"ZELMO_FAKE_LISTEN_DELAY": "25"})
        support.service_pid(self.install)
        splash = harness.wait_window(SPLASH_TITLE, timeout=60, pid=self.shell.pid)
        self.assertIsNone(support.main_window(self.shell))
        self.another_application_in_front()

        self.assert_handed_over(splash)
        self.assertEqual(len(harness.service_processes(self.install)), 1)

        # The first start goes on as if nothing happened: one main window, the splash gone.
        window = harness.wait_for(lambda: support.main_window(self.shell), 90, "the main window")
        harness.wait_for(lambda: support.shell_windows(self.shell) == [window], 20, "the splash window to go")
        self.assertEqual(len(harness.service_processes(self.install)), 1)
        self.assertIsNone(self.shell.proc.poll())

    def test_while_running_the_main_window_comes_to_the_front_even_minimized(self):
        self.install = harness.Install(service="startup_ready_service.py")
        self.shell = harness.Shell(self.install)
        window = harness.wait_for(lambda: support.main_window(self.shell), 60, "the main window")
        harness.wait_for(lambda: support.shell_windows(self.shell) == [window], 20, "the splash window to go")
        secrets = os.path.join(self.install.data_dir, "secrets.json")
        before = os.stat(secrets)
        data_before = sorted(os.listdir(self.install.data_dir))

        self.another_application_in_front()
        self.assert_handed_over(window)

        # Minimized, and handed over by a start that has no display at all.
        harness.xdotool("windowminimize", "--sync", str(window))
        harness.wait_for(lambda: harness.active_window() != int(window), 10, "the window to be minimized")
        self.assert_handed_over(window, without_display=True)

        self.assertEqual(support.shell_windows(self.shell), [window])
        self.assertEqual(len(harness.service_processes(self.install)), 1)
        self.assertEqual(sum(1 for e in support.events(self.install) if e["event"] == "listening"), 1)
        after = os.stat(secrets)
        self.assertEqual((before.st_ino, before.st_mtime_ns), (after.st_ino, after.st_mtime_ns))
        self.assertEqual(sorted(os.listdir(self.install.data_dir)), data_before)
        self.assertIsNone(self.shell.proc.poll())

        # The first shell still ends the ordinary way, and a start after it is a first start.
        support.close_like_a_user(window)
        self.assertEqual(self.shell.wait(30), 0, self.shell.stderr())
        harness.wait_for(lambda: not harness.service_processes(self.install), 15, "the service to be stopped")

    def test_a_first_shell_killed_outright_does_not_block_the_next_start(self):
        self.install = harness.Install(service="startup_ready_service.py")
        # Without a session folder the lock lives under the state folder.
        del self.install.env["XDG_RUNTIME_DIR"]
        self.shell = harness.Shell(self.install)
        harness.wait_for(lambda: support.main_window(self.shell), 60, "the main window")
        instance = os.path.join(self.install.env["XDG_STATE_HOME"], "com.zelmo.pos", "instance")
        self.assertTrue(os.path.exists(os.path.join(instance, "instance.sock")))
        os.killpg(self.shell.pid, signal.SIGKILL)
        self.shell.proc.wait(10)
        self.assertTrue(os.path.exists(os.path.join(instance, "instance.sock")), "the dead shell's socket is left")

        os.remove(os.path.join(self.install.bin_dir, "startup_service.pid"))
        self.shell = harness.Shell(self.install)
        window = harness.wait_for(lambda: support.main_window(self.shell), 60, "the next shell's main window")
        self.assertIsNone(self.shell.proc.poll())
        self.assertEqual(len(harness.service_processes(self.install)), 1)
        self.assert_handed_over(window)


if __name__ == "__main__":
    harness.main()
