"""The first start of a good new version interrupted by the user or the session is not a
failure of that version: 1.0.3's service is slow to come up, its splash is closed by hand,
then its next start is ended by SIGTERM (as at logout), then one meets another program on
the service's port, then one is cut off by a power cut (begun in another boot); each time 1.0.3 stays current and on probation, and once its service
answers it is kept: nothing is rolled back or rejected."""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import per_user_support as per_user  # noqa: E402
import update_support as support  # noqa: E402

PACKAGE_PATH = "/paquetes/zelmo-pos-1.0.3-linux-x86_64.zip"
# The real stand-in service, started only once the test says so (a slow first start).
SLOW_SERVICE = """#!/bin/sh
while [ ! -e '{flag}' ]; do sleep 0.1; done
exec "$(dirname "$0")/zelmo-sidecar-real" "$@"
"""


class PerUserInterrupted(unittest.TestCase):
    def setUp(self):
        self.home = per_user.PerUserHome()
        self.server = support.UpdateServer()
        installed = self.home.install_archive("1.0.2")
        self.assertEqual(installed.returncode, 0, installed.stderr)

    def tearDown(self):
        self.home.cleanup()
        self.server.stop()

    def first_start_waiting_for_its_service(self, pid=None):
        """The 1.0.3 shell of a start still showing its splash, its probation marked begun (the
        shell `pid` when given: the launcher's self-check of 1.0.3 is a short-lived 1.0.3 process)."""
        if pid is None:
            pid = harness.wait_for(lambda: self.home.shells_of("1.0.3"), 90, "a 1.0.3 shell")[0]
        shell = pid
        harness.wait_for(lambda: f"stage started\npid {shell}\n" in (self.home.record("probation") or ""), 60,
                         lambda: f"1.0.3 to mark its first start in {shell}: {self.home.record('probation')!r}")
        splash = harness.wait_for(lambda: self.home.window_of("1.0.3", per_user.MAIN_TITLE), 60, "the 1.0.3 splash")
        return shell, splash

    def test_interrupted_first_starts_keep_the_new_version(self):
        home = self.home
        flag = os.path.join(home.work, "service-may-start")
        with open(os.path.join(harness.BUILD_DIR, "zelmo-sidecar"), "rb") as f:
            real_service = f.read()
        package = home.archive("1.0.3", service_source=SLOW_SERVICE.format(flag=flag),
                               extra_files={"zelmo-sidecar-real": (real_service, 0o755)})
        self.server.publish("1.0.3", package, package_path=PACKAGE_PATH, work_dir=home.work)
        first = home.start()
        question = harness.wait_for(lambda: home.window_of("1.0.2", support.QUESTION_TITLE), 60, "the update question")
        support.accept(question)
        self.assertEqual(first.wait(90), 0)

        # The user closes the splash of the first start.
        shell, splash = self.first_start_waiting_for_its_service()
        harness.xdotool("windowactivate", "--sync", str(splash))
        harness.xdotool("key", "--clearmodifiers", "alt+F4")
        harness.wait_for(lambda: not harness.alive(shell), 60, "the 1.0.3 shell to end")
        self.assertEqual(home.current(), "versions/1.0.3")
        self.assertIn("stage installed\n", home.record("probation"))

        # The next start is ended by the session.
        second = home.start()
        shell, _ = self.first_start_waiting_for_its_service(second.pid)
        os.kill(shell, signal.SIGTERM)
        self.assertEqual(second.wait(60), 0, second.stderr())
        self.assertEqual(home.current(), "versions/1.0.3")
        self.assertIn("stage installed\n", home.record("probation"))

        # Another program holds the service's port: the fatal dialog, but not the version's fault.
        foreign = subprocess.Popen([sys.executable, os.path.join(harness.FAKES_DIR, "foreign_health_server.py")],
                                   stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(foreign.stdout.readline().strip(), "listening")
            blocked = home.start()
            dialog = harness.wait_for(lambda: home.window_of("1.0.3", per_user.FATAL_TITLE), 90, "the fatal dialog")
            harness.press_in_dialog(blocked, dialog, "Return")
            self.assertEqual(blocked.wait(60), 1, blocked.stderr())
        finally:
            foreign.kill()
            foreign.wait(10)
            foreign.stdout.close()
        self.assertEqual(home.current(), "versions/1.0.3")
        self.assertIn("stage installed\n", home.record("probation"))
        self.assertIsNone(home.record("rejected-version"))

        # A start cut off by a power cut: begun in another boot of the machine, its shell gone.
        gone = subprocess.Popen(["true"])
        gone.wait()
        record = home.record("probation").replace("stage installed\npid 0\n", f"stage started\npid {gone.pid}\n")
        with open(os.path.join(home.data_root, "probation"), "w") as f:
            f.write(record + "boot 00000000-0000-4000-8000-000000000000\n")

        # Its service answers at last: 1.0.3 reaches its main window and is kept.
        with open(flag, "w"):
            pass
        third = home.start()
        harness.wait_for(lambda: home.main_window_of("1.0.3"), 90, "the 1.0.3 main window")
        harness.wait_for(lambda: home.record("probation") is None, 30, "the probation of 1.0.3 to end")
        self.assertEqual(home.current(), "versions/1.0.3")
        self.assertEqual(home.versions(), ["1.0.2", "1.0.3"])
        self.assertIsNone(home.record("rejected-version"))
        self.assertNotIn("no llegó a su ventana principal", third.stderr())
        self.assertIn("[updater] el primer arranque de la versión 1.0.3 se interrumpió al apagarse el equipo; sigue a "
                      "prueba", third.stderr())


if __name__ == "__main__":
    harness.main()
