"""The splash window as a person sees it: the real zelmo-pos under Xvfb with openbox.

The service is a stand-in that starts and never answers, so the splash stays up until the
shell gives up on it (30 s) and shows its failure dialog over the splash. On a busy machine
the checks may not fit in that time: a run that the dialog cut short is made again on a
fresh shell.
"""

import os
import time
import unittest

import harness

TITLE = "Zelmo POS"
GIVES_UP_AFTER = 29  # seconds; the shell waits 30 s for a silent service
ATTEMPTS = 4
WIDTH, HEIGHT = 460, 280
TRACK = (0xE2, 0xE8, 0xF0)
SEGMENT = (0x15, 0x64, 0xD7)


ZOOM_KEYS = ["ctrl+plus", "ctrl+plus", "ctrl+equal"]


def logo_pixels(picture, rows):
    return picture.count(lambda c: c[2] > 150 and c[0] < 90 and c[1] < 150, rows)


def near(colour, target, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, target))


class Picture:
    """A screenshot of the splash window's client area."""

    def __init__(self, path):
        from PIL import Image
        with Image.open(path) as image:
            self.image = image.convert("RGB")
        self.width, self.height = self.image.size

    def at(self, x, y):
        return self.image.getpixel((x, y))

    def count(self, predicate, rows=None):
        rows = range(self.height) if rows is None else rows
        return sum(1 for y in rows for x in range(self.width) if predicate(self.at(x, y)))

    def track_rows(self):
        """Rows of the progress bar: rows drawn almost only in the track's grey or the segment's blue."""
        rows = []
        for y in range(self.height):
            colours = [self.at(x, y) for x in range(self.width)]
            ink = [c for c in colours if not near(c, (255, 255, 255), 10)]
            bar = [c for c in ink if near(c, TRACK, 6) or near(c, SEGMENT, 12)]
            if len(bar) >= 20 and len(bar) >= 0.9 * len(ink):
                rows.append(y)
        # The logo shares the segment's blue; the bar is the thin run of rows below it.
        runs = []
        for y in rows:
            if runs and runs[-1][-1] == y - 1:
                runs[-1].append(y)
            else:
                runs.append([y])
        thin = [run for run in runs if len(run) <= 5]
        return thin[-1] if thin and thin[-1] == runs[-1] else []

    def segment_start(self, rows):
        """Left end of the segment on the bar's middle row, or None when it is off the track."""
        y = rows[len(rows) // 2]
        xs = [x for x in range(self.width) if near(self.at(x, y), SEGMENT, 12)]
        return xs[0] if xs else None

    def segment_span(self, rows):
        """Widest run of segment-blue pixels on any of `rows`."""
        widest = 0
        for y in rows:
            xs = [x for x in range(self.width) if near(self.at(x, y), SEGMENT, 12)]
            if xs:
                widest = max(widest, xs[-1] - xs[0] + 1)
        return widest


class SplashWindow(unittest.TestCase):
    def start(self, reduced_motion=False):
        install = harness.Install(service="sleeping-service")
        self.addCleanup(install.cleanup)
        if reduced_motion:
            folder = os.path.join(install.env["XDG_CONFIG_HOME"], "gtk-3.0")
            os.makedirs(folder)
            with open(os.path.join(folder, "settings.ini"), "w") as f:
                f.write("[Settings]\ngtk-enable-animations=0\n")
        shell = harness.Shell(install)
        self.addCleanup(shell.kill)
        window = harness.wait_window(TITLE, timeout=60, pid=shell.pid)
        return install, shell, window

    def on_a_fresh_splash(self, check, reduced_motion=False):
        """Runs `check(install, shell, window)` on a new shell's splash. A check that fails
        once the shell may have given up (its failure dialog can't come sooner than 30 s
        after the start, and takes the focus and the keys meant for the splash) is run again,
        a few times at most; one that fails sooner is reported at once."""
        failures = []
        for _ in range(ATTEMPTS):
            launched = time.monotonic()
            install, shell, window = self.start(reduced_motion)
            try:
                check(install, shell, window)
                return
            except Exception as failure:  # noqa: BLE001 (any failure, looked at below)
                if time.monotonic() - launched < GIVES_UP_AFTER:
                    raise
                failures.append(str(failure).splitlines()[0])
            finally:
                shell.kill()
        self.fail(f"the splash never stayed up long enough for the checks ({ATTEMPTS} shells): {failures}")

    def shoot(self, install, window, name):
        path = os.path.join(install.root, name)
        harness.Display.screenshot(None, path, window)
        return Picture(path)

    def wait_for_page(self, install, window):
        """The first screenshot that shows the page with its logo and bar."""
        def loaded():
            picture = self.shoot(install, window, "page.png")
            logo = logo_pixels(picture, None)
            return picture if logo > 15000 and picture.track_rows() else None
        return harness.wait_for(loaded, 60, "the splash page with its logo")

    def test_window_page_and_close(self):
        self.on_a_fresh_splash(self.check_window_page_and_close)

    def test_zoom_keys_and_wheel_leave_the_page_at_its_size(self):
        self.on_a_fresh_splash(self.check_zoom_input)

    def test_reduced_motion_shows_a_still_full_line(self):
        self.on_a_fresh_splash(self.check_reduced_motion, reduced_motion=True)

    def check_window_page_and_close(self, install, shell, window):
        self.assertEqual(harness.find_windows(TITLE), [window], "exactly one window")
        display_width, display_height = 1600, 1000
        centre = ((display_width - WIDTH) // 2, (display_height - HEIGHT) // 2)

        def placed():
            x, y, width, height = harness.geometry(window)
            return (width, height) == (WIDTH, HEIGHT) and abs(x - centre[0]) <= 1 and abs(y - centre[1]) <= 1
        harness.wait_for(placed, 60, lambda: f"a {WIDTH}x{HEIGHT} window centred at {centre}, "
                                             f"it is at {harness.geometry(window)}")

        # Openbox sets the frame extents once it manages the window, a moment after it is mapped.
        extents = harness.wait_property(window, "_NET_FRAME_EXTENTS")
        self.assertIn("= 0, 0, 0, 0", extents, "no frame: " + extents)
        motif = harness.wait_property(window, "_MOTIF_WM_HINTS")
        self.assertRegex(motif, r"= 0x2, 0x0, 0x0", "decorations turned off")
        hints = harness.wait_property(window, "WM_NORMAL_HINTS")
        self.assertIn(f"minimum size: {WIDTH} by {HEIGHT}", hints)
        self.assertIn(f"maximum size: {WIDTH} by {HEIGHT}", hints)
        harness.wait_for(lambda: harness.active_window() == window, 60, "the splash to have focus")

        picture = self.wait_for_page(install, window)
        self.assertEqual(picture.at(3, 3), (255, 255, 255), "white page")
        self.assertEqual(picture.at(WIDTH - 4, HEIGHT - 4), (255, 255, 255))
        rows = picture.track_rows()
        self.assertTrue(rows and picture.height / 2 < rows[0], f"a thin bar below the logo, rows {rows}")
        track = [x for x in range(WIDTH) if near(picture.at(x, rows[len(rows) // 2]), TRACK, 6)
                 or near(picture.at(x, rows[len(rows) // 2]), SEGMENT, 12)]
        self.assertTrue(170 <= track[-1] - track[0] + 1 <= 182, f"a 180 px track, got {track[0]}..{track[-1]}")

        # The moving segment leaves the track between passes; catch it inside.
        def segment_seen():
            shot = self.shoot(install, window, "moving.png")
            return shot if 8 <= shot.segment_span(rows) <= 80 else None
        moving = harness.wait_for(segment_seen, 60, "the blue segment on the bar")
        first = moving.segment_start(rows)
        harness.wait_for(lambda: self.shoot(install, window, "later.png").segment_start(rows) not in (None, first), 60,
                         "the segment to move along the bar")
        os.makedirs(os.path.join(harness.BUILD_DIR, "e2e-artifacts"), exist_ok=True)
        moving.image.save(os.path.join(harness.BUILD_DIR, "e2e-artifacts", "splash.png"))

        harness.press(window, "alt+F4")
        self.assertEqual(shell.wait(60), 0, shell.stderr())

    def check_zoom_input(self, install, shell, window):
        """The window is seen to get the keys and the wheel, and then the animation to go on,
        so the frames looked at come after them."""
        picture = self.wait_for_page(install, window)
        rows = picture.track_rows()
        above_bar = range(0, rows[0] - 2)
        before = logo_pixels(picture, above_bar)
        with harness.InputWatch(window) as watch:
            harness.press(window, "ctrl+plus", "ctrl+plus", "ctrl+equal")
            harness.xdotool("mousemove", "--window", str(window), "200", "100", "keydown", "ctrl", "click", "4",
                            "click", "4", "keyup", "ctrl")
            harness.wait_for(lambda: [k for k in watch.keys() if k.split("+")[-1] in ("plus", "equal")] == ZOOM_KEYS
                             and watch.buttons() == [4, 4], 60,
                             lambda: f"the window to get the zoom keys and wheel: {watch.state()}")
            # The wheel went to the window under the pointer: the splash.
            pointer = dict(line.split("=") for line in harness.xdotool("getmouselocation", "--shell").splitlines())
            x, y, width, height = harness.geometry(window)
            self.assertTrue(x <= int(pointer["X"]) < x + width and y <= int(pointer["Y"]) < y + height, pointer)
        frames = [self.shoot(install, window, "zoom-0.png")]

        def animation_went_on():
            frames.append(self.shoot(install, window, f"zoom-{len(frames)}.png"))
            changes = sum(1 for a, b in zip(frames, frames[1:]) if a.image.tobytes() != b.image.tobytes())
            return changes >= 3
        harness.wait_for(animation_went_on, 60, lambda: "three new frames of the animation; segment at "
                                                        f"{[frame.segment_start(rows) for frame in frames[-12:]]}")
        self.assertEqual(logo_pixels(frames[-1], above_bar), before)

    def check_reduced_motion(self, install, shell, window):
        picture = self.wait_for_page(install, window)
        rows = picture.track_rows()
        # A moving segment is never wider than 72 px, so any frame would show it; a few in a
        # row show that the line stays.
        spans = [picture.segment_span(rows)] + [self.shoot(install, window, "still.png").segment_span(rows)
                                                for _ in range(4)]
        for span in spans:
            self.assertTrue(176 <= span <= 182, f"a full-width 180 px blue line, spans {spans}")

        profile = os.path.join(install.env["XDG_STATE_HOME"], "com.zelmo.pos", "webview")
        self.assertTrue(os.path.isdir(profile), "the web view profile lives under the state folder")

        harness.press(window, "alt+F4")
        self.assertEqual(shell.wait(60), 0, shell.stderr())


if __name__ == "__main__":
    harness.main()
