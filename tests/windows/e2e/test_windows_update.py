"""The update under Wine as a till lives it: version N installed by its real NSIS installer and
running (its main window up on its own zelmo-sidecar.exe), an HTTPS update server on
127.0.0.1:8443 offering N+1 as an NSIS installer signed with minisign (the build's
throw-away key, tests/windows/update), the Spanish question answered "Instalar ahora" with
the keyboard, the installer run in the shipped passive mode, and N+1 coming up with the
shell's arguments; and a package whose signature does not match, refused with N left running.

The server's certificate comes from the build's test CA, which each test adds to its private
prefix's root store (the current user's, in the registry): the shells trust no extra CA, as
a release trusts none. Wine 8's Schannel does not check the server's certificate at all (tried:
a certificate of a CA found in no store is accepted as well), so here the exchange is real TLS
through Schannel but the certificate check is not exercised; on Windows the root store entry
is what lets the check pass.

What the shell and the installer start is read from Wine's process trace
(WINEDEBUG=trace+process) in the shell's standard error, which the installer it starts, and
the shell that one starts, inherit: the command lines exactly as CreateProcess was given them.

Each test has its own copy of the tests' prefix with a Wine server of its own inside this
test's network namespace (see test_windows_shell.py), so the installed copy, its registry
entry and the fixed ports are this test's alone.
"""

import glob
import hashlib
import os
import re
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_windows_shell as shell_test  # noqa: E402
from harness import Display, TIME_SCALE, isolate, press, wait_for  # noqa: E402
import update_support  # noqa: E402  (tests/e2e, on the path test_windows_shell put there)

UPDATE_DIR = os.environ["ZELMO_UPDATE_TEST_DIR"]
OLD_VERSION = os.environ["ZELMO_UPDATE_OLD_VERSION"]
NEW_VERSION = os.environ["ZELMO_UPDATE_NEW_VERSION"]
# The Linux update tests' server and signing helpers, with this build's keys and certificates.
update_support.FIXTURES = os.path.join(UPDATE_DIR, "fixtures")
QUESTION_TITLE = update_support.QUESTION_TITLE
MAIN_TITLE = shell_test.MAIN_TITLE
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.zelmo.pos"
ROOT_STORE_KEY = r"HKCU\Software\Microsoft\SystemCertificates\Root\Certificates"
# What the till's shell was started with; the update hands it to the new version after /ARGS.
SHELL_ARGUMENTS = ("--caja=7", "Tienda Centro")
# The same, as the update's command lines carry them.
SHELL_COMMAND_TAIL = '--caja=7 "Tienda Centro"'
# The shipped passive update: progress only, start the shell when done, stop this installation's
# programs first; then the shell's arguments.
PASSIVE_UPDATE_SWITCHES = "/P /R /UPDATE /ARGS"
SERVICE_MARK = b"zelmo-e2e: the service file of the installed version"
PACKAGE_PATH = f"/paquetes/Zelmo%20POS-{NEW_VERSION}-setup.exe"


def installer(version):
    return os.path.join(UPDATE_DIR, f"zelmo-pos-{version}-update-test-setup.exe")


def staged_program(version, name):
    """A file of the program folder the installer of `version` was made from."""
    return os.path.join(UPDATE_DIR, f"zelmo-pos-update-test-{version}-installer-program", name)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def run_windows_program(prefix, *command, timeout=180):
    """Runs a Windows program to its end, its output through a file (Wine's own helper
    processes may keep a pipe open long after); its exit status and output."""
    output = os.path.join(prefix.root, f"output-{time.monotonic_ns()}.txt")
    with open(output, "wb") as f:
        try:
            status = subprocess.run(["wine", *command], env=prefix.env, stdin=subprocess.DEVNULL, stdout=f,
                                    stderr=subprocess.STDOUT, timeout=timeout * TIME_SCALE).returncode
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{command} still ran after {timeout * TIME_SCALE}s") from None
    return status, read_bytes(output).decode("utf-8", "replace")


def registry_value(prefix, key, name):
    """A value as `reg query` shows it, or None when the key or the value is not there."""
    status, said = run_windows_program(prefix, "reg", "query", key, "/v", name)
    found = re.search(rf"^\s*{re.escape(name)}\s+REG_\w+\s+(.*?)\s*$", said, re.M)
    return found.group(1) if status == 0 and found else None


def trust_test_ca(prefix):
    """Adds the build's test CA to the current user's root store in the prefix's registry:
    a certificate's entry is its serialized form (property 32, the encoded certificate) under
    its SHA-1 thumbprint."""
    with open(os.path.join(update_support.FIXTURES, "ca.pem"), encoding="ascii") as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    blob = struct.pack("<III", 32, 1, len(der)) + der
    thumbprint = hashlib.sha1(der).hexdigest().upper()
    key = f"{ROOT_STORE_KEY}\\{thumbprint}"
    status, said = run_windows_program(prefix, "reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", blob.hex(),
                                       "/f")
    if status != 0:
        raise AssertionError(f"reg add {key} ended with {status}: {said}")


class InstalledCopy(shell_test.Install):
    """The copy the NSIS installer put into the prefix (%LOCALAPPDATA%\\Programs\\Zelmo POS),
    and a stand-in web runtime folder for the shells started there."""

    def __init__(self, prefix):  # not the base's: that one lays out a copy of its own
        self.prefix = prefix
        self.root = tempfile.mkdtemp(prefix="zelmo-win-", dir=prefix.root)
        self.runtime = os.path.join(self.root, "web-runtime")
        os.makedirs(self.runtime)
        shutil.copy2(os.path.join(shell_test.TEST_BUILD_DIR, "web-runtime-standin", "WebView2Loader.dll"),
                     self.runtime)
        self.env = dict(prefix.env, WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=shell_test.windows_path(self.runtime))
        self.profile = os.path.join(prefix.path, "drive_c", "users", os.environ.get("USER") or "root")
        if not os.path.isdir(self.profile):
            self.profile = [p for p in glob.glob(os.path.join(prefix.path, "drive_c", "users", "*"))
                            if os.path.basename(p) != "Public"][0]
        self.bin_dir = os.path.join(self.profile, "AppData", "Local", "Programs", "Zelmo POS")
        temp = registry_value(prefix, r"HKCU\Environment", "TEMP")
        if not temp or not temp.upper().startswith("C:\\"):
            raise AssertionError(f"the prefix's TEMP is {temp!r}, not a folder on drive C:")
        self.temp_dir = os.path.join(prefix.path, "drive_c", *temp[3:].split("\\"))

    def programs(self, name):
        """PIDs of live processes of this prefix running `name` from the program folder,
        whether started from here (the Unix path) or by Windows (the C: path)."""
        tail = os.path.join("users", os.path.basename(self.profile), "AppData", "Local", "Programs", "Zelmo POS", name)
        marker = tail.replace("/", "\\").lower().encode()
        own_prefix = b"WINEPREFIX=" + self.prefix.path.encode() + b"\0"
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    command = f.read().lower().replace(b"/", b"\\")
                with open(f"/proc/{entry}/environ", "rb") as f:
                    environment = f.read() + b"\0"
                with open(f"/proc/{entry}/stat") as f:
                    state = f.read().rsplit(") ", 1)[-1].split()[0]
            except OSError:
                continue
            if marker in command and own_prefix in environment and state != "Z":
                found.append(int(entry))
        return found

    def update_leftovers(self):
        """What an update left in the user's temporary folder: its folders and installers."""
        return sorted(name for name in os.listdir(self.temp_dir) if name.startswith("Zelmo POS-"))


def started_command_lines(shell):
    """The command lines of the programs started by the shell and by what it started, in order,
    from Wine's process trace in its standard error (WINEDEBUG=trace+process)."""
    found = []
    for line in shell.output().splitlines():
        traced = re.search(r':trace:process:CreateProcessInternalW app .* cmdline L"(.*)"$', line)
        if traced:
            found.append(re.sub(r'\\(.)', r'\1', traced.group(1)))
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(") ", 1)[-1].split()[0] != "Z"
    except OSError:
        return False


class WindowsUpdateTest(unittest.TestCase):
    def setUp(self):
        self.prefix = shell_test.WinePrefix()
        self.addCleanup(self.prefix.close)
        trust_test_ca(self.prefix)
        self.server = update_support.UpdateServer()
        self.addCleanup(self.server.stop)
        self.work = tempfile.mkdtemp(dir=self.prefix.root, prefix="server-")

        # Version N, installed as a person would (silently here: its pages are no part of this).
        status, said = run_windows_program(self.prefix, installer(OLD_VERSION), "/S")
        self.assertEqual(status, 0, said)
        self.install = InstalledCopy(self.prefix)
        self.assertEqual(registry_value(self.prefix, UNINSTALL_KEY, "DisplayVersion"), OLD_VERSION)
        # The installed service file is marked, so a file that was not replaced shows.
        self.service_file = os.path.join(self.install.bin_dir, "zelmo-sidecar.exe")
        with open(self.service_file, "ab") as f:
            f.write(SERVICE_MARK)
        self.old_shell_file = read_bytes(os.path.join(self.install.bin_dir, "zelmo-pos.exe"))
        self.assertEqual(self.old_shell_file, read_bytes(staged_program(OLD_VERSION, "zelmo-pos.exe")))

    def start_version_n(self):
        """Starts the installed shell and waits for its main window on its own service."""
        # Wine's trace of every process start, inherited by what this shell starts.
        self.install.env["WINEDEBUG"] = "trace+process"
        shell = shell_test.Shell(self.install, *SHELL_ARGUMENTS)
        self.addCleanup(self.stop_everything)
        self.addCleanup(shell.kill)
        wait_for(lambda: shell_test.maximized_window(MAIN_TITLE), 180, "the maximized main window of version N")
        self.install.wait_event("navigated http://127.0.0.1:4317/ ok (host)", timeout=120)
        wait_for(lambda: len(self.install.programs("zelmo-sidecar.exe")) == 1, 60,
                 lambda: f"one service of the installation; {self.install.programs('zelmo-sidecar.exe')}")
        self.assertEqual(len(self.install.programs("zelmo-pos.exe")), 1)
        return shell

    def stop_everything(self):
        for name in ("zelmo-pos.exe", "zelmo-sidecar.exe"):
            for pid in self.install.programs(name):
                try:
                    os.kill(pid, 9)
                except ProcessLookupError:
                    pass

    def accept_the_offer(self, shell):
        """Answers the Spanish question over the main window with "Instalar ahora" (Return:
        the dialog's default button)."""
        question = wait_for(lambda: (shell_test.windows_titled(QUESTION_TITLE) or [None])[0], 180,
                            lambda: f"the update question; the shell said {shell.output()[-800:]!r}")
        self.assertIsNotNone(shell_test.maximized_window(MAIN_TITLE), "the question came without the main window")
        shell_test.keep_screenshot("windows-update-question.png")
        press(question, "Return")

    def test_update_offered_accepted_installed_and_started_again(self):
        self.server.publish(NEW_VERSION, read_bytes(installer(NEW_VERSION)), package_path=PACKAGE_PATH,
                            work_dir=self.work)
        shell = self.start_version_n()
        old_shells = self.install.programs("zelmo-pos.exe")
        old_services = self.install.programs("zelmo-sidecar.exe")
        served_before = self.install.events().count("navigated http://127.0.0.1:4317/ ok (host)")

        self.accept_the_offer(shell)
        # The shell starts the installer and ends; the installer stops what is left of N.
        self.assertEqual(shell.wait(), 0, shell.output())
        self.assertIn(PACKAGE_PATH, self.server.paths_requested())

        # N+1 comes up by itself: its main window again, on a service of its own.
        wait_for(lambda: self.install.events().count("navigated http://127.0.0.1:4317/ ok (host)") > served_before,
                 240, lambda: f"the new version's main page; the stand-in's events {self.install.events()[-10:]}")
        wait_for(lambda: shell_test.maximized_window(MAIN_TITLE), 120, "the maximized main window of version N+1")
        shell_test.keep_screenshot("windows-updated-main-window.png")
        new_shells = wait_for(lambda: self.install.programs("zelmo-pos.exe"), 60, "the new version's shell")
        new_services = wait_for(lambda: self.install.programs("zelmo-sidecar.exe"), 60, "the new version's service")
        self.assertEqual(len(new_shells), 1)
        self.assertEqual(len(new_services), 1)
        for pid in old_shells + old_services:
            self.assertFalse(alive(pid), f"process {pid} of version N still runs")
        self.assertFalse(set(new_shells + new_services) & set(old_shells + old_services))

        # Every file replaced, registered as N+1, and the shell's arguments handed on as they were.
        self.assertEqual(read_bytes(self.service_file), read_bytes(staged_program(NEW_VERSION, "zelmo-sidecar.exe")))
        self.assertEqual(read_bytes(os.path.join(self.install.bin_dir, "zelmo-pos.exe")),
                         read_bytes(staged_program(NEW_VERSION, "zelmo-pos.exe")))
        self.assertEqual(registry_value(self.prefix, UNINSTALL_KEY, "DisplayVersion"), NEW_VERSION)
        started = started_command_lines(shell)
        installers = [c for c in started if f"\\Zelmo POS-{NEW_VERSION}-updater-" in c]
        self.assertEqual(len(installers), 1, started)
        self.assertTrue(installers[0].endswith(f'.exe" {PASSIVE_UPDATE_SWITCHES} {SHELL_COMMAND_TAIL}'), installers[0])
        program = "C:\\" + os.path.relpath(self.install.bin_dir, os.path.join(self.prefix.path, "drive_c")).replace("/", "\\")
        self.assertIn(f'"{program}\\zelmo-pos.exe" {SHELL_COMMAND_TAIL}', started)

        # The new version is the till's shell now: closing it ends it and its service.
        press(shell_test.maximized_window(MAIN_TITLE), "alt+F4")
        wait_for(lambda: not self.install.programs("zelmo-pos.exe") and not self.install.programs("zelmo-sidecar.exe"),
                 120, "the new version's shell and service to end")

    def test_package_whose_signature_does_not_match_is_refused(self):
        genuine = read_bytes(installer(NEW_VERSION))
        tampered = bytearray(genuine)
        tampered[len(tampered) // 2] ^= 0xFF
        self.server.publish(NEW_VERSION, genuine, package_path=PACKAGE_PATH, work_dir=self.work,
                            served_package=bytes(tampered))
        shell = self.start_version_n()
        main = shell_test.maximized_window(MAIN_TITLE)
        services = self.install.programs("zelmo-sidecar.exe")

        self.accept_the_offer(shell)
        failure = wait_for(lambda: ([w for w in shell_test.windows_titled(update_support.FAILURE_TITLE) if w != main]
                                    or [None])[0], 180,
                           lambda: f"the failure dialog; the shell said {shell.output()[-800:]!r}")
        shell_test.keep_screenshot("windows-update-refused.png")
        self.assertIn("[updater] fallo al instalar: The signature verification failed", shell.output())
        self.assertIn(PACKAGE_PATH, self.server.paths_requested())

        # Nothing started, installed or left behind, and N keeps running on its service.
        self.assertEqual([c for c in started_command_lines(shell) if "-updater-" in c], [])
        self.assertEqual(self.install.update_leftovers(), [])
        self.assertEqual(registry_value(self.prefix, UNINSTALL_KEY, "DisplayVersion"), OLD_VERSION)
        self.assertTrue(read_bytes(self.service_file).endswith(SERVICE_MARK))
        self.assertEqual(read_bytes(os.path.join(self.install.bin_dir, "zelmo-pos.exe")), self.old_shell_file)
        press(failure, "Return")
        wait_for(lambda: failure not in shell_test.windows_titled(update_support.FAILURE_TITLE), 60,
                 "the failure dialog to close")
        self.assertIsNone(shell.proc.poll(), "the shell ended")
        self.assertEqual(self.install.programs("zelmo-sidecar.exe"), services)
        self.assertEqual(shell_test.maximized_window(MAIN_TITLE), main)

        press(main, "alt+F4")
        self.assertEqual(shell.wait(), 0)
        wait_for(lambda: not self.install.programs("zelmo-sidecar.exe"), 60, "the service to end")


if __name__ == "__main__":
    isolate()
    with Display(*shell_test.SCREEN):
        program = unittest.main(module="__main__", exit=False, verbosity=2)
    sys.exit(0 if program.result.wasSuccessful() else 1)
