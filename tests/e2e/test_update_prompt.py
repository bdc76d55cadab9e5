"""The update question: a newer release is offered in the "Actualización disponible" dialog;
"Ahora no" (Escape) or closing the dialog downloads nothing and leaves the shell running;
with no newer release the shell says nothing at all."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import update_support as support  # noqa: E402

# Ways to say no to the question, and the version the manifest offers ("v" is allowed).
DECLINES = [
    ("Escape", "v1.0.3"),   # "Ahora no"
    ("alt+F4", "1.0.3"),    # closing the dialog
]


class UpdatePrompt(support.UpdateServerCase):
    def start_shell(self):
        self.shell = harness.Shell(self.install)
        return harness.wait_for(lambda: support.main_window(self.shell), 60, "the maximized main window")

    def close_the_shell(self, main):
        """Closes the main window like a user: the shell was still there to be closed."""
        harness.press(main, "alt+F4")
        self.assertEqual(self.shell.wait(60), 0, self.shell.stderr())
        harness.wait_for(lambda: not support.services_running(self.install), 60, "the service to be stopped")

    def test_declining_downloads_nothing_and_the_shell_goes_on(self):
        for key, version in DECLINES:
            with self.subTest(key=key):
                self.server.forget_requests()
                self.server.publish(version, b"MZ not really an installer", work_dir=self.work)
                main = self.start_shell()
                question = harness.wait_for(lambda: support.dialog_window(self.shell, support.QUESTION_TITLE), 60,
                                            "the update question")
                self.assertEqual(self.server.paths_requested(), support.MANIFEST_REQUESTS)
                if key == DECLINES[0][0]:
                    self.save_picture_of_the_question(main)

                flow = support.update_flow_thread(self.shell)
                support.press(self.shell, question, key)
                harness.wait_for(lambda: not harness.find_windows(support.QUESTION_TITLE, pid=self.shell.pid), 60,
                                 "the question to close")
                support.wait_flow_done(self.shell, flow)
                self.assertEqual(self.server.paths_requested(), support.MANIFEST_REQUESTS, "a package was downloaded")
                self.assertEqual(support.updater_lines(self.shell), [])
                self.assertEqual(support.updater_folders(self.install), [])
                self.assertEqual(support.main_window(self.shell), main)
                self.close_the_shell(main)

    def save_picture_of_the_question(self, main):
        """The whole screen once the main window shows the stand-in's demo page under the question."""
        demo_background = (0xf4, 0xf6, 0xf8)  # sidecar/ui/index.html
        shot = os.path.join(self.work, "main.png")
        harness.wait_for(lambda: harness.pixel(harness.Display.screenshot(None, shot, main), 20, 20) == demo_background,
                         60, "the demo page in the main window")
        screen = harness.Display.screenshot(None, os.path.join(self.work, "screen.png"))
        harness.save_artifact(screen, "update-question.png")


    def test_no_newer_release_says_nothing(self):
        self.server.publish("1.0.2", b"MZ same version", work_dir=self.work)
        # The manifest's answer waits until the flow's thread is known, so its end can be seen.
        release = self.server.hold(support.MANIFEST_PATH)
        main = self.start_shell()
        harness.wait_for(lambda: support.MANIFEST_PATH in self.server.paths_requested(), 60, "the manifest request")
        flow = support.update_flow_thread(self.shell)
        release.set()

        support.wait_flow_done(self.shell, flow)
        self.assertEqual(harness.find_windows(support.QUESTION_TITLE, pid=self.shell.pid), [])
        self.assertEqual(support.updater_lines(self.shell), [])
        self.assertEqual(self.server.paths_requested(), support.MANIFEST_REQUESTS)
        self.close_the_shell(main)


if __name__ == "__main__":
    harness.main()
