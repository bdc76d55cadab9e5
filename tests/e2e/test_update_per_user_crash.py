"""A per-user install made with --autostart, and its update interrupted the hard way: the shell killed with SIGKILL while it
unpacks leaves an install that starts and whose next start clears the half-made folder; a new version whose first start dies
before its main window is noticed at the next start, which rolls back to the previous
version and no longer offers the failed one."""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import per_user_support as per_user  # noqa: E402
import update_support as support  # noqa: E402

# Never answers, and ends with the shell (when its standard input closes).
SILENT_SERVICE = "#!/bin/sh\nwhile read -r line; do :; done\n"


class PerUserCrash(unittest.TestCase):
    def setUp(self):
        self.home = per_user.PerUserHome()
        self.server = support.UpdateServer()
        installed = self.home.install_archive("1.0.2", args=("--autostart",))
        self.assertEqual(installed.returncode, 0, installed.stderr)
        with open(os.path.join(self.home.env["XDG_CONFIG_HOME"], "autostart", "com.zelmo.pos.desktop")) as f:
            self.assertIn(f'\nExec="{self.home.launcher}"\n', f.read())

    def tearDown(self):
        self.home.cleanup()
        self.server.stop()

    def accept_offer(self):
        shell = self.home.start()
        question = harness.wait_for(lambda: self.home.window_of("1.0.2", support.QUESTION_TITLE), 60,
                                    "the update question")
        support.accept(question)
        return shell

    def test_kill_during_the_unpacking_leaves_a_startable_install_and_no_leftovers(self):
        # A big, incompressible file makes the unpacking take long enough to be caught in it.
        big = os.urandom(48 << 20)
        package = self.home.archive("1.0.3", extra_files={"ui/big.bin": (big, 0o644)})
        self.server.publish("1.0.3", package, package_path="/paquetes/1.0.3.zip", work_dir=self.home.work)
        shell = self.accept_offer()
        versions = os.path.join(self.home.data_root, "versions")

        def unpacking():
            # The big file is being written in a staging folder: the kill lands mid-unpack.
            for name in os.listdir(versions):
                if name.startswith(".incoming-"):
                    try:
                        if os.path.getsize(os.path.join(versions, name, "ui", "big.bin")) < len(big):
                            return name
                    except OSError:
                        pass
            return None
        # Polled far more often than the harness does: the unpacking may take a fraction of a second.
        deadline = time.monotonic() + 90 * harness.TIME_SCALE
        while not (staging := unpacking()) and time.monotonic() < deadline:
            time.sleep(0.002)
        self.assertIsNotNone(staging, "the unpacking of the big file never seen under way")
        os.killpg(shell.pid, signal.SIGKILL)
        shell.proc.wait(10)
        landed = {"staging": staging, "versions": sorted(os.listdir(versions)), "current": self.home.current(),
                  "big.bin bytes": os.path.getsize(os.path.join(versions, staging, "ui", "big.bin"))}
        print(f"the kill landed mid-unpack: {landed}", flush=True)
        self.assertLess(landed["big.bin bytes"], len(big))
        self.assertEqual(self.home.current(), "versions/1.0.2")
        self.assertIn(staging, self.home.versions(), "the half-made folder is there before the next start")

        harness.wait_for(lambda: not self.home.services_of("1.0.2"), 30, "the killed shell's service to end")
        self.home.start()
        harness.wait_for(lambda: self.home.main_window_of("1.0.2"), 90, "the 1.0.2 main window")
        # Only the kept version remains: the half-made 1.0.3 is gone, not left to fill the disk.
        self.assertEqual(self.home.versions(), ["1.0.2"])

    def test_new_version_that_dies_before_its_main_window_is_rolled_back_at_the_next_start(self):
        package = self.home.archive("1.0.3", service_source=SILENT_SERVICE)
        self.server.publish("1.0.3", package, package_path="/paquetes/1.0.3.zip", work_dir=self.home.work)
        first = self.accept_offer()
        self.assertEqual(first.wait(90), 0)
        harness.wait_for(lambda: "stage started" in (self.home.record("probation") or ""), 60,
                         "1.0.3 to begin its first start")
        # Its service never answers; the shell dies while it waits, before any main window.
        for pid in harness.wait_for(lambda: self.home.shells_of("1.0.3"), 30, "the 1.0.3 shell"):
            os.kill(pid, signal.SIGKILL)
        harness.wait_for(lambda: not self.home.shells_of("1.0.3"), 30, "the 1.0.3 shell to die")

        again = self.home.start()
        harness.wait_for(lambda: self.home.main_window_of("1.0.2"), 90, "1.0.2 to run again")
        self.assertEqual(again.pid, self.home.shells_of("1.0.2")[0], "the launcher's process was not the one rolled back")
        self.assertEqual(self.home.current(), "versions/1.0.2")
        self.assertEqual(self.home.versions(), ["1.0.2"])
        self.assertRegex(self.home.record("rejected-version"), r"^1\.0\.3\nsignature [0-9a-f]{64}\n$")
        harness.wait_for(lambda: "[updater] la versión 1.0.3 no se ofrece" in again.stderr(), 40,
                         "1.0.2 to pass over 1.0.3")
        self.assertIn("[updater] la versión 1.0.3 no llegó a su ventana principal (su primer arranque terminó antes "
                      "de tiempo); se vuelve a la 1.0.2", again.stderr())
        self.assertIsNone(self.home.window_of("1.0.2", support.QUESTION_TITLE))


if __name__ == "__main__":
    harness.main()
