"""The shell in hostile surroundings: standard error on a pipe nobody reads any more,
standard output on a full pipe under a service that never stops talking, descriptors 0-2
closed, and a data folder on a full or read-only file system. Each case runs the real binary
and ends it the way a person (or the session) would."""

import fcntl
import os
import signal
import socket
import subprocess
import sys
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import startup_support  # noqa: E402
import update_support  # noqa: E402

SETUP_FAILURE_EXIT = 1  # what a failed setup step ends with


def port_4317_free():
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", 4317)) != 0


def start(install, stdout, stderr, command=None):
    """Starts the installed shell (or `command`) with the given standard streams."""
    return subprocess.Popen(command or [install.shell_path], env=install.env, cwd=install.root,
                            stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, start_new_session=True)


class HostileCase(unittest.TestCase):
    service = "chatty_service.py"
    shell_binary = "zelmo-pos"

    def setUp(self):
        self.install = harness.Install(service=self.service, shell_binary=self.shell_binary)
        self.proc = None
        self.held = []  # pipe ends the test keeps open on purpose

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(10)
        for pid in harness.processes_running(self.install.service_path):
            os.kill(pid, signal.SIGKILL)
        for fd in self.held:
            os.close(fd)
        self.install.cleanup()

    def main_window(self):
        return harness.wait_for(lambda: startup_support.main_window(self), 60, "the maximized main window")

    @property
    def pid(self):  # startup_support looks windows up by the shell's pid
        return self.proc.pid

    def assert_ends_cleanly(self, timeout=20):
        """The shell ends with 0 within `timeout` and leaves no service on the port."""
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail(f"the shell was still running {timeout} s after being asked to close")
        self.assertEqual(code, 0)
        harness.wait_for(lambda: not harness.processes_running(self.install.service_path), 15,
                         "the service to be stopped")
        self.assertTrue(port_4317_free(), "something still listens on port 4317")


class StandardErrorWithoutReader(HostileCase):
    service = "stand-in"
    shell_binary = update_support.SHELL_BINARY

    def test_lines_on_standard_error_do_not_end_the_shell(self):
        # The updater's failure line is the first thing the shell writes to standard error,
        # and the failure dialog it shows right after proves the shell lived through it.
        # (GIO also ignores SIGPIPE once its socket class loads; this holds whatever the
        # libraries do.)
        # A shell the Windows installer put in place: it asks the server wherever it runs.
        update_support.record_installer_kind(self.install.shell_path, "nsis")
        server = update_support.UpdateServer()
        self.addCleanup(server.stop)
        work = os.path.join(self.install.root, "server")
        os.makedirs(work)
        server.publish("1.0.3", b"MZ signed", work_dir=work, served_package=b"MZ tampered")
        read_end, write_end = os.pipe()
        os.close(read_end)
        self.proc = start(self.install, subprocess.DEVNULL, write_end)
        os.close(write_end)

        main = self.main_window()
        question = harness.wait_for(lambda: update_support.dialog_window(self, update_support.QUESTION_TITLE), 30,
                                    "the update question")
        update_support.accept(question)
        failure = harness.wait_for(
            lambda: update_support.dialog_window(self, update_support.FAILURE_TITLE, exclude=(main,)), 60,
            "the failure dialog")
        self.assertIsNone(self.proc.poll(), "the shell ended")
        harness.click_dialog_button(failure, "only")  # its standard error is closed: a click
        harness.wait_for(lambda: not update_support.dialog_window(self, update_support.FAILURE_TITLE, exclude=(main,)),
                         15, "the failure dialog to close")
        startup_support.close_like_a_user(main)
        self.assert_ends_cleanly()

    def test_a_line_before_any_window_does_not_end_the_shell(self):
        # `--install` with an option it does not know writes its usage line and ends with 2,
        # before the window libraries are set up (and before GIO ignores SIGPIPE itself).
        read_end, write_end = os.pipe()
        os.close(read_end)
        self.proc = start(self.install, subprocess.DEVNULL, write_end,
                          [self.install.shell_path, "--install", "--no-such-option"])
        os.close(write_end)
        try:
            code = self.proc.wait(30 * harness.TIME_SCALE)
        except subprocess.TimeoutExpired:
            self.fail("`--install` with an unknown option was still running after 30 s")
        self.assertEqual(code, 2, "ended by a signal" if code < 0 else "")


class StandardOutputNobodyReads(HostileCase):
    def fill_the_pipe(self):
        """Starts the shell with standard output on a pipe the test holds and never reads,
        and returns the main window once the pipe is full (the relay is blocked writing)."""
        read_end, write_end = os.pipe()
        self.held.append(read_end)
        capacity = fcntl.fcntl(read_end, 1032)  # F_GETPIPE_SZ
        self.proc = start(self.install, write_end, subprocess.DEVNULL)
        os.close(write_end)
        window = self.main_window()

        def queued_bytes():
            count = bytearray(4)
            fcntl.ioctl(read_end, termios.FIONREAD, count)
            return int.from_bytes(count, sys.byteorder)

        def writer_blocked():
            # A thread of the shell asleep in the kernel's pipe write: standard output is the
            # only pipe it writes to.
            tasks = f"/proc/{self.proc.pid}/task"
            for task in os.listdir(tasks) if os.path.isdir(tasks) else []:
                try:
                    with open(f"{tasks}/{task}/wchan") as f:
                        if "pipe_write" in f.read():
                            return True
                except OSError:
                    pass
            return False

        def full():
            code = self.proc.poll()
            if code is not None:
                self.fail(f"the shell ended with {code} while its standard output filled up "
                          f"({queued_bytes()} of {capacity} bytes queued)")
            # The pipe's pages are not always packed to the byte (it depends on the sizes of
            # the writes), so "full" is the writer waiting for room with most of it taken.
            return queued_bytes() >= capacity // 2 and writer_blocked()
        harness.wait_for(full, 60, lambda: f"standard output to fill up ({queued_bytes()} of {capacity} bytes queued, "
                                           f"writer blocked: {writer_blocked()}, "
                                           f"service running: {bool(harness.processes_running(self.install.service_path))})")
        return window

    def test_closing_the_window_ends_the_shell(self):
        startup_support.close_like_a_user(self.fill_the_pipe())
        self.assert_ends_cleanly()

    def test_a_termination_signal_ends_the_shell(self):
        self.fill_the_pipe()
        os.kill(self.proc.pid, signal.SIGTERM)
        self.assert_ends_cleanly()


class ClosedStandardStreams(HostileCase):
    def test_the_service_output_goes_nowhere_and_the_shell_keeps_working(self):
        command = ["sh", "-c", 'exec "$0" <&- >&- 2>&-', self.install.shell_path]
        self.proc = start(self.install, None, None, command)
        window = self.main_window()
        for fd in (0, 1, 2):
            self.assertEqual(os.readlink(f"/proc/{self.proc.pid}/fd/{fd}"), "/dev/null", f"descriptor {fd}")

        # Thousands of the service's lines later the display connection is intact: the
        # window still answers the window manager, and closes the ordinary way.
        count_file = os.path.join(self.install.bin_dir, "chatty_lines.txt")

        def printed():
            try:
                with open(count_file) as f:
                    return int(f.read() or 0)
            except FileNotFoundError:
                return 0
        start_count = printed()
        harness.wait_for(lambda: printed() > start_count + 5000, 60, "the service to print 5000 more lines")
        self.assertIsNone(self.proc.poll(), "the shell ended")
        self.assertIn(window, startup_support.shell_windows(self))
        startup_support.close_like_a_user(window)
        self.assert_ends_cleanly()


class DataFolderThatCantBeWritten(HostileCase):
    # Run inside a private mount namespace: a small file system mounted on the data home,
    # prepared by `prepare`, then the shell; afterwards what the data home holds is listed.
    SCRIPT = r'''
set -u
mount -t tmpfs -o size=256k,mode=0755 zelmo-test "$XDG_DATA_HOME" || exit 97
eval "$PREPARE"
"$SHELL_PATH" </dev/null >"$ROOT/stdout.txt" 2>"$ROOT/stderr.txt"
code=$?
find "$XDG_DATA_HOME" -mindepth 1 -printf '%P %y %s\n' | sort >"$ROOT/listing.txt"
exit $code
'''
    PREPARATIONS = {
        "full": 'cat /dev/zero >"$XDG_DATA_HOME/filler" 2>/dev/null; true',
        "read-only, data folder present":
            'mkdir -p "$XDG_DATA_HOME/com.zelmo.pos/uploads" && mount -o remount,ro "$XDG_DATA_HOME"',
        "read-only, empty": 'mount -o remount,ro "$XDG_DATA_HOME"',
    }
    EXPECTED_ERROR = {  # what the one line on standard error names, and the system's reason
        "full": ("secrets.json can't be written", "No space left on device"),
        "read-only, data folder present": ("secrets.json can't be written", "Read-only file system"),
        "read-only, empty": ("com.zelmo.pos", "Read-only file system"),
    }

    def test_a_clear_error_and_no_half_written_secrets(self):
        os.makedirs(self.install.env["XDG_DATA_HOME"])
        for name, prepare in self.PREPARATIONS.items():
            with self.subTest(name):
                env = dict(self.install.env, PREPARE=prepare, SHELL_PATH=self.install.shell_path,
                           ROOT=self.install.root)
                self.proc = subprocess.Popen(
                    ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", self.SCRIPT],
                    env=env, cwd=self.install.root, stdin=subprocess.DEVNULL, start_new_session=True)
                code = self.proc.wait(60)
                with open(os.path.join(self.install.root, "stderr.txt"), encoding="utf-8", errors="replace") as f:
                    stderr = f.read()
                with open(os.path.join(self.install.root, "listing.txt")) as f:
                    listing = f.read().splitlines()
                self.assertEqual(code, SETUP_FAILURE_EXIT, stderr)
                for part in self.EXPECTED_ERROR[name]:
                    self.assertIn(part, stderr)
                self.assertEqual(len(stderr.strip().splitlines()), 1, stderr)
                # Nothing but folders (and the filler): no secrets file, whole or torn, and no
                # temporary file left over from writing one.
                files = [line for line in listing if line.split()[1] != "d" and not line.startswith("filler ")]
                self.assertEqual(files, [], listing)
                self.assertEqual(harness.processes_running(self.install.service_path), [])
                self.assertFalse(os.path.exists(os.path.join(self.install.bin_dir, "chatty_service.pid")))
                self.assertEqual(harness.find_windows(startup_support.FATAL_TITLE), [])


if __name__ == "__main__":
    harness.main()
