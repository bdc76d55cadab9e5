"""The update question: a newer release is offered in the "Actualización disponible" dialog;
"Ahora no" (Escape) or closing the dialog downloads nothing and leaves the shell running;
with no newer release the shell says nothing at all."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import update_support as support  # noqa: E402


class UpdatePrompt(support.UpdateServerCase):
    def start_shell(self):
        self.shell = harness.Shell(self.install)
        return harness.wait_for(lambda: support.main_window(self.shell), 40, "the maximized main window")

    def test_declining_downloads_nothing_and_the_shell_goes_on(self):
        self.server.publish("v1.0.3", b"MZ not really an installer", work_dir=self.work)
        main = self.start_shell()
        question = harness.wait_for(lambda: support.dialog_window(self.shell, support.QUESTION_TITLE), 30,
                                    "the update question")
        self.assertEqual(self.server.paths_requested(), [support.MANIFEST_PATH])
        self.save_picture_of_the_question(main)

        support.press(question, "Escape")
        harness.wait_for(lambda: not harness.find_windows(support.QUESTION_TITLE, pid=self.shell.pid), 10,
                         "the question to close")
        time.sleep(2)
        self.assertEqual(self.server.paths_requested(), [support.MANIFEST_PATH], "a package was downloaded")
        self.assertEqual(support.updater_lines(self.shell), [])
        self.assertEqual(support.updater_folders(self.install), [])
        self.assertIsNone(self.shell.proc.poll(), "the shell ended")
        self.assertEqual(support.main_window(self.shell), main)

    def save_picture_of_the_question(self, main):
        """The whole screen once the main window shows the stand-in's demo page under the question."""
        demo_background = (0xf4, 0xf6, 0xf8)  # sidecar/ui/index.html
        shot = os.path.join(self.work, "main.png")
        harness.wait_for(lambda: harness.pixel(harness.Display.screenshot(None, shot, main), 20, 20) == demo_background,
                         20, "the demo page in the main window")
        screen = harness.Display.screenshot(None, os.path.join(self.work, "screen.png"))
        harness.save_artifact(screen, "update-question.png")

    def test_closing_the_question_is_a_no(self):
        self.server.publish("1.0.3", b"MZ not really an installer", work_dir=self.work)
        self.start_shell()
        question = harness.wait_for(lambda: support.dialog_window(self.shell, support.QUESTION_TITLE), 30,
                                    "the update question")
        support.press(question, "alt+F4")
        harness.wait_for(lambda: not harness.find_windows(support.QUESTION_TITLE, pid=self.shell.pid), 10,
                         "the question to close")
        time.sleep(2)
        self.assertEqual(self.server.paths_requested(), [support.MANIFEST_PATH], "a package was downloaded")
        self.assertEqual(support.updater_lines(self.shell), [])
        self.assertIsNone(self.shell.proc.poll(), "the shell ended")

    def test_no_newer_release_says_nothing(self):
        self.server.publish("1.0.2", b"MZ same version", work_dir=self.work)
        self.start_shell()
        harness.wait_for(lambda: support.MANIFEST_PATH in self.server.paths_requested(), 30, "the manifest request")
        time.sleep(3)
        self.assertEqual(harness.find_windows(support.QUESTION_TITLE, pid=self.shell.pid), [])
        self.assertEqual(support.updater_lines(self.shell), [])
        self.assertEqual(self.server.paths_requested(), [support.MANIFEST_PATH])
        self.assertIsNone(self.shell.proc.poll(), "the shell ended")


if __name__ == "__main__":
    harness.main()
