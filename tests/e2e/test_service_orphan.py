"""A shell killed outright (kill -9, a crash, the OOM killer) must not leave a service that
breaks the next start: the next shell comes up on a fresh service of its own and the old one
is gone, whether the service is the process the shell started or a child of it. Another
program answering on the port is reported as such, never taken for the service. A service
whose own child keeps its output open is still seen to end."""

import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import startup_support as support  # noqa: E402

PID_FILE = "startup_service.pid"


def read_pid(path):
    with open(path) as f:
        return int(f.read().strip())


class KilledShell(unittest.TestCase):
    def setUp(self):
        self.install = self.shell = None
        self.leftovers = []

    def tearDown(self):
        if self.shell:
            self.shell.kill()
        for pid in self.leftovers:
            support.kill_if_alive(pid)
        if self.install:
            for pid in harness.service_processes(self.install):
                support.kill_if_alive(pid)
            self.install.cleanup()
        self.install = self.shell = None
        self.leftovers = []

    def start_to_main_window(self):
        self.shell = harness.Shell(self.install)
        return harness.wait_for(lambda: support.main_window(self.shell), 60, "the main window")

    def kill_the_shell_then_start_again(self, service):
        self.install = harness.Install(service=service)
        if service == "wrapped_service.sh":
            shutil.copy2(os.path.join(harness.FAKES_DIR, "startup_ready_service.py"), self.install.bin_dir)
        pid_file = os.path.join(self.install.bin_dir, PID_FILE)
        self.start_to_main_window()
        first = support.service_pid(self.install)
        self.leftovers.append(first)

        # Only the shell, as the OOM killer or "End task" would end it.
        os.kill(self.shell.pid, signal.SIGKILL)
        self.shell.proc.wait(10)
        os.remove(pid_file)

        window = self.start_to_main_window()
        second = support.service_pid(self.install)
        self.leftovers.append(second)
        self.assertNotEqual(second, first)
        support.wait_gone(first, timeout=30)
        self.assertTrue(harness.alive(second))
        self.assertIsNone(self.shell.proc.poll())
        # The main window is served by the new service: the first never listened twice.
        listening = [e for e in support.events(self.install) if e["event"] == "listening"]
        self.assertEqual(len(listening), 2, listening)

        # And a normal close still stops it and leaves nothing behind.
        support.close_like_a_user(window)
        self.assertEqual(self.shell.wait(60), 0, self.shell.stderr())
        support.wait_gone(second)

    def test_the_next_start_comes_up_on_a_fresh_service_of_its_own(self):
        # The service the shell started, and a server the service started in turn.
        for service in ("startup_ready_service.py", "wrapped_service.sh"):
            with self.subTest(service=service):
                try:
                    self.kill_the_shell_then_start_again(service)
                finally:
                    self.tearDown()


class PortTakenByAnotherProgram(unittest.TestCase):
    def setUp(self):
        self.install = self.shell = self.foreign = None

    def tearDown(self):
        if self.shell:
            self.shell.kill()
        if self.foreign:
            self.foreign.kill()
            self.foreign.wait(10)
            self.foreign.stdout.close()
        if self.install:
            for pid in harness.service_processes(self.install):
                support.kill_if_alive(pid)
            self.install.cleanup()

    def test_an_answer_naming_the_service_from_another_program_gives_the_fatal_dialog(self):
        self.foreign = subprocess.Popen([sys.executable, os.path.join(harness.FAKES_DIR, "foreign_health_server.py")],
                                        stdout=subprocess.PIPE, text=True)
        self.assertEqual(self.foreign.stdout.readline().strip(), "listening")
        self.install = harness.Install(service="startup_ready_service.py")
        started = time.monotonic()
        self.shell = harness.Shell(self.install)
        dialog = harness.wait_window(support.FATAL_TITLE, timeout=90, pid=self.shell.pid)
        # Told at once, not after the 30 s a silent port gets.
        self.assertLess(time.monotonic() - started, 29)
        self.assertIsNone(support.main_window(self.shell))
        line = f"[sidecar] El puerto 127.0.0.1:4317 est\u00e1 ocupado por otro programa (pid {self.foreign.pid})."
        self.assertIn(line, self.shell.stderr())
        support.press_return(self.shell, dialog)
        self.assertEqual(self.shell.wait(60), 1)
        self.assertIsNone(self.foreign.poll(), "the other program was ended")


class ServiceChildKeepsOutputOpen(unittest.TestCase):
    def setUp(self):
        self.install = self.shell = None
        self.child = None

    def tearDown(self):
        if self.shell:
            self.shell.kill()
        support.kill_if_alive(self.child)
        if self.install:
            self.install.cleanup()

    def test_the_end_of_the_service_is_reported_within_the_bound(self):
        self.install = harness.Install(service="service_child_keeps_output.py")
        started = time.monotonic()
        self.shell = harness.Shell(self.install)
        child_file = os.path.join(self.install.bin_dir, "kept_output_child.pid")

        def child_pid():
            if not os.path.exists(child_file):
                return None
            with open(child_file) as f:
                return f.read().strip()
        self.child = int(harness.wait_for(child_pid, 60, "the service's child to start"))
        dialog = harness.wait_window(support.FATAL_TITLE, timeout=90, pid=self.shell.pid)
        # The end was seen (the 2 s bound, not the 30 s wait for an answer).
        self.assertLess(time.monotonic() - started, 29)
        self.assertIn("[sidecar] termin\u00f3 con c\u00f3digo Some(3)", self.shell.stderr())
        self.assertIn("con la salida abierta y termina", self.shell.stdout())
        # What the service left holding its output went with it.
        support.wait_gone(self.child, timeout=30)
        support.press_return(self.shell, dialog)
        self.assertEqual(self.shell.wait(60), 1)


class StandInService(unittest.TestCase):
    """zelmo-sidecar follows the contract: it runs until it is stopped, its standard input
    closed or not; ending with that input is an option a person running it by hand asks for."""

    def setUp(self):
        self.service = None

    def tearDown(self):
        if self.service:
            if self.service.poll() is None:
                self.service.kill()
            self.service.wait(10)
            self.service.stdout.close()

    def start(self, extra_env):
        env = dict(os.environ, ZELMO_STATIC_DIR=os.path.join(harness.BUILD_DIR, "ui"), **extra_env)
        self.service = subprocess.Popen([os.path.join(harness.BUILD_DIR, "zelmo-sidecar")], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        harness.wait_for(lambda: "listening on" in self.service.stdout.readline(), 60, "the stand-in to listen")
        self.service.stdin.close()

    def health(self):
        with urllib.request.urlopen("http://127.0.0.1:4317/api/v1/health", timeout=10 * harness.TIME_SCALE) as answer:
            return answer.read().decode()

    def test_runs_on_after_its_standard_input_closes(self):
        self.start({})
        # A stand-in that ended with its input would stop answering within these round trips.
        for _ in range(3):
            self.assertIn("zelmo-sidecar", self.health())
        self.assertIsNone(self.service.poll())

    def test_ends_with_its_standard_input_when_asked_to(self):
        self.start({"ZELMO_SIDECAR_STOP_ON_INPUT_END": "1"})
        self.service.wait(30 * harness.TIME_SCALE)
        self.assertIn("standard input closed; stopping", self.service.stdout.read())


if __name__ == "__main__":
    harness.main()
