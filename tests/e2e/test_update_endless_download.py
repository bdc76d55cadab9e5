"""An update server that streams the package without end: the download fills its unnamed
file until the temporary folder's file system (a small tmpfs of the shell's own, in a
private mount namespace) is full, then fails with the system's message in the line and the
dialog; the file is gone with the failure and the shell keeps running."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import update_support as support  # noqa: E402

PACKAGE_PATH = "/paquetes/zelmo-pos-sin-fin.bin"


class EndlessDownload(support.UpdateServerCase):
    def test_body_without_end_fails_when_the_temporary_folder_is_full(self):
        real_shell = self.install.shell_path
        wrapper = os.path.join(self.install.root, "with-small-tmp")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec unshare --mount --propagation private -- sh -c "
                    "'mount -t tmpfs -o size=24m zelmo-small-tmp \"$TMPDIR\" && exec \"$0\" \"$@\"' "
                    f"'{real_shell}' \"$@\"\n")
        os.chmod(wrapper, 0o755)
        self.install.shell_path = wrapper
        self.server.publish("1.0.3", b"MZ", package_path=PACKAGE_PATH, work_dir=self.work)
        self.server.endless.add(PACKAGE_PATH)

        self.shell = harness.Shell(self.install)
        main = harness.wait_for(lambda: support.main_window(self.shell), 60, "the maximized main window")
        question = harness.wait_for(lambda: support.dialog_window(self.shell, support.QUESTION_TITLE), 40,
                                    "the update question")
        support.accept(question)
        failure = harness.wait_for(lambda: support.dialog_window(self.shell, support.FAILURE_TITLE, exclude=(main,)),
                                   90, "the failure dialog")
        self.assertEqual(support.updater_lines(self.shell), ["[updater] fallo al instalar: No space left on device"])
        # The shell's own view of its temporary folder: the tmpfs, empty again.
        private_tmp = f"/proc/{self.shell.pid}/root{self.install.env['TMPDIR']}"
        self.assertEqual(os.listdir(private_tmp), [])
        space = os.statvfs(private_tmp)
        self.assertGreater(space.f_bfree, space.f_blocks * 0.9, "the download's space was not given back")
        support.press(self.shell, failure, "Return")
        harness.wait_for(lambda: not support.dialog_window(self.shell, support.FAILURE_TITLE, exclude=(main,)), 20,
                         "the failure dialog to close")
        self.assertIsNone(self.shell.proc.poll(), "the shell ended")
        self.assertEqual(support.main_window(self.shell), main)


if __name__ == "__main__":
    harness.main()
