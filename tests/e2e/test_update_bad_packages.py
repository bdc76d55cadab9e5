"""Packages and downloads that can't be installed: each failure reaches the user as the
"fallo al instalar" line and the "Zelmo POS" dialog with the same description, nothing is
left in the temporary folder, and the shell keeps running the current version."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import update_support as support  # noqa: E402

PACKAGE_PATH = "/paquetes/zelmo-pos-update.bin"


class BadPackages(support.UpdateServerCase):
    def refused(self, package, description, extra_env=None):
        """Accepts the offer of `package` and returns once the failure was reported."""
        self.server.publish("1.0.3", package, package_path=PACKAGE_PATH, work_dir=self.work)
        self.shell = harness.Shell(self.install, extra_env=extra_env)
        main = harness.wait_for(lambda: support.main_window(self.shell), 60, "the maximized main window")
        question = harness.wait_for(lambda: support.dialog_window(self.shell, support.QUESTION_TITLE), 60,
                                    "the update question")
        support.accept(question)
        failure = harness.wait_for(lambda: support.dialog_window(self.shell, support.FAILURE_TITLE, exclude=(main,)),
                                   30, "the failure dialog")
        self.assertEqual(support.updater_lines(self.shell), [f"[updater] fallo al instalar: {description}"])
        support.press(self.shell, failure, "Return")
        harness.wait_for(lambda: not support.dialog_window(self.shell, support.FAILURE_TITLE, exclude=(main,)), 60,
                         "the failure dialog to close")
        self.assertIsNone(self.shell.proc.poll(), "the shell ended")

    def test_one_byte_package_is_no_installer(self):
        self.refused(b"M", "invalid updater binary format")
        self.assertEqual(os.listdir(self.install.env["TMPDIR"]), [])

    def test_archive_without_a_top_level_installer(self):
        package = support.zip_package({"SETUP.EXE": (b"MZ", 0o755), "sub/setup.exe": (b"MZ", 0o755)}, self.work)
        self.refused(package, "binary for the current target not found in the archive")
        # The update folder and what was extracted into it are gone again.
        self.assertEqual(os.listdir(self.install.env["TMPDIR"]), [])

    def test_server_error_for_the_package(self):
        self.server.statuses[PACKAGE_PATH] = 500
        self.refused(b"MZ", "`Download request failed with status: 500 Internal Server Error`")
        self.assertEqual(os.listdir(self.install.env["TMPDIR"]), [])

    def test_download_cut_off_half_way(self):
        self.server.cut_short.add(PACKAGE_PATH)
        self.refused(b"MZ" + os.urandom(256 * 1024), "error decoding response body")
        self.assertEqual(os.listdir(self.install.env["TMPDIR"]), [])

    def test_program_folder_package_for_a_shell_outside_a_per_user_install(self):
        package = support.zip_package({"zelmo-pos": (b"#!/bin/sh\n", 0o755), "zelmo-sidecar": (b"#!/bin/sh\n", 0o755),
                                       "ui/index.html": (b"<p>1.0.3</p>", 0o644)}, self.work)
        versions = os.path.join(self.install.env["XDG_DATA_HOME"], "zelmo-pos", "versions")
        self.refused(package, f"this update installs into a per-user installation ({versions}), and this shell "
                              "does not run from one; install the new version with `zelmo-pos --install` from its "
                              "archive instead")
        self.assertEqual(os.listdir(self.install.env["TMPDIR"]), [])
        self.assertFalse(os.path.exists(versions))

    def test_temporary_folder_that_cannot_be_created(self):
        not_a_folder = os.path.join(self.install.root, "tmp-is-a-file")
        with open(not_a_folder, "w") as f:
            f.write("")
        self.refused(b"MZ installer", "Not a directory", extra_env={"TMPDIR": not_a_folder})


if __name__ == "__main__":
    harness.main()
