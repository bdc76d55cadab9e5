"""Accepting an update: "Instalar ahora" (a click) on a ZIP package holding setup.exe starts
it with "/P /R /UPDATE /ARGS" and the shell's own arguments, and the shell ends with 0 without
stopping its service, which ends by itself when its input closes; an installer that can't be
started is reported and the shell comes back; a package changed after signing is refused with
"The signature verification failed" in the line and in the "Zelmo POS" dialog, and nothing
is written."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import update_support as support  # noqa: E402


class UpdateInstall(support.UpdateServerCase):
    def accept_update(self, args=()):
        self.shell = harness.Shell(self.install, args=args)
        main = harness.wait_for(lambda: support.main_window(self.shell), 60, "the maximized main window")
        question = harness.wait_for(lambda: support.dialog_window(self.shell, support.QUESTION_TITLE), 60,
                                    "the update question")
        self.flow = support.update_flow_thread(self.shell)
        support.accept(question)
        return main

    def test_accepted_zip_package_starts_its_installer_and_the_shell_ends_with_zero(self):
        record = os.path.join(self.install.root, "installer-argv.txt")
        package = support.zip_package({"setup.exe": (support.recording_installer(record), 0o644),
                                       "readme.txt": (b"Zelmo POS 1.0.3\n", 0o644)}, self.work)
        self.server.publish("1.0.3", package, package_path="/paquetes/Zelmo%20POS-1.0.3.zip", work_dir=self.work)

        self.accept_update(args=("--mode=demo", "C:\\My Files\\"))
        self.assertEqual(self.shell.wait(60), 0)
        harness.wait_for(lambda: os.path.exists(record), 60, "the installer to record its arguments")
        with open(record, encoding="utf-8") as f:
            self.assertEqual(f.read().split("\n")[:-1],
                             ["/P", "/R", "/UPDATE", "/ARGS", "--mode=demo", "C:\\My Files\\"])

        self.assertIn("/paquetes/Zelmo%20POS-1.0.3.zip", self.server.paths_requested())
        folders = support.updater_folders(self.install)
        self.assertEqual(len(folders), 1)
        self.assertRegex(folders[0], r"^Zelmo POS-1\.0\.3-updater-[A-Za-z0-9]{6}$")
        self.assertEqual(sorted(os.listdir(os.path.join(self.install.env["TMPDIR"], folders[0]))),
                         ["readme.txt", "setup.exe"])
        # No exit event on this road, so the shell does not stop the service: it ends by itself
        # once the shell is gone and its standard input closes.
        harness.wait_for(lambda: not support.services_running(self.install), 30, "the service to end with the shell")
        self.assertEqual(support.updater_lines(self.shell), [])

    def test_installer_that_cannot_be_started_is_reported_and_the_shell_comes_back(self):
        # A setup.exe that is no program at all: the system refuses to start it.
        package = support.zip_package({"setup.exe": (b"not a program, not a script\n", 0o644)}, self.work)
        self.server.publish("1.0.3", package, work_dir=self.work)
        self.accept_update()
        self.assertEqual(self.shell.wait(60), 0)
        self.assertEqual(support.updater_lines(self.shell), ["[updater] fallo al instalar: Exec format error"])
        again = harness.wait_for(lambda: [p for p in harness.processes_running(self.install.shell_path)
                                          if p != self.shell.pid], 60, "the shell to start again")
        self.addCleanup(lambda: [os.kill(pid, 9) for pid in harness.processes_running(self.install.shell_path)])
        harness.wait_for(lambda: harness.find_windows(support.QUESTION_TITLE, pid=again[0]), 90,
                         "the restarted shell's update question")
        # The old service was stopped before the new shell started its own on the same port.
        self.assertEqual(len(support.services_running(self.install)), 1)

    def test_tampered_package_is_refused_and_nothing_is_written(self):
        package = b"MZ" + bytes(range(256)) * 64
        tampered = package[:-1] + bytes([package[-1] ^ 1])
        self.server.publish("1.0.3", package, work_dir=self.work, served_package=tampered)

        main = self.accept_update()
        failure = harness.wait_for(lambda: support.dialog_window(self.shell, support.FAILURE_TITLE, exclude=(main,)),
                                   30, "the failure dialog")
        self.assertEqual(support.updater_lines(self.shell),
                         ["[updater] fallo al instalar: The signature verification failed"])
        self.assertEqual(support.updater_folders(self.install), [])
        self.assertEqual(os.listdir(self.install.env["TMPDIR"]), [])

        support.press(self.shell, failure, "Return")
        harness.wait_for(lambda: not support.dialog_window(self.shell, support.FAILURE_TITLE, exclude=(main,)), 60,
                         "the failure dialog to close")
        support.wait_flow_done(self.shell, self.flow)
        self.assertEqual(support.main_window(self.shell), main)
        self.assertEqual(os.listdir(self.install.env["TMPDIR"]), [])
        # The user can still close it: it kept running.
        harness.press(main, "alt+F4")
        self.assertEqual(self.shell.wait(60), 0, self.shell.stderr())


if __name__ == "__main__":
    harness.main()
