"""The Windows shell end to end under Wine: the real zelmo-pos.exe and zelmo-sidecar.exe, the
stand-in web runtime found through WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, on a private Xvfb
display with openbox, in a network namespace of its own.

Wine's server holds every program's sockets, so the test starts a server of its own for a
private copy of the tests' prefix inside its namespace: the service's port is this test's.
The stand-in runtime writes what the shell asks of it to `events.log` in its folder and
takes page events (a message, a permission request, a new window, a process failure) from
a `commands` file there.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.environ["ZELMO_SOURCE_DIR"], "tests", "e2e"))
from harness import (Display, TIME_SCALE, active_window, geometry, isolate, press, run_x_tool,  # noqa: E402
                     search_windows, wait_for, wait_property, xdotool)
import x_screen  # noqa: E402

BUILD_DIR = os.environ["ZELMO_BUILD_DIR"]
TEST_BUILD_DIR = os.path.join(BUILD_DIR, "tests", "windows")
SCREEN = (1600, 1000)
FAILURE_TITLE = "Zelmo POS no pudo iniciar"
MAIN_TITLE = "Zelmo POS"
SPLASH_SIZE = (460, 280)
POLICY_KEY = r"HKLM\SOFTWARE\Policies\Zelmo\Zelmo POS"
REFUSED_CLOSE = "[quiosco] cierre de la ventana rechazado"
# The UI thread's execution state (SetThreadExecutionState) as the stand-in reads it.
SCREEN_KEPT_ON = "screen-state 0x80000003"  # ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED
SCREEN_LET_GO = "screen-state 0x80000000"   # ES_CONTINUOUS alone: nothing required any more


def windows_path(path):
    """The path as Wine's Z: drive names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WinePrefix:
    """A private copy of the tests' prefix with a server of its own in this namespace."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="zelmo-wine-e2e-")
        self.path = os.path.join(self.root, "prefix")
        source = self.template() or os.environ["WINEPREFIX"]
        subprocess.run(["cp", "-a", source, self.path], check=True)
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d")
        subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)

    @staticmethod
    def template():
        """The finished prefix wine-prefix.sh keeps outside the build tree: copying it, rather
        than the tests' live prefix, copies no file its server is writing."""
        identity = subprocess.run("{ wine --version; id -un; } | sha256sum", shell=True, capture_output=True,
                                  text=True, check=True).stdout[:16]
        cache = os.environ.get("ZELMO_WINE_TEMPLATE_CACHE", "/var/cache/zelmo-pos/wine-prefix")
        folder = os.path.join(cache, identity)
        return folder if os.path.isfile(os.path.join(folder, ".zelmo-ready")) else None

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.root, ignore_errors=True)


class Install:
    """zelmo-pos.exe and a service in a throw-away folder, and a stand-in runtime folder."""

    def __init__(self, prefix, service="stand-in"):
        self.root = tempfile.mkdtemp(prefix="zelmo-win-", dir=prefix.root)
        self.bin_dir = os.path.join(self.root, "Zelmo POS")
        os.makedirs(os.path.join(self.bin_dir, "drizzle"))
        shutil.copy2(os.path.join(BUILD_DIR, "zelmo-pos.exe"), self.bin_dir)
        if service == "stand-in":
            shutil.copy2(os.path.join(BUILD_DIR, "zelmo-sidecar.exe"), self.bin_dir)
            shutil.copytree(os.path.join(BUILD_DIR, "ui"), os.path.join(self.bin_dir, "ui"))
        else:
            os.makedirs(os.path.join(self.bin_dir, "ui"))
            shutil.copy2(os.path.join(TEST_BUILD_DIR, "service_child.exe"),
                         os.path.join(self.bin_dir, "zelmo-sidecar.exe"))
        self.runtime = os.path.join(self.root, "web-runtime")
        os.makedirs(self.runtime)
        shutil.copy2(os.path.join(TEST_BUILD_DIR, "web-runtime-standin", "WebView2Loader.dll"), self.runtime)
        self.env = dict(prefix.env, WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=windows_path(self.runtime))
        if service != "stand-in":
            self.env["ZELMO_TEST_CHILD"] = service

    def events(self):
        try:
            with open(os.path.join(self.runtime, "events.log"), encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_event(self, line, timeout=60):
        wait_for(lambda: line in self.events(), timeout,
                 lambda: f"{line!r} among the stand-in's events {self.events()[-15:]}")

    def send(self, *commands):
        """Hands commands to the stand-in: written whole, then renamed into place."""
        staging = os.path.join(self.runtime, "commands.new")
        target = os.path.join(self.runtime, "commands")
        wait_for(lambda: not os.path.exists(target), 60, "the stand-in to take the earlier commands")
        with open(staging, "w", encoding="utf-8") as f:
            f.write("".join(c + "\n" for c in commands))
        os.rename(staging, target)

    def programs(self, name):
        """PIDs of live Wine processes running `name` from this installation."""
        # Started from here its command line names the Unix path, started by Windows the Z: one.
        marker = os.path.join(self.bin_dir, name).replace("/", "\\").lower().encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    command = f.read().lower()
                with open(f"/proc/{entry}/stat") as f:
                    state = f.read().rsplit(") ", 1)[-1].split()[0]
            except OSError:
                continue
            if marker in command.replace(b"/", b"\\") and state != "Z":
                found.append(int(entry))
        return found


class Shell:
    def __init__(self, install, *args):
        self.install = install
        self.stderr_path = os.path.join(install.root, f"stderr-{time.monotonic_ns()}.txt")
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(["wine", os.path.join(install.bin_dir, "zelmo-pos.exe"), *args],
                                         env=install.env, cwd=install.root, stdin=subprocess.DEVNULL,
                                         stdout=err, stderr=err)

    def wait(self, timeout=120):
        try:
            return self.proc.wait(timeout * TIME_SCALE)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"zelmo-pos.exe still runs after {timeout * TIME_SCALE}s; the stand-in's last "
                                 f"events {self.install.events()[-10:]}") from None

    def output(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(30)


def keep_screenshot(name):
    """The screen as it is now, kept in the build folder's e2e-artifacts/ for a person to look at."""
    folder = os.path.join(BUILD_DIR, "e2e-artifacts")
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["import", "-window", "root", os.path.join(folder, name)], check=True, timeout=60 * TIME_SCALE)


def windows_titled(title):
    return search_windows("--onlyvisible", "--name", f"^{title}$")


def window_with_size(title, size):
    for window in windows_titled(title):
        try:
            if geometry(window)[2:] == size:
                return window
        except (KeyError, ValueError):
            continue
    return None


def maximized_window(title):
    """A window as wide as the screen and nearly as tall (the window manager's title bar
    takes the rest)."""
    for window in windows_titled(title):
        try:
            _, _, width, height = geometry(window)
        except (KeyError, ValueError):
            continue
        if width == SCREEN[0] and height >= SCREEN[1] - 60:
            return window
    return None


class WindowsShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = WinePrefix()

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def start(self, service="stand-in", *args):
        install = Install(self.prefix, service)
        shell = Shell(install, *args)
        self.addCleanup(shell.kill)
        return install, shell

    def wait_gone(self, install, name):
        wait_for(lambda: not install.programs(name), 60, f"every {name} of the installation to end")

    def wine(self, *args):
        """Runs one of Wine's own programs in the test's prefix; its output through a file."""
        with tempfile.TemporaryFile() as out:
            done = subprocess.run(["wine", *args], env=self.prefix.env, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=out, timeout=120 * TIME_SCALE, check=False)
            out.seek(0)
            return done.returncode, out.read().decode("utf-8", "replace")

    def policy(self, *values):
        """Sets the administrator's policy values, (name, registry type, data) each, in the
        machine's policy key, as an administrator would before the shell starts; the key is
        removed again when the test ends."""
        self.addCleanup(self.wine, "reg", "delete", POLICY_KEY, "/f")
        for name, kind, data in values:
            status, said = self.wine("reg", "add", POLICY_KEY, "/v", name, "/t", kind, "/d", data, "/f")
            self.assertEqual(status, 0, said)

    def wait_main_page(self, install):
        install.wait_event("navigated http://127.0.0.1:4317/ ok (host)", timeout=180)

    def test_splash_then_main_window_on_the_service_then_close(self):
        install, shell = self.start()
        # The splash: frameless, 460x280, centred, on the built-in page served from memory.
        splash = wait_for(lambda: window_with_size(MAIN_TITLE, SPLASH_SIZE), 120, "the splash window")
        x, y, _, _ = geometry(splash)
        self.assertEqual((x, y), ((SCREEN[0] - SPLASH_SIZE[0]) // 2, (SCREEN[1] - SPLASH_SIZE[1]) // 2))
        keep_screenshot("windows-splash.png")
        wait_for(lambda: any(e.startswith("served https://zelmo-pos.builtin/index.html 200 ") for e in install.events()),
                 60, lambda: f"the built-in splash page served; events {install.events()[-10:]}")
        # The probe finds the service; the main window comes up maximized on its page (the
        # stand-in fetched it: the service saw GET /) and the splash goes.
        install.wait_event("navigated http://127.0.0.1:4317/ ok (host)", timeout=120)
        self.assertIn("fetched http://127.0.0.1:4317/ 200", install.events())
        main = wait_for(lambda: maximized_window(MAIN_TITLE), 120, "the maximized main window")
        wait_for(lambda: window_with_size(MAIN_TITLE, SPLASH_SIZE) is None, 60, "the splash to close")
        self.assertEqual(len(install.programs("zelmo-pos.exe")), 1)
        self.assertEqual(len(install.programs("zelmo-sidecar.exe")), 1)
        keep_screenshot("windows-main-window.png")

        # Each view is locked down the same way.
        events = install.events()
        for setting in ("dev-tools=0", "context-menu=0", "status-bar=0", "zoom=0", "host-objects=0"):
            self.assertIn(f"setting {setting}", events)
        self.assertIn("script-added page-channel", events)

        # What a page may do, each refused as on Linux.
        cases = [
            ('message {"zelmoCall":7,"cmd":"plugin:process|spawn","args":{"program":"calc"}}',
             'posted {"error":"Command plugin:process|spawn not allowed by ACL","zelmoReply":7}'),
            ('message {"zelmoCall":8,"cmd":"open_drawer"}', 'posted {"error":"Command open_drawer not found","zelmoReply":8}'),
            ("permission 2", "permission 2 state=2"),
            ("permission 3", "permission 3 state=2"),
            ("new-window https://example.org/", "new-window https://example.org/ handled=1"),
            ("navigate https://example.org/", "navigation-cancelled https://example.org/"),
            ("navigate file:///C:/windows/win.ini", "navigation-cancelled file:///C:/windows/win.ini"),
            # A frame may show another site, but no local file nor the browser's own pages.
            ("navigate-frame https://example.org/", "frame-navigation-allowed https://example.org/"),
            ("navigate-frame about:srcdoc", "frame-navigation-allowed about:srcdoc"),
            ("navigate-frame file:///C:/windows/win.ini", "frame-navigation-cancelled file:///C:/windows/win.ini"),
            ("navigate-frame about:settings", "frame-navigation-cancelled about:settings"),
        ]
        for command, expected in cases:
            with self.subTest(command=command):
                install.send(command)
                install.wait_event(expected)

        # A failed web process: the page is loaded again (a new view when the browser went).
        install.send("fail render")
        install.wait_event("reload")
        install.wait_event("navigated http://127.0.0.1:4317/ ok (reload)")
        install.send("fail browser")
        install.wait_event("controller-created 3")
        wait_for(lambda: install.events().count("navigated http://127.0.0.1:4317/ ok (host)") >= 2, 120,
                 "the main page in the new view")

        # A second start hands over to the running shell and ends.
        second = Shell(install)
        self.assertEqual(second.wait(), 0)
        self.assertEqual(len(install.programs("zelmo-pos.exe")), 1)

        # Closing the window ends the shell with 0 and stops the service.
        press(main, "alt+F4")
        self.assertEqual(shell.wait(), 0)
        self.wait_gone(install, "zelmo-sidecar.exe")

    def test_permissions_the_policy_allows_by_name(self):
        self.policy(("permissions.allow", "REG_MULTI_SZ", "camera\\0notifications"))
        install, shell = self.start()
        self.wait_main_page(install)
        main = wait_for(lambda: maximized_window(MAIN_TITLE), 120, "the maximized main window")
        cases = [
            # (the runtime's permission kind, the state the shell gives it)
            (2, 1),  # camera: allowed by name
            (4, 1),  # notifications: allowed by name
            (1, 2),  # microphone: not named
            (3, 2),  # location: not named
            (6, 2),  # reading the clipboard: no policy name covers it
            (12, 2),  # a kind newer than the shell
        ]
        for kind, state in cases:
            with self.subTest(kind=kind):
                install.send(f"permission {kind}")
                install.wait_event(f"permission {kind} state={state}")
        self.assertIn("permiso concedido a la p\u00e1gina por la pol\u00edtica: c\u00e1mara", shell.output())
        self.assertIn("permiso denegado a la p\u00e1gina: micr\u00f3fono", shell.output())
        self.assertNotIn("script-added silent-print", install.events(), "window.print() taken without the policy")
        press(main, "alt+F4")
        self.assertEqual(shell.wait(), 0)

    def kiosk_window(self):
        """The main window over the whole screen."""
        for window in windows_titled(MAIN_TITLE):
            try:
                if geometry(window) == (0, 0, *SCREEN):
                    return window
            except (KeyError, ValueError):
                continue
        return None

    def test_kiosk_mode_by_policy(self):
        self.policy(("kiosk.enabled", "REG_DWORD", "1"), ("kiosk.hide_pointer", "REG_DWORD", "1"))
        install, shell = self.start()
        self.wait_main_page(install)
        main = wait_for(self.kiosk_window, 120,
                        lambda: f"the main window over the whole screen; the windows titled {MAIN_TITLE!r} are "
                                f"{[geometry(w) for w in windows_titled(MAIN_TITLE)]}")

        with self.subTest("no decorations"):
            self.assertIn("0, 0, 0, 0", wait_property(main, "_NET_FRAME_EXTENTS"))

        with self.subTest("the screen is kept on"):
            install.send("screen-state")
            install.wait_event(SCREEN_KEPT_ON)

        with self.subTest("the pointer is hidden, over the window and in its pages"):
            self.assertIn("script-added no-pointer", install.events())
            moves = [0]

            def hidden():
                moves[0] += 1
                xdotool("mousemove", "--sync", str(400 + moves[0] % 50), str(300 + moves[0] % 40))
                return x_screen.pointer_is_invisible()
            wait_for(hidden, 60, "the pointer to be hidden over the window")

        with self.subTest("alt+F4 is refused"):
            press(main, "alt+F4")
            wait_for(lambda: REFUSED_CLOSE in shell.output(), 60, "the refused close in the shell's output")
            self.assertIsNone(shell.proc.poll(), "alt+F4 ended the shell")
            self.assertEqual(self.kiosk_window(), main)

        with self.subTest("a close asked by another program is refused"):
            # taskkill without /F asks the program's windows to close (WM_CLOSE).
            self.wine("taskkill", "/IM", "zelmo-pos.exe")
            wait_for(lambda: shell.output().count(REFUSED_CLOSE) >= 2, 60, "the second refused close")
            self.assertIsNone(shell.proc.poll(), "WM_CLOSE ended the shell")
            self.assertEqual(self.kiosk_window(), main)
        keep_screenshot("windows-kiosk.png")

        with self.subTest("a dialog still shows over the kiosk window"):
            # Three ends of the page's process within a minute: the shell gives up with a dialog.
            install.send("fail render", "fail render", "fail render")
            dialog = wait_for(lambda: next((w for w in windows_titled(MAIN_TITLE) if w != main), None), 120,
                              "the recovery dialog")
            wait_for(lambda: active_window() == dialog, 60,
                     lambda: f"the dialog {dialog} to be active; the active window is {active_window()}")
            stacked = run_x_tool("xprop", "-root", "_NET_CLIENT_LIST_STACKING").stdout
            order = [int(w, 16) for w in stacked.split("#", 1)[1].replace(",", " ").split()]
            self.assertGreater(order.index(dialog), order.index(main), "the dialog is under the kiosk window")
            keep_screenshot("windows-kiosk-dialog.png")
            press(dialog, "Return")
            self.assertEqual(shell.wait(), 1)
            self.wait_gone(install, "zelmo-sidecar.exe")

        with self.subTest("the screen is let go when the window closes"):
            events = install.events()
            self.assertIn(SCREEN_LET_GO, events)
            self.assertEqual(events[events.index(SCREEN_LET_GO) + 1], "controller-closed")

    def test_kiosk_window_ends_with_the_session(self):
        self.policy(("kiosk.enabled", "REG_DWORD", "1"), ("kiosk.hide_pointer", "REG_DWORD", "0"))
        install, shell = self.start()
        self.wait_main_page(install)
        wait_for(self.kiosk_window, 120, "the main window over the whole screen")
        self.assertFalse(any(e.startswith("script-added no-pointer") for e in install.events()),
                         "the pointer was hidden without the policy asking")
        # The session ends (WM_QUERYENDSESSION, then WM_ENDSESSION to every window).
        self.wine("wineboot", "--end-session")
        self.assertEqual(shell.wait(), 0)
        self.wait_gone(install, "zelmo-sidecar.exe")

    def test_silent_printing_by_policy(self):
        # A Windows printer name, spaces and all.
        self.policy(("printing.silent", "REG_DWORD", "1"), ("printing.printer", "REG_SZ", "Recibos caja 1"),
                    ("printing.paper", "REG_SZ", "80x297mm"), ("printing.margins_mm", "REG_DWORD", "2"))
        install, shell = self.start()
        printers = os.path.join(install.runtime, "printers")
        self.wait_main_page(install)
        main = wait_for(lambda: maximized_window(MAIN_TITLE), 120, "the maximized main window")
        # window.print() becomes the page's print request to the host.
        self.assertIn("script-added silent-print", install.events())
        job = "print printer=Recibos caja 1 page=3.150x11.693in margins=0.079,0.079,0.079,0.079in"
        cases = [
            # (the machine's printers, the job's status, the shell's line)
            (["Oficina", "Recibos caja 1"], 0, "[impresion] p\u00e1gina enviada a la impresora \u00abRecibos caja 1\u00bb"),
            (["Oficina"], 1, "[impresion] no se imprimi\u00f3: no se encontr\u00f3 la impresora \u00abRecibos caja 1\u00bb "
                             "en este equipo"),
        ]
        for machine, status, line in cases:
            with self.subTest(printers=machine):
                with open(printers, "w", encoding="utf-8") as f:
                    f.write("".join(name + "\n" for name in machine))
                install.send('message "zelmo:print"')
                install.wait_event(f"{job} status={status}")
                wait_for(lambda: line in shell.output(), 60, lambda: f"{line!r} in the shell's output {shell.output()!r}")
        self.assertFalse(any(e.startswith("posted") for e in install.events()), "a print request was answered as a call")
        press(main, "alt+F4")
        self.assertEqual(shell.wait(), 0)

    def test_self_check_loads_the_runtime_and_shows_a_built_in_page(self):
        cases = [
            # (what the machine has, exit status)
            ("the stand-in runtime", 0),
            ("a runtime folder without a loader", 1),
            ("no runtime at all", 1),
        ]
        for machine, status in cases:
            with self.subTest(machine):
                install = Install(self.prefix)
                if machine == "a runtime folder without a loader":
                    os.remove(os.path.join(install.runtime, "WebView2Loader.dll"))
                elif machine == "no runtime at all":
                    del install.env["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"]
                check = Shell(install, "--self-check")
                self.addCleanup(check.kill)
                self.assertEqual(check.wait(), status, check.output())
                events = install.events()
                if status == 0:
                    self.assertIn("navigated https://zelmo-pos.builtin/index.html ok (host)", events)
                    self.assertIn("controller-closed", events)
                    self.assertIn("WebView2 1.0.0.0 stand-in", check.output())
                else:
                    self.assertNotIn("controller-created 1", events)
                self.assertFalse(install.programs("zelmo-sidecar.exe"))

    def check_fatal_dialog(self, service, bound):
        install, shell = self.start(service)
        dialog = wait_for(lambda: (windows_titled(FAILURE_TITLE) or [None])[0], bound, "the failure dialog")
        self.assertEqual(len(install.programs("zelmo-pos.exe")), 1)
        self.assertIsNone(maximized_window(MAIN_TITLE))
        keep_screenshot(f"windows-failure-{service}.png")
        press(dialog, "Return")
        self.assertEqual(shell.wait(), 1)
        self.wait_gone(install, "zelmo-sidecar.exe")
        self.wait_gone(install, "zelmo-pos.exe")

    def test_service_that_ends_is_a_fatal_dialog_and_exit_1(self):
        # service_child "streams" writes a few lines and ends with 3.
        self.check_fatal_dialog("streams", 120)

    def test_service_that_never_answers_times_out_with_exit_1(self):
        # service_child "wait" never listens: the probe's 30 s pass.
        self.check_fatal_dialog("wait", 180)


if __name__ == "__main__":
    isolate()
    with Display(*SCREEN):
        program = unittest.main(module="__main__", exit=False, verbosity=2)
    sys.exit(0 if program.result.wasSuccessful() else 1)
