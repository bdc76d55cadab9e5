"""The framework itself, through a small application on it (framework_probe): windows by
label from another thread, blocking dialogs, exit codes, the failing setup step, restart."""

import os
import unittest

import harness


class ProbeRun:
    def __init__(self, test, *args):
        self.install = harness.Install(shell_binary="framework_probe")
        test.addCleanup(self.install.cleanup)
        self.shell = harness.Shell(self.install, args=args)
        test.addCleanup(self.shell.kill)

    def lines(self):
        return self.shell.stdout().splitlines()

    def wait_line(self, line, timeout=60):
        return harness.wait_for(lambda: line in self.lines(), timeout, lambda: f"the line {line!r}; got {self.lines()}")


class FrameworkApp(unittest.TestCase):
    def test_failing_setup_step_ends_the_process_without_a_dialog(self):
        run = ProbeRun(self, "setup-fails")
        self.assertEqual(harness.wait_exit_without_dialog(run.shell, 30), 1, run.shell.stderr())
        self.assertIn("probe setup failed on purpose", run.shell.stderr())
        self.assertEqual(run.lines(), ["setup sees splash yes"])

    def test_windows_are_created_and_closed_by_label_in_request_order(self):
        run = ProbeRun(self, "windows")
        expected = [
            "create second ok",
            "create second again error: a window with the label `second` already exists",
            "create splash error: a window with the label `splash` already exists",
            "has second yes",
            "close nothing error: no window with the label `nothing` exists",
            "create third ok",
            "close third ok",
            "has third no",
            "close splash ok",
            "has splash no",
        ]
        run.wait_line("has splash no")
        self.assertEqual(run.lines()[1:11], expected)
        second = harness.wait_window("Probe second", pid=run.shell.pid)
        harness.wait_for(lambda: not harness.find_windows("Zelmo POS"), 60, "the splash to close")
        run.wait_line("event closed splash")
        self.assertEqual(harness.find_windows("Probe third"), [])
        self.assertEqual(harness.geometry(second)[2:], (640, 400))
        self.assertIn("Icon (32 x 32)", harness.window_property(second, "_NET_WM_ICON"))

        harness.wait_for(lambda: harness.active_window() == second, 60, "focus on the second window")
        harness.press(second, "alt+F4")
        self.assertEqual(run.shell.wait(60), 0)
        # The splash closed after "second" existed, so the loop went on: it ends only once the
        # user has closed "second".
        self.assertEqual([line for line in run.lines() if line.startswith("event")],
                         ["event closed splash", "event closed second", "event exit-requested 0", "event exit 0"])

    def test_dialogs_block_the_caller_and_return_the_answer(self):
        run = ProbeRun(self, "dialogs")
        title = "Actualización disponible"
        # A question has no default: its accept button is clicked; Escape rejects it.
        for way, answer in (("click", "accepted"), ("Escape", "rejected")):
            dialog = harness.wait_window(title, pid=run.shell.pid)
            harness.wait_for(lambda: harness.active_window() == dialog, 60, "the dialog to have focus")
            self.assertIn("_NET_WM_STATE_ABOVE", harness.window_property(dialog, "_NET_WM_STATE"))
            before = len([line for line in run.lines() if line.startswith("answer")])
            self.assertEqual(before, 0 if way == "click" else 1, "the caller waits for the answer")
            if way == "click":
                harness.click_dialog_button(dialog, "right")
            else:
                harness.press_in_dialog(run.shell, dialog, way)
            run.wait_line(f"answer {answer}")
            harness.wait_for(lambda: dialog not in harness.find_windows(title), 60, "the dialog to close")
        fatal = harness.wait_window("Zelmo POS no pudo iniciar", pid=run.shell.pid)
        harness.wait_for(lambda: harness.active_window() == fatal, 60, "the fatal dialog to have focus")
        harness.press_in_dialog(run.shell, fatal, "Return")
        self.assertEqual(run.shell.wait(60), 3)
        lines = run.lines()
        self.assertEqual([line for line in lines if line.startswith("answer")],
                         ["answer accepted", "answer rejected", "answer accepted"])
        # The worker's own "exit request ok" line races the process's end, which the request
        # itself brings about; a refused request would have been written before the exit.
        self.assertFalse([line for line in lines if line.startswith("exit request error")], lines)
        self.assertEqual([line for line in lines if line.startswith("event")],
                         ["event exit-requested 3", "event exit 3"])

    def test_a_dialog_asked_for_after_the_loop_ended_never_answers(self):
        run = ProbeRun(self, "dialog-after-end")
        self.assertEqual(run.shell.wait(60), 0, run.shell.stderr())
        lines = run.lines()
        self.assertIn("event exit 0", lines)
        self.assertFalse([line for line in lines if line.startswith("answer")], lines)

    def test_restart_starts_the_executable_again_with_the_same_arguments(self):
        run = ProbeRun(self, "restart", "MARKER", "two words")
        marker = os.path.join(run.install.root, "MARKER")
        self.assertEqual(run.shell.wait(60), 0)
        self.assertIn("event exit 0", run.lines())
        restarted = marker + ".restarted"
        harness.wait_for(lambda: os.path.exists(restarted) and os.path.getsize(restarted) > 0, 60,
                         "the second instance")
        with open(restarted) as f:
            self.assertEqual(f.read(), "arguments [restart] [MARKER] [two words]\n")
        harness.wait_for(lambda: not harness.processes_running(run.install.shell_path), 60,
                         "the second instance to end")


if __name__ == "__main__":
    harness.main()
