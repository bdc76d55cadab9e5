"""The per-user install and its self-update, end to end: `zelmo-pos --install` from the
unpacked 1.0.2 archive (no display), then a signed 1.0.3 archive served over HTTPS (its
first download cut off half-way and resumed) is accepted, unpacked next to 1.0.2, made
current and started in place of the old shell, whose service is gone. Then a signed 1.0.4
whose service ends at once: after the fatal dialog 1.0.3 is current and runs again, and
that 1.0.4 is not offered any more; the same number re-published (signed again) is. A
download whose server stops sending half-way is resumed and the update completes."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import per_user_support as per_user  # noqa: E402
import update_support as support  # noqa: E402

FAILING_SERVICE = "#!/bin/sh\necho '[zelmo-sidecar] no arranca: base de datos ilegible'\nexit 3\n"
PACKAGE_PATH = "/paquetes/zelmo-pos-{}-linux-x86_64.zip"


class PerUserUpdate(unittest.TestCase):
    def setUp(self):
        self.home = per_user.PerUserHome()
        self.server = support.UpdateServer()

    def tearDown(self):
        self.home.cleanup()
        self.server.stop()

    def publish(self, version, **staging):
        package = self.home.archive(version, **staging)
        self.server.publish(version, package, package_path=PACKAGE_PATH.format(version), work_dir=self.home.work)

    def manifest_requests(self):
        return self.server.paths_requested().count(support.MANIFEST_PATH)

    def test_install_update_to_a_new_version_and_roll_back_a_failing_one(self):
        home = self.home
        installed = home.install_archive("1.0.2")
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertEqual(len(installed.stdout.splitlines()), 1, installed.stdout)
        self.assertIn("Zelmo POS 1.0.2 instalado en", installed.stdout)
        self.assertEqual(home.current(), "versions/1.0.2")
        with open(home.launcher) as f:
            launcher = f.read()
        self.assertIn(f"\nroot='{home.data_root}'\n", launcher)
        self.assertTrue(launcher.endswith('\nexec "$root/current/zelmo-pos" "$@"\n'), launcher)
        self.assertTrue(os.access(home.launcher, os.X_OK))
        with open(os.path.join(home.env["XDG_DATA_HOME"], "applications", "com.zelmo.pos.desktop")) as f:
            self.assertIn(f'\nExec="{home.launcher}"\n', f.read())
        self.assertTrue(os.path.isfile(os.path.join(home.env["XDG_DATA_HOME"], "icons", "hicolor", "32x32", "apps",
                                                    "com.zelmo.pos.png")))
        self.assertFalse(os.path.exists(os.path.join(home.env["XDG_CONFIG_HOME"], "autostart")))
        self.assertFalse(os.path.exists(home.install.data_dir), "the data folder was touched")

        # 1.0.3: accepted, downloaded (resumed after a cut), installed and started instead.
        self.publish("1.0.3")
        self.server.cut_once.add(PACKAGE_PATH.format("1.0.3"))
        first = home.start()
        harness.wait_for(lambda: home.main_window_of("1.0.2"), 60, "the 1.0.2 main window")
        question = harness.wait_for(lambda: home.window_of("1.0.2", support.QUESTION_TITLE), 40, "the update question")
        support.accept(question)
        harness.wait_for(lambda: home.main_window_of("1.0.3"), 90, "the 1.0.3 main window")
        self.assertEqual(first.wait(30), 0)
        self.assertEqual(home.current(), "versions/1.0.3")
        self.assertEqual(home.versions(), ["1.0.2", "1.0.3"])
        harness.wait_for(lambda: not home.services_of("1.0.2"), 20, "no 1.0.2 service")
        self.assertEqual(len(home.services_of("1.0.3")), 1)
        self.assertTrue(any(r.startswith("bytes=") and r != "bytes=0-" for r in self.server.ranges), self.server.ranges)
        harness.wait_for(lambda: home.record("probation") is None, 30, "the probation of 1.0.3 to end")
        self.assertEqual(os.listdir(home.env["TMPDIR"]), [])
        self.assertEqual(support.updater_lines(first), [])

        # 1.0.4, whose service ends at once: offered at the next start of 1.0.3, then rolled back.
        harness.wait_for(lambda: self.manifest_requests() >= 2, 40, "the update check of 1.0.3")
        self.publish("1.0.4", service_source=FAILING_SERVICE)
        main = home.main_window_of("1.0.3")
        harness.xdotool("windowactivate", "--sync", str(main))
        harness.xdotool("key", "--clearmodifiers", "alt+F4")
        harness.wait_for(lambda: not home.shells_of("1.0.3"), 30, "1.0.3 to close")

        second = home.start()
        question = harness.wait_for(lambda: home.window_of("1.0.3", support.QUESTION_TITLE), 60, "the 1.0.4 offer")
        support.accept(question)
        fatal = harness.wait_for(lambda: home.window_of("1.0.4", per_user.FATAL_TITLE), 90, "the fatal dialog of 1.0.4")
        support.press(second, fatal, "Return")
        harness.wait_for(lambda: home.main_window_of("1.0.3"), 90, "1.0.3 to run again")
        self.assertEqual(home.current(), "versions/1.0.3")
        self.assertEqual(home.versions(), ["1.0.3"])
        self.assertRegex(home.record("rejected-version"), r"^1\.0\.4\nsignature [0-9a-f]{64}\n$")
        skipped = "[updater] la versión 1.0.4 no se ofrece: se retiró tras un arranque fallido"
        harness.wait_for(lambda: skipped in second.stderr(), 40, "1.0.3 to pass over 1.0.4")
        self.assertIn("[updater] la versión 1.0.4 no llegó a su ventana principal (no arrancó); se vuelve a la 1.0.3",
                      second.stderr())
        self.assertIsNone(home.window_of("1.0.3", support.QUESTION_TITLE))
        self.assertEqual(len(home.services_of("1.0.3")), 1)

        # 1.0.4 re-published after a fix, the same number signed again: offered once more.
        self.publish("1.0.4")
        main = home.main_window_of("1.0.3")
        harness.xdotool("windowactivate", "--sync", str(main))
        harness.xdotool("key", "--clearmodifiers", "alt+F4")
        harness.wait_for(lambda: not home.shells_of("1.0.3"), 30, "1.0.3 to close")
        home.start()
        harness.wait_for(lambda: home.window_of("1.0.3", support.QUESTION_TITLE), 60, "the fixed 1.0.4 offered")

    def test_download_that_stops_moving_is_resumed_and_the_update_completes(self):
        # The server sends half of the 1.0.3 archive and then nothing, holding the connection
        # open: the shell gives up on it after its stall period (seconds in this test build)
        # and asks for the rest of the same file.
        home = self.home
        installed = home.install_archive("1.0.2")
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.publish("1.0.3")
        path = PACKAGE_PATH.format("1.0.3")
        self.server.stall_once.add(path)
        first = home.start()
        question = harness.wait_for(lambda: home.window_of("1.0.2", support.QUESTION_TITLE), 60, "the update question")
        support.accept(question)
        harness.wait_for(lambda: home.main_window_of("1.0.3"), 120, "the 1.0.3 main window")
        self.assertEqual(first.wait(30), 0)
        self.assertEqual(home.current(), "versions/1.0.3")
        self.assertEqual(self.server.stalls_left_by_client, 1)
        self.assertEqual(self.server.paths_requested().count(path), 2)
        self.assertEqual(len(self.server.ranges), 1)
        self.assertRegex(self.server.ranges[0], r"^bytes=[1-9][0-9]*-$")
        with self.server.lock:
            served = self.server.files[path]
        self.assertEqual(self.server.if_ranges, [support.etag_of(served)])
        self.assertEqual(support.updater_lines(first), [])


if __name__ == "__main__":
    harness.main()
