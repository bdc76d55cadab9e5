"""Receipt printing: a page's window.print() shows the system's print dialog, unless the
administrator's policy asks for silent printing; then the page goes at once, with no dialog,
to the named printer (or the default one) on the paper the policy gives, and one
"[impresion]" line says how the job went. A printer that does not exist is a line, never a
dialog. The printers are queues of a real CUPS server that this test starts for itself."""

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
MM = 72 / 25.4  # PDF points in a millimetre
# A print server that is not there at all, or one that takes the connection and never
# answers, and what the line says of each.
PRINT_SERVER_FAILURES = [
    ("gone", "no se encontr\u00f3 la impresora \u00abRecibos\u00bb en este equipo"),
    ("silent", "el sistema de impresi\u00f3n no respondi\u00f3 en 20 s al buscar la impresora \u00abRecibos\u00bb"),
]


def silent(**printing):
    return json.dumps({"printing": dict(silent=True, **printing)})


class SilentPrinting(unittest.TestCase):
    def setUp(self):
        self.cups = cups_server.CupsServer().__enter__()
        self.addCleanup(self.cups.__exit__, None, None, None)
        self.receipts = self.cups.add_receipt_printer("Recibos")
        self.office = self.cups.add_receipt_printer("Oficina", default=True)

    def start(self, policy, print_server=None):
        harness.administrator_policy(policy)
        install = harness.Install(service="receipt_service.py")
        shell = harness.Shell(install, extra_env={"CUPS_SERVER": print_server or self.cups.socket})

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

    def test_a_missing_printer_is_a_line_and_no_dialog(self):
        shell = self.start(silent(printer="NoExiste"))
        wanted = "[impresion] no se imprimi\u00f3: no se encontr\u00f3 la impresora \u00abNoExiste\u00bb en este equipo"

        def told():
            if harness.dialogs(shell.pid):
                raise AssertionError("a dialog appeared")
            return self.print_lines(shell)
        self.assertEqual(harness.wait_for(told, 120, "the [impresion] line"), [wanted])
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
