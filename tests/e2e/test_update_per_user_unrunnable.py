"""A new version whose shell cannot even be loaded on this till (it needs a shared library
that is not there) never leaves the till without a program: offered as an update, it fails
its self-check and is refused, 1.0.2 keeps running and 1.0.3 is not offered again; and if
such a version is current on probation anyway, the launcher starts 1.0.2, which takes
`current` back."""

import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import per_user_support as per_user  # noqa: E402
import update_support as support  # noqa: E402

PACKAGE_PATH = "/paquetes/zelmo-pos-1.0.3-linux-x86_64.zip"


def shell_needing_a_missing_library(path):
    """A copy of the 1.0.3 test shell whose first needed library is renamed to one that does
    not exist (same length, so the file stays a valid ELF); the loader refuses it with 127."""
    original = os.path.join(harness.BUILD_DIR, per_user.SHELLS["1.0.3"])
    dynamic = subprocess.run(["readelf", "-d", original], capture_output=True, text=True, check=True).stdout
    with open(original, "rb") as f:
        data = f.read()
    for needed in re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic):
        name = needed.encode() + b"\0"
        if data.count(name) != 1:
            continue
        missing = (b"libzelmo-missing-" + b"x" * len(name))[:len(name) - 1] + b"\0"
        with open(path, "wb") as f:
            f.write(data.replace(name, missing))
        os.chmod(path, 0o755)
        return missing[:-1].decode()
    raise AssertionError(f"no needed library to rename in {original}")


class PerUserUnrunnable(unittest.TestCase):
    def setUp(self):
        self.home = per_user.PerUserHome()
        self.server = support.UpdateServer()
        installed = self.home.install_archive("1.0.2")
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.broken = os.path.join(self.home.work, "zelmo-pos-broken")
        self.missing = shell_needing_a_missing_library(self.broken)
        run = subprocess.run([self.broken, "--self-check"], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 127, run.stderr)

    def tearDown(self):
        self.home.cleanup()
        self.server.stop()

    def test_update_whose_shell_cannot_load_is_refused_and_not_offered_again(self):
        home = self.home
        with open(self.broken, "rb") as f:
            package = home.archive("1.0.3", extra_files={"zelmo-pos": (f.read(), 0o755)})
        self.server.publish("1.0.3", package, package_path=PACKAGE_PATH, work_dir=home.work)
        first = home.start()
        harness.wait_for(lambda: home.main_window_of("1.0.2"), 60, "the 1.0.2 main window")
        question = harness.wait_for(lambda: home.window_of("1.0.2", support.QUESTION_TITLE), 40, "the update question")
        support.accept(question)
        failure = harness.wait_for(lambda: home.window_of("1.0.2", support.FAILURE_TITLE), 90,
                                   "the failure dialog of the update")
        self.assertIn(f"[updater] fallo al instalar: the new zelmo-pos does not run: it ended its self-check with "
                      f"status 127", first.stderr())
        self.assertIn(self.missing, first.stderr())
        support.press(first, failure, "Return")
        self.assertEqual(home.current(), "versions/1.0.2")
        self.assertEqual(home.versions(), ["1.0.2"])
        self.assertIsNone(home.record("probation"))
        self.assertTrue(home.record("rejected-version").startswith("1.0.3\nsignature "), home.record("rejected-version"))
        harness.wait_for(lambda: home.main_window_of("1.0.2"), 30, "1.0.2 to go on running")

        # Started again, 1.0.2 passes over the same package.
        main = home.main_window_of("1.0.2")
        harness.xdotool("windowactivate", "--sync", str(main))
        harness.xdotool("key", "--clearmodifiers", "alt+F4")
        self.assertEqual(first.wait(30), 0)
        again = home.start()
        harness.wait_for(lambda: home.main_window_of("1.0.2"), 60, "1.0.2 to start again")
        harness.wait_for(lambda: "[updater] la versión 1.0.3 no se ofrece" in again.stderr(), 40,
                         "1.0.2 to pass over 1.0.3")
        self.assertIsNone(home.window_of("1.0.2", support.QUESTION_TITLE))

    def test_launcher_starts_the_previous_version_when_the_one_on_probation_cannot_load(self):
        home = self.home
        # As a power cut or a bad disk could leave it: 1.0.3 current, on probation, unloadable.
        folder = home.program("1.0.3", "")
        shutil.copytree(home.program("1.0.2", ""), folder, symlinks=True)
        shutil.copy2(self.broken, os.path.join(folder, "zelmo-pos"))
        with open(os.path.join(home.data_root, "probation"), "w") as f:
            f.write("version 1.0.3\nprevious 1.0.2\nstage installed\npid 0\n")
        os.symlink("versions/1.0.3", os.path.join(home.data_root, "current.new"))
        os.replace(os.path.join(home.data_root, "current.new"), os.path.join(home.data_root, "current"))

        shell = home.start()
        harness.wait_for(lambda: home.main_window_of("1.0.2"), 90, "1.0.2 to run in place of 1.0.3")
        self.assertEqual(shell.pid, home.shells_of("1.0.2")[0], "the launcher's process is the shell")
        self.assertEqual(home.current(), "versions/1.0.2")
        self.assertEqual(home.versions(), ["1.0.2"])
        self.assertIsNone(home.record("probation"))
        self.assertEqual(home.record("rejected-version"), "1.0.3\n")
        self.assertIn("[updater] la versión 1.0.3 no llegó a su ventana principal (no se puede cargar); se vuelve a "
                      "la 1.0.2", shell.stderr())


if __name__ == "__main__":
    harness.main()
