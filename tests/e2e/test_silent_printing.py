"""Receipt printing: a page's window.print() shows the system's print dialog, unless the
administrator's policy asks for silent printing; then the page goes at once, with no dialog,
to the named printer (or the default one) on the paper the policy gives, and one
"[impresion]" line says how the job really went at the print server. The page hears the same
as a "zelmo-impresion" event, and stays live: it keeps painting, takes clicks and keys, hears
"afterprint", and prints the next receipt. A receipt that waits on a stopped printer, or
that has no printer at all, also shows a notice to the person at the till unless the page
takes it in hand; a dialog, never. The printers are queues of a real CUPS server that this
test starts for itself; what the page does is seen in screenshots of the window and in the
reports its script sends to the stand-in service (receipt_service.py)."""

import json
import os
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cups_server  # noqa: E402
import harness  # noqa: E402
import startup_support as support  # noqa: E402

RECEIPT_LINES = ["Recibo 0042", "Total 12,50 EUR"]
# The page's screen-only blocks (receipt_service.py), as points inside the window: one its
# script repaints every 200 ms between two colours, one whose colour counts "afterprint"
# events, the button that prints again, and one whose colour counts key presses.
BEAT, PRINTED, PRINT_BUTTON, KEYS = (120, 200), (340, 200), (560, 200), (780, 200)
BEAT_COLOURS = [(0, 0, 255), (255, 255, 0)]
COUNTS = [(255, 255, 255), (255, 0, 0), (0, 192, 0), (0, 0, 255), (255, 0, 255)]
NOTICE_TITLE = "Aviso de impresi\u00f3n"
NOTICE_COLOUR = (0xB4, 0x53, 0x09)
# Why a queue was stopped, as an administrator may write it.
STOP_REASONS = ["sin papel", 'tapa "abierta" \\ </script>']
SENT_LINE = "[impresion] p\u00e1gina enviada a la impresora \u00abRecibos\u00bb"
MM = 72 / 25.4  # PDF points in a millimetre
# A print server that is not there at all, or one that takes the connection and never
# answers, and what the line says of each.
PRINT_SERVER_FAILURES = [
    ("gone", "no se encontr\u00f3 la impresora \u00abRecibos\u00bb en este equipo"),
    ("silent", "el sistema de impresi\u00f3n no respondi\u00f3 en 20 s al buscar la impresora \u00abRecibos\u00bb"),
]


def silent(**printing):
    return json.dumps({"printing": dict(silent=True, **printing)})


def near(colour, wanted, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


def outcome(printer, state, reason=""):
    return {"impresora": printer, "estado": state, "motivo": reason}


class SilentPrinting(unittest.TestCase):
    def setUp(self):
        self.cups = cups_server.CupsServer().__enter__()
        self.addCleanup(self.cups.__exit__, None, None, None)
        self.receipts = self.cups.add_receipt_printer("Recibos")
        self.office = self.cups.add_receipt_printer("Oficina", default=True)

    def start(self, policy, print_server=None, page_shows_outcome=False):
        harness.administrator_policy(policy)
        install = harness.Install(service="receipt_service.py")
        shell = harness.Shell(install, extra_env={"CUPS_SERVER": print_server or self.cups.socket,
                                                  "RECEIPT_PAGE_SHOWS_OUTCOME": "1" if page_shows_outcome else "0"})

        def stop():
            shell.kill()
            for pid in harness.service_processes(install):
                support.kill_if_alive(pid)
            install.cleanup()
        self.addCleanup(stop)
        self.stop_shell = stop  # for a test that starts another shell (the service's port is fixed)
        return shell

    def print_lines(self, shell):
        return [line for line in shell.stderr().splitlines() if line.startswith("[impresion]")]

    # ---- what the page did and showed ----

    def page_reports(self, shell, kind):
        """What the page's script reported of one kind ("evento", "afterprint"), in order."""
        prefix = f"pagina: {kind} "
        return [line[len(prefix):] for line in shell.stdout().splitlines() if line.startswith(prefix)]

    def page_events(self, shell):
        return [json.loads(text) for text in self.page_reports(shell, "evento")]

    def wait_page_events(self, shell, count):
        return harness.wait_for(lambda: len(self.page_events(shell)) >= count and self.page_events(shell), 120,
                                lambda: f"{count} zelmo-impresion events on the page; it reported "
                                        f"{shell.stdout()[-1500:]!r}")

    def shot(self, window, spot):
        """The colour at `spot` of `window` (or of the whole screen: window None) as it is now."""
        path = os.path.join(self.cups.root, "shot.png")
        taken = subprocess.run(["import", "-window", str(window) if window else "root", path], capture_output=True,
                               text=True)
        if taken.returncode != 0:
            raise AssertionError(f"import failed with {taken.returncode}: {taken.stderr.strip()}")
        return harness.pixel(path, *spot)

    def wait_shows(self, window, spot, colour, what):
        seen = []

        def shows():
            seen.append(self.shot(window, spot))
            return near(seen[-1], colour)
        harness.wait_for(shows, 120, lambda: f"{what}: the page shows {seen[-1:]} at {spot}, not {colour}")

    def wait_page_paints(self, window):
        """The block the page's script repaints takes both its colours, one after the other,
        in screenshots taken from now on: the page still paints."""
        seen = []

        def both():
            colour = self.shot(window, BEAT)
            seen.append(colour)
            return all(any(near(c, wanted) for c in seen) for wanted in BEAT_COLOURS)
        harness.wait_for(both, 60, lambda: f"the page to repaint its beating block; it showed {set(seen)}")

    def main_window(self, shell):
        return harness.wait_for(lambda: support.main_window(shell), 120, "the main window")

    def click(self, window, spot):
        x, y, _, _ = harness.geometry(window)
        self.moves = getattr(self, "moves", 0) + 1  # "mousemove --sync" waits for a real move
        harness.xdotool("mousemove", "--sync", str(x + spot[0] + self.moves % 5 * 3), str(y + spot[1]))
        harness.xdotool("click", "1")

    def notices(self, shell):
        return harness.search_windows("--all", "--onlyvisible", "--pid", str(shell.pid), "--name", f"^{NOTICE_TITLE}$")

    def check_notice_shown(self, shell, window):
        """The notice shows over the window, in its colour. Looked for at once: it goes by
        itself after a while."""
        notice = harness.wait_for(lambda: (self.notices(shell) or [None])[0], 120, "the notice over the window")
        x, y, width, height = harness.geometry(notice)
        wx, wy, wwidth, wheight = harness.geometry(window)
        self.assertTrue(wx <= x and x + width <= wx + wwidth and wy <= y and y + height <= wy + wheight,
                        f"the notice {(x, y, width, height)} is not over the window {(wx, wy, wwidth, wheight)}")
        colour = self.shot(None, (x + 4, y + 4))
        harness.save_artifact(os.path.join(self.cups.root, "shot.png"), "print-notice.png")
        self.assertTrue(near(colour, NOTICE_COLOUR), f"the notice shows {colour} at {(x + 4, y + 4)}, "
                                                     f"not its colour; it is at {(x, y, width, height)}")

    def check_keyboard_kept(self, window):
        """The keyboard still reaches the page: the notice never took the focus."""
        harness.wait_for(lambda: harness.active_window() == window, 60, "the main window to keep the focus")
        harness.xdotool("key", "k")  # to whichever window has the keyboard
        self.wait_shows(window, KEYS, COUNTS[1], "a key pressed")

    def check_page_lives(self, shell, window, receipts):
        """After `receipts` printed receipts the page still paints, has heard as many
        "afterprint" events and shows their count."""
        self.wait_page_paints(window)
        harness.wait_for(lambda: len(self.page_reports(shell, "afterprint")) >= receipts, 120,
                         lambda: f"afterprint {receipts}; the page reported {shell.stdout()[-1500:]!r}")
        self.assertEqual(self.page_reports(shell, "afterprint"), [str(n) for n in range(1, receipts + 1)])
        self.wait_shows(window, PRINTED, COUNTS[receipts], f"the count of {receipts} printed receipts")

    def wait_printed(self, shell, output):
        def printed():
            if harness.dialogs(shell.pid):
                raise AssertionError("a dialog appeared")
            return os.path.exists(output) and self.print_lines(shell)
        harness.wait_for(printed, 120, lambda: f"the job in {output}; [impresion] lines {self.print_lines(shell)}, "
                                               f"CUPS said {self.cups.error_log()[-1500:]}")
        text = subprocess.run(["pdftotext", "-layout", output, "-"], capture_output=True, text=True, check=True).stdout
        for line in RECEIPT_LINES:
            self.assertIn(line, text)
        return subprocess.run(["pdfinfo", output], capture_output=True, text=True, check=True).stdout

    def test_silent_printing_to_the_named_printer_on_its_paper(self):
        shell = self.start(silent(printer="Recibos", paper="80x297mm", margins_mm=0))
        info = self.wait_printed(shell, self.receipts)
        size = next(line for line in info.splitlines() if line.startswith("Page size:")).split()
        self.assertAlmostEqual(float(size[2]), 80 * MM, delta=1)
        self.assertAlmostEqual(float(size[4]), 297 * MM, delta=1)
        self.assertEqual(self.print_lines(shell), ["[impresion] p\u00e1gina enviada a la impresora \u00abRecibos\u00bb"])
        self.assertFalse(os.path.exists(self.office), "the default printer printed too")

    def test_silent_printing_to_the_default_printer(self):
        shell = self.start(silent())
        self.wait_printed(shell, self.office)
        self.assertEqual(self.print_lines(shell), ["[impresion] p\u00e1gina enviada a la impresora \u00abOficina\u00bb"])

    def test_receipts_in_a_row_leave_the_page_live(self):
        shell = self.start(silent(printer="Recibos"))
        window = self.main_window(shell)
        for number in range(1, 4):
            if number > 1:
                self.click(window, PRINT_BUTTON)  # reaches the page only while it is live
            harness.wait_for(lambda: len(self.cups.printed(self.receipts)) >= number, 120,
                             lambda: f"receipt {number} at the printer; CUPS said {self.cups.error_log()[-1500:]}")
            self.assertEqual(len(self.cups.printed(self.receipts)), number)
            harness.wait_for(lambda: len(self.print_lines(shell)) >= number, 120, f"[impresion] line {number}")
            self.assertEqual(self.print_lines(shell), [SENT_LINE] * number)
            self.check_page_lives(shell, window, number)
        self.assertEqual(self.wait_page_events(shell, 3), [outcome("Recibos", "enviada")] * 3)
        self.assertEqual(self.notices(shell), [], "a notice for receipts that printed")
        self.assertFalse(os.path.exists(self.office), "the default printer printed too")

    def test_a_stopped_printer_holds_the_receipt_and_says_why(self):
        # The reason as the administrator gave it to cupsdisable; the second would break a
        # script that did not escape it.
        for reason in STOP_REASONS:
            with self.subTest(reason=reason):
                try:
                    self.check_stopped_printer(reason)
                finally:
                    self.stop_shell()  # the service's port is fixed: the next shell needs it

    def check_stopped_printer(self, reason):
        self.cups.stop_queue("Recibos", reason)
        printed_before = len(self.cups.printed(self.receipts))
        shell = self.start(silent(printer="Recibos"))
        window = self.main_window(shell)
        harness.wait_for(lambda: self.print_lines(shell), 120, "the [impresion] line")
        self.assertEqual(self.print_lines(shell),
                         [f"[impresion] p\u00e1gina en espera: la impresora \u00abRecibos\u00bb est\u00e1 detenida "
                          f"({reason})"])
        self.check_notice_shown(shell, window)
        self.assertEqual(self.wait_page_events(shell, 1), [outcome("Recibos", "en espera", reason)])
        self.check_keyboard_kept(window)
        self.check_page_lives(shell, window, 1)
        self.assertEqual(len(self.cups.printed(self.receipts)), printed_before, "a stopped printer printed")
        # Paper back in: the receipt that waited comes out.
        self.cups.start_queue("Recibos")
        harness.wait_for(lambda: len(self.cups.printed(self.receipts)) > printed_before, 120,
                         lambda: f"the receipt that waited; CUPS said {self.cups.error_log()[-1500:]}")
        text = subprocess.run(["pdftotext", "-layout", self.cups.printed(self.receipts)[-1], "-"], capture_output=True,
                              text=True, check=True).stdout
        for line in RECEIPT_LINES:
            self.assertIn(line, text)
        self.assertFalse(harness.dialogs(shell.pid), "a dialog appeared")

    def test_a_missing_printer_reaches_the_page_and_the_assistant_with_no_dialog(self):
        # The page may take the outcome in hand (preventDefault), or leave it to the shell's notice.
        for page_shows_outcome in (False, True):
            with self.subTest(page_shows_outcome=page_shows_outcome):
                try:
                    self.check_missing_printer(page_shows_outcome)
                finally:
                    self.stop_shell()  # the service's port is fixed: the next shell needs it

    def check_missing_printer(self, page_shows_outcome):
        shell = self.start(silent(printer="NoExiste"), page_shows_outcome=page_shows_outcome)
        reason = "no se encontr\u00f3 la impresora \u00abNoExiste\u00bb en este equipo"

        def told():
            if harness.dialogs(shell.pid):
                raise AssertionError("a dialog appeared")
            return self.print_lines(shell)
        window = self.main_window(shell)
        self.assertEqual(harness.wait_for(told, 120, "the [impresion] line"),
                         ["[impresion] no se imprimi\u00f3: " + reason])
        if not page_shows_outcome:
            self.check_notice_shown(shell, window)
        self.assertEqual(self.wait_page_events(shell, 1), [outcome("NoExiste", "no impresa", reason)])
        self.check_keyboard_kept(window)
        if page_shows_outcome:
            # The page has the event (its report came back through the service) and a key
            # has gone through the window since: a notice would be there by now.
            self.assertEqual(self.notices(shell), [], "a notice although the page showed the outcome itself")
        # Nothing was printed, so WebKit has no "afterprint" for the page: the event stands
        # for it. The page still paints, and the next request (a click) is answered alike.
        self.wait_page_paints(window)
        self.click(window, PRINT_BUTTON)
        harness.wait_for(lambda: len(self.page_events(shell)) >= 2, 120, "the second request's event")
        self.assertEqual(self.print_lines(shell), ["[impresion] no se imprimi\u00f3: " + reason] * 2)
        self.assertEqual(self.page_events(shell), [outcome("NoExiste", "no impresa", reason)] * 2)
        self.assertIsNone(shell.proc.poll(), "zelmo-pos ended")
        self.assertFalse(os.path.exists(self.receipts) or os.path.exists(self.office), "something was printed")

    def test_a_print_server_that_is_gone_or_silent_is_a_line_and_no_dialog(self):
        for name, reason in PRINT_SERVER_FAILURES:
            with self.subTest(name):
                self.check_print_server_failure(name, reason)

    def check_print_server_failure(self, name, reason):
        address = os.path.join(self.cups.root, name + ".sock")
        if name == "silent":
            # Takes connections and never says a word, as a print server that hangs does.
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(address)
            listener.listen(64)
            self.addCleanup(listener.close)
        shell = self.start(silent(printer="Recibos"), print_server=address)

        def told():
            if harness.dialogs(shell.pid):
                raise AssertionError("a dialog appeared")
            return self.print_lines(shell)
        self.assertEqual(harness.wait_for(told, 120, "the [impresion] line"),
                         ["[impresion] no se imprimi\u00f3: " + reason])
        self.assertEqual(self.wait_page_events(shell, 1), [outcome("Recibos", "no impresa", reason)])
        self.assertIsNone(shell.proc.poll(), "zelmo-pos ended")
        self.stop_shell()

    def test_without_the_policy_the_print_dialog_shows(self):
        shell = self.start(None)
        dialog = harness.wait_for(lambda: (harness.dialogs(shell.pid) or [None])[0], 120, "the print dialog")
        self.assertEqual(self.print_lines(shell), [])
        harness.press(dialog, "Escape")
        harness.wait_for(lambda: not harness.dialogs(shell.pid), 60, "the print dialog to close")
        self.assertFalse(os.path.exists(self.receipts) or os.path.exists(self.office), "something was printed")


if __name__ == "__main__":
    harness.main()
