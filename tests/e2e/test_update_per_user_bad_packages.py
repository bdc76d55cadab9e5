"""Update packages a per-user install must refuse: an archive without the shell, one
without the service, one with a link escaping its folder, an older signed archive offered as
a newer version, and a download cut off for good.
Each ends in the "fallo al instalar" line and the "Zelmo POS" dialog; nothing is left in
versions/ or the temporary folder, `current` is unchanged and the shell keeps running."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import per_user_support as per_user  # noqa: E402
import update_support as support  # noqa: E402

PACKAGE_PATH = "/paquetes/zelmo-pos-1.0.3-linux-x86_64.zip"


class PerUserBadPackages(unittest.TestCase):
    def setUp(self):
        self.home = per_user.PerUserHome()
        self.server = support.UpdateServer()
        installed = self.home.install_archive("1.0.2")
        self.assertEqual(installed.returncode, 0, installed.stderr)

    def tearDown(self):
        self.home.cleanup()
        self.server.stop()

    def refused(self, package, description, version="1.0.3", package_path=PACKAGE_PATH, trusted_comment=None):
        self.server.publish(version, package, package_path=package_path, work_dir=self.home.work,
                            trusted_comment=trusted_comment)
        shell = self.home.start()
        question = harness.wait_for(lambda: self.home.window_of("1.0.2", support.QUESTION_TITLE), 60,
                                    "the update question")
        support.accept(question)
        failure = harness.wait_for(lambda: self.home.window_of("1.0.2", support.FAILURE_TITLE), 60,
                                   "the failure dialog")
        self.assertEqual(support.updater_lines(shell), [f"[updater] fallo al instalar: {description}"])
        self.assertEqual(self.home.versions(), ["1.0.2"])
        self.assertEqual(self.home.current(), "versions/1.0.2")
        self.assertEqual(os.listdir(self.home.env["TMPDIR"]), [])
        self.assertIsNone(self.home.record("probation"))
        support.press(shell, failure, "Return")
        harness.wait_for(lambda: not self.home.window_of("1.0.2", support.FAILURE_TITLE), 20,
                         "the failure dialog to close")
        self.assertIsNone(shell.proc.poll(), "the shell ended")
        self.assertTrue(self.home.main_window_of("1.0.2"))

    def archive_without(self, name):
        folder = per_user.stage_program_folder(os.path.join(self.home.work, "without-" + name), "1.0.3")
        os.remove(os.path.join(folder, name))
        return per_user.zip_folder(folder, os.path.join(self.home.work, f"without-{name}.zip"))

    def test_archive_without_the_shell_is_no_program_folder(self):
        self.refused(self.archive_without("zelmo-pos"), "binary for the current target not found in the archive")

    def test_archive_without_the_service(self):
        self.refused(self.archive_without("zelmo-sidecar"),
                     "the program folder has no runnable zelmo-sidecar at its top level")

    def test_archive_with_a_link_out_of_its_folder(self):
        package = self.home.archive("1.0.3", extra_files={"ui/escape": ("link", "../../../../../../etc/passwd")})
        self.refused(package, "invalid Zip archive: entry `ui/escape` is a symbolic link")

    def test_older_signed_archive_offered_as_a_newer_version(self):
        # The 1.0.2 archive with the signature the release helper made for it, published as
        # 1.0.9 under the 1.0.9 file name: the manifest is not signed, the trusted comment is.
        self.refused(self.home.archive("1.0.2"),
                     "The signature was made for version 1.0.2, not for the offered version 1.0.9",
                     version="1.0.9", package_path="/paquetes/zelmo-pos-1.0.9-linux-x86_64.zip",
                     trusted_comment="zelmo-pos 1.0.2 zelmo-pos-1.0.2-linux-x86_64.zip")
        self.assertEqual(self.server.paths_requested().count("/paquetes/zelmo-pos-1.0.9-linux-x86_64.zip"), 1)

    def test_download_that_keeps_being_cut_off(self):
        self.server.cut_short.add(PACKAGE_PATH)
        self.refused(self.home.archive("1.0.3"), "error decoding response body")
        self.assertGreaterEqual(len(self.server.ranges), 1)


if __name__ == "__main__":
    harness.main()
