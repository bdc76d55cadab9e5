"""Installed out of hours, by policy: a per-user 1.0.2 checks every few seconds; 1.0.3,
published while it runs, is found without a dialog. With the install window around the
till's present time, and nobody touching keyboard or pointer (this test build needs seconds
of that, not minutes), it is downloaded, installed next to 1.0.2 and started in its place
without a question. With the window hours away the update only waits (the title's note)."""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import per_user_support as per_user  # noqa: E402
import update_support as support  # noqa: E402

PACKAGE_PATH = "/paquetes/zelmo-pos-{}-linux-x86_64.zip"
WAITING_TITLE = "Zelmo POS \u2014 actualizaci\u00f3n 1.0.3 pendiente"


def policy_with_window_from(minutes_from_now, length):
    """A policy checking every few seconds with an install window starting `minutes_from_now`
    (negative: already begun) in the till's time, which the test fixes to UTC."""
    now = time.gmtime()
    start = (now.tm_hour * 60 + now.tm_min + minutes_from_now) % (24 * 60)
    window = {"start": f"{start // 60:02d}:{start % 60:02d}", "minutes": length}
    return json.dumps({"update": {"check_interval_hours": 0.001, "install_window": window}})


class UpdateInstallWindow(unittest.TestCase):
    def setUp(self):
        self.home = per_user.PerUserHome()
        self.home.env["TZ"] = "UTC"
        self.server = support.UpdateServer()

    def tearDown(self):
        self.home.cleanup()
        self.server.stop()

    def publish(self, version):
        package = self.home.archive(version)
        self.server.publish(version, package, package_path=PACKAGE_PATH.format(version), work_dir=self.home.work)

    def start_1_0_2(self):
        installed = self.home.install_archive("1.0.2")
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.publish("1.0.2")
        shell = self.home.start()
        harness.wait_for(lambda: self.home.main_window_of("1.0.2"), 90, "the 1.0.2 main window")
        # Past the check at start (which would ask) and into the ones made while running.
        harness.wait_for(lambda: self.server.paths_requested().count(support.MANIFEST_PATH) >= 2, 90,
                         "a check after the one at start")
        self.publish("1.0.3")
        return shell

    def test_inside_the_window_and_idle_it_installs_and_comes_back_on_the_new_version(self):
        harness.administrator_policy(policy_with_window_from(-60, 180))
        first = self.start_1_0_2()
        harness.wait_for(lambda: self.home.main_window_of("1.0.3"), 180, "the 1.0.3 main window")
        self.assertEqual(first.wait(60), 0)
        self.assertEqual(self.home.current(), "versions/1.0.3")
        self.assertEqual(self.home.versions(), ["1.0.2", "1.0.3"])
        self.assertIn(PACKAGE_PATH.format("1.0.3"), self.server.paths_requested())
        lines = support.updater_lines(first)
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[0], r"^\[updater\] versión 1\.0\.3 disponible: se instalará entre las "
                                   r"\d\d:\d\d y las \d\d:\d\d cuando nadie use la caja$")
        self.assertEqual(lines[1:], ["[updater] instalando la versión 1.0.3 sin preguntar: "
                                     "ventana de instalación y nadie usa la caja"])
        self.assertIsNone(self.home.window_of("1.0.2", support.QUESTION_TITLE))
        harness.wait_for(lambda: not self.home.services_of("1.0.2"), 30, "no 1.0.2 service")

    def test_outside_the_window_the_update_only_waits(self):
        harness.administrator_policy(policy_with_window_from(180, 60))
        shell = self.start_1_0_2()
        waiting = harness.wait_for(lambda: harness.find_windows(WAITING_TITLE, pid=shell.pid), 90,
                                   "the note that 1.0.3 waits")
        seen = self.server.paths_requested().count(support.MANIFEST_PATH)
        harness.wait_for(lambda: self.server.paths_requested().count(support.MANIFEST_PATH) >= seen + 3, 90,
                         "three more checks")
        self.assertEqual(harness.find_windows(WAITING_TITLE, pid=shell.pid), waiting)
        self.assertEqual(self.home.current(), "versions/1.0.2")
        self.assertNotIn(PACKAGE_PATH.format("1.0.3"), self.server.paths_requested())
        self.assertEqual(harness.dialogs(shell.pid), [])


if __name__ == "__main__":
    harness.main()
