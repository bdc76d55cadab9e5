"""Kiosk mode, turned on by the administrator's policy: the main window covers the whole
screen with no decorations, the person at the till can't close it (alt+F4 is refused), the
pointer is hidden over it, and the screen saver never comes on while it is open. The
administrator's SIGTERM still ends the shell, with the service stopped.

On a till's own screens (fakes/kiosk_page/: one colour, a marker in its
bottom-right corner, a scan field and an upload field) the window covers the screen exactly
whatever its size, follows the screen when it changes size, comes back at once after every
way openbox's usual bindings have of hiding it, takes a scan whole after ctrl+shift+U, and
its upload chooser gives no file outside the home folder. The kiosk session (packaging/kiosk)
runs openbox with a configuration that gives the person at the till nothing to reach."""

import json
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import startup_support as support  # noqa: E402
import x_screen  # noqa: E402

POLICY = json.dumps({"kiosk": {"enabled": True, "hide_pointer": True}})
SAVER_SECONDS = 2  # the display's screen saver timeout during this test
SAVER_ROUNDS = 3   # saver timeouts the display must stay idle for without the saver coming on
SCREEN = (1600, 1000)  # the harness's display

STAYS_POLICY = json.dumps({"kiosk": {"enabled": True}})
PAGE_COLOUR = (30, 110, 190)     # fakes/kiosk_page/
CORNER_COLOUR = (250, 190, 20)   # its marker in the bottom-right corner
CORNER = 48                      # the marker's size
TILL_SCREENS = [(1024, 600), (800, 600), (768, 1000)]  # 10" tills, an old one, a portrait one
LARGEST_SCREEN = (1024, 1000)    # the display those screens are cut from
SCAN = "7501031311309"
SESSION_DIR = os.path.join(harness.SOURCE_DIR, "packaging", "kiosk")
SESSION_SCRIPT = os.path.join(SESSION_DIR, "zelmo-pos-kiosk-session")


def hide_by_minimizing(main):
    harness.xdotool("windowminimize", str(main))


def hide_by_switching_desktop(main):
    harness.xdotool("set_desktop", "1")


def hide_by_keys(*keys):
    def hide(main):
        harness.xdotool("key", "--clearmodifiers", *keys)
    return hide


def cover_with_another_program(test):
    def hide(main):
        other = subprocess.Popen(["xmessage", "-name", "otro-programa", "-geometry", "+0+0", "otro programa"])
        test.addCleanup(lambda: (other.kill(), other.wait(10)))
        window = harness.wait_for(lambda: (harness.search_windows("--onlyvisible", "--classname", "^otro-programa$")
                                           or [None])[0], 60, "the other program's window")
        x_screen.ask_full_screen(window)
    return hide


# Each way a person at the till could hide the POS with openbox's usual bindings.
HIDING = [
    ("minimized", hide_by_minimizing),
    ("another desktop", hide_by_switching_desktop),
    ("super+d (show the desktop)", hide_by_keys("super+d")),
    ("ctrl+alt+Right (the next desktop)", hide_by_keys("ctrl+alt+Right")),
    ("another program's full-screen window over it", None),
]


class OwnDisplay(harness.Display):
    """A display of its own for one test, inside the harness's: DISPLAY names it while it is
    open and the harness's display again afterwards."""

    def __enter__(self):
        self.outer = os.environ.get("DISPLAY")
        return super().__enter__()

    def __exit__(self, *exc):
        super().__exit__(*exc)
        os.environ["DISPLAY"] = self.outer


def set_screen_size(width, height):
    result = harness.run_x_tool("xrandr", "--fb", f"{width}x{height}")
    if result.returncode != 0:
        raise AssertionError(f"xrandr --fb {width}x{height} failed: {result.stderr.strip()}")
    root = harness.geometry(root_window())
    if root[2:] != (width, height):
        raise AssertionError(f"the screen is {root[2:]} after xrandr --fb {width}x{height}")


def root_window():
    out = harness.run_x_tool("xwininfo", "-root").stdout
    return int(out.split("Window id: ")[1].split()[0], 16)


def screen_shows_page(folder, width, height):
    """Whether the whole screen shows the page, as the person at the till sees it: its colour
    in the middle and its corner marker in the screen's bottom-right corner."""
    shot = os.path.join(folder, "screen.png")
    harness.Display.screenshot(None, shot)
    return (harness.pixel(shot, width // 2, height // 2) == PAGE_COLOUR
            and harness.pixel(shot, width - CORNER // 2, height - CORNER // 2) == CORNER_COLOUR
            and harness.pixel(shot, width - 1, height - 1) == CORNER_COLOUR)


def fullscreen_main_window(shell):
    return next((w for w in support.shell_windows(shell)
                 if "_NET_WM_STATE_FULLSCREEN" in harness.window_property(w, "_NET_WM_STATE")), None)


class KioskMode(unittest.TestCase):
    def setUp(self):
        harness.administrator_policy(POLICY)
        subprocess.run(["xset", "s", str(SAVER_SECONDS), str(SAVER_SECONDS)], check=True)
        self.install = harness.Install(service="stand-in")
        self.shell = None

    def tearDown(self):
        if self.shell:
            self.shell.kill()
        for pid in harness.service_processes(self.install):
            support.kill_if_alive(pid)
        subprocess.run(["xset", "s", "default"], check=False)
        self.install.cleanup()

    def wait_saver_kept_off(self):
        """Watches the saver until the server has gone without input for SAVER_ROUNDS of its
        timeouts (its own idle count says so), failing if the saver comes on meanwhile."""
        def idle_long_enough():
            state, idle = x_screen.saver()
            self.assertNotEqual(state, x_screen.SAVER_ON, "the screen saver came on over the kiosk window")
            return idle >= SAVER_ROUNDS * SAVER_SECONDS * 1000
        harness.wait_for(idle_long_enough, 60, lambda: f"the display to be idle for {SAVER_ROUNDS} saver timeouts; "
                                                       f"the saver says {x_screen.saver()}")

    def test_kiosk_window(self):
        # This display's saver comes on by itself when nothing holds it off.
        harness.wait_for(lambda: x_screen.saver()[0] == x_screen.SAVER_ON, 60, "the screen saver to come on")

        self.shell = harness.Shell(self.install)
        main = harness.wait_for(lambda: fullscreen_main_window(self.shell), 90, "the full-screen main window")
        screen = (0, 0, SCREEN[0], SCREEN[1])

        with self.subTest("the whole screen, no decorations"):
            harness.wait_for(lambda: harness.geometry(main) == screen, 60,
                             lambda: f"the window to cover the screen {screen}; it is {harness.geometry(main)}")
            self.assertIn("0, 0, 0, 0", harness.wait_property(main, "_NET_FRAME_EXTENTS"))

        with self.subTest("the pointer is hidden"):
            moves = [0]

            def hidden():
                moves[0] += 1
                harness.xdotool("mousemove", "--sync", str(400 + moves[0] % 50), str(300 + moves[0] % 40))
                return x_screen.pointer_is_invisible()
            harness.wait_for(hidden, 60, "the pointer to be hidden over the window")

        with self.subTest("the screen saver is kept off"):
            self.wait_saver_kept_off()

        with self.subTest("alt+F4 is refused"):
            support.close_like_a_user(main)
            harness.wait_for(lambda: "[quiosco] cierre de la ventana rechazado" in self.shell.stderr(), 60,
                             "the refused close in the log")
            self.assertIsNone(self.shell.proc.poll(), "alt+F4 ended the shell")
            self.assertEqual(fullscreen_main_window(self.shell), main)

        shot = os.path.join(self.install.root, "kiosk.png")
        support.screenshot(main, shot)
        harness.save_artifact(shot, "kiosk-mode.png")

        with self.subTest("SIGTERM ends it, with the service stopped"):
            service = harness.service_processes(self.install)
            self.assertTrue(service, "the service does not run")
            os.kill(self.shell.pid, signal.SIGTERM)
            self.assertEqual(self.shell.wait(60), 0)
            harness.wait_for(lambda: not any(harness.alive(pid) for pid in service), 60, "the service to stop")
            # With the window gone, nothing holds the saver off any more.
            harness.wait_for(lambda: x_screen.saver()[0] == x_screen.SAVER_ON, 60,
                             "the screen saver to come on once the shell has ended")


def reports(install):
    try:
        with open(os.path.join(install.bin_dir, "reports.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


class KioskStays(unittest.TestCase):
    """The kiosk window on a till's screen, under openbox with its usual bindings."""

    def setUp(self):
        harness.administrator_policy(STAYS_POLICY)
        self.display = OwnDisplay(*LARGEST_SCREEN)
        self.display.__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        x_screen.free_screen_size()
        set_screen_size(*TILL_SCREENS[0])
        self.install = harness.Install(service="page_report_service.py", page="kiosk_page")
        self.addCleanup(self.install.cleanup)
        with open(os.path.join(self.install.home, "recibo.txt"), "w", encoding="utf-8") as f:
            f.write("Recibo 0001\n")
        self.shell = harness.Shell(self.install)
        self.addCleanup(self.shell.kill)

    def wait_shown(self, main, size, what):
        """Waits until the window covers the screen of `size` exactly and the screen shows the
        page, corner included."""
        screen = (0, 0, *size)

        def shown():
            return harness.geometry(main) == screen and screen_shows_page(self.install.root, *size)
        harness.wait_for(shown, 60, lambda: f"the page to cover the {size[0]}x{size[1]} screen {what}; the window is "
                                            f"{harness.geometry(main)}, its state "
                                            f"{harness.window_property(main, '_NET_WM_STATE')!r}")

    @staticmethod
    def name_in_chooser(chooser, path):
        harness.press(chooser, "ctrl+l")
        harness.xdotool("key", "ctrl+a")
        harness.xdotool("type", "--delay", "40", path)
        harness.xdotool("key", "Return")

    def test_stays_on_the_screen_it_is_on_and_takes_scans_whole(self):
        main = harness.wait_for(lambda: fullscreen_main_window(self.shell), 90, "the full-screen main window")

        for size in TILL_SCREENS:
            with self.subTest(f"a {size[0]}x{size[1]} screen"):
                set_screen_size(*size)
                self.wait_shown(main, size, "after the screen changed to it")
                harness.wait_for(lambda: {"size": list(size)} in reports(self.install), 60,
                                 lambda: f"the page to be {size}; it reported {reports(self.install)[-3:]}")
        size = TILL_SCREENS[-1]
        shot = os.path.join(self.install.root, "kiosk-portrait.png")
        harness.Display.screenshot(None, shot)
        harness.save_artifact(shot, "kiosk-mode-portrait.png")

        for name, hide in HIDING:
            with self.subTest(f"hidden: {name}"):
                (hide or cover_with_another_program(self))(main)
                self.wait_shown(main, size, f"again after it was hidden ({name})")

        with self.subTest("ctrl+shift+U, then a scan"):
            harness.press(main, "ctrl+shift+u")
            harness.xdotool("type", "--delay", "40", SCAN)
            harness.xdotool("key", "Return")
            harness.wait_for(lambda: any("scan" in r for r in reports(self.install)), 60,
                             lambda: f"the scan to reach the page; it reported {reports(self.install)[-3:]}")
            self.assertEqual([r["scan"] for r in reports(self.install) if "scan" in r], [SCAN])

        with self.subTest("the upload chooser gives no file outside the home folder"):
            harness.xdotool("mousemove", "--sync", "200", "150")
            harness.xdotool("click", "1")
            chooser = harness.wait_for(lambda: (harness.dialogs(self.shell.pid) or [None])[0], 60, "the file chooser")
            # A file outside the home folder, named by its path, then one of the user's own;
            # each named again should the chooser not have taken the keys yet.
            refused = "[quiosco] archivo rechazado: solo se suben archivos de la carpeta personal"
            for path, done, what in (
                    ("/etc/passwd", lambda: refused in self.shell.stderr(), "the file outside home to be refused"),
                    ("recibo.txt", lambda: False, "the file in home to reach the page")):
                tries = [0]

                def answered():
                    if any("files" in r for r in reports(self.install)):
                        return True
                    if done():
                        return True
                    tries[0] += 1
                    if tries[0] % 50 == 1 and harness.dialogs(self.shell.pid) == [chooser]:
                        self.name_in_chooser(chooser, path)
                    return False
                harness.wait_for(answered, 60, lambda: f"{what}; the page reported {reports(self.install)[-3:]}")
            self.assertEqual([r["files"] for r in reports(self.install) if "files" in r], [["recibo.txt"]])


def screen_picture(path):
    """The whole screen, as a PIL image."""
    from PIL import Image
    harness.Display.screenshot(None, path)
    with Image.open(path) as image:
        return image.convert("RGB")


def desktop_count():
    """The number of desktops the window manager keeps, or None while it has set none."""
    try:
        return harness.xdotool("get_num_desktops")
    except AssertionError:
        return None


class KioskSession(unittest.TestCase):
    """The till's kiosk session: its openbox gives the person at the till nothing, and the
    POS shows, on the whole screen."""

    def setUp(self):
        harness.administrator_policy(STAYS_POLICY)
        self.display = OwnDisplay(*TILL_SCREENS[0], window_manager=False)
        self.display.__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.install = harness.Install(service="page_report_service.py", page="kiosk_page")
        self.addCleanup(self.install.cleanup)

    def start_session(self, shell):
        said = os.path.join(self.install.root, "session.txt")
        with open(said, "wb") as output:
            session = subprocess.Popen([SESSION_SCRIPT, shell], env=self.install.env, cwd=self.install.root,
                                       stdout=output, stderr=subprocess.STDOUT, start_new_session=True)

        def end():
            try:
                os.killpg(session.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            session.wait(10)
        self.addCleanup(end)
        def what():
            with open(said, encoding="utf-8", errors="replace") as f:
                return f"the session's openbox; the session said {f.read()[-1500:]!r}"
        harness.wait_for(lambda: harness.window_manager_name() == "Openbox", 180, what)
        # openbox names itself before it has set up its desktops: wait for those too.
        harness.wait_for(lambda: desktop_count() is not None, 180, what)

    def openbox_caught_up(self):
        """Returns once openbox has handled everything sent to it before: it answers a change
        of the desktops' number, which it handles after the input that came first."""
        for number in ("2", "1"):
            harness.xdotool("set_num_desktops", number)
            harness.wait_for(lambda: harness.xdotool("get_num_desktops") == number, 60,
                             f"openbox to have {number} desktops")

    def test_session_gives_nothing_to_reach(self):
        with self.subTest("the session's openbox: no menu, no bindings, one desktop"):
            self.start_session("/bin/true")
            self.assertEqual(harness.xdotool("get_num_desktops"), "1")
            from PIL import ImageChops
            before = screen_picture(os.path.join(self.install.root, "before.png"))
            harness.xdotool("key", "super+d", "ctrl+alt+Right", "alt+Tab", "alt+F4")
            harness.xdotool("mousemove", "--sync", "400", "300")
            harness.xdotool("click", "2")
            harness.xdotool("click", "3")  # last: openbox's menus close at the next click
            self.openbox_caught_up()
            after_path = os.path.join(self.install.root, "after.png")
            changed = ImageChops.difference(before, screen_picture(after_path)).getbbox()
            if changed:
                harness.save_artifact(after_path, "kiosk-session-changed.png")
            self.assertIsNone(changed, "something (a menu) appeared on the screen")
            self.assertEqual(harness.xdotool("get_desktop"), "0")

    def test_session_shows_the_pos(self):
        self.start_session(self.install.shell_path)

        def main():
            windows = harness.find_windows(support.SHELL_TITLE)
            return windows[0] if windows and "_NET_WM_STATE_FULLSCREEN" in harness.window_property(
                windows[0], "_NET_WM_STATE") else None
        window = harness.wait_for(main, 90, "the full-screen main window")
        size = TILL_SCREENS[0]
        harness.wait_for(lambda: harness.geometry(window) == (0, 0, *size)
                         and screen_shows_page(self.install.root, *size), 60,
                         lambda: f"the page to cover the screen; the window is {harness.geometry(window)}")
        self.assertIn("0, 0, 0, 0", harness.wait_property(window, "_NET_FRAME_EXTENTS"))
        harness.xdotool("key", "super+d", "ctrl+alt+Right")
        self.openbox_caught_up()
        self.assertTrue(screen_shows_page(self.install.root, *size), "the POS is not on the screen")


if __name__ == "__main__":
    harness.isolate()
    with harness.Display(*SCREEN):
        result = unittest.main(module="__main__", exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
