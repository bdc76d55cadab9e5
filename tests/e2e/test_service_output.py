"""The service's output as the shell relays it: both of its streams go unchanged (invalid
UTF-8 as U+FFFD) to the shell's standard output, its end is reported on standard error with
"[sidecar] terminó con código Some(3)" after every line, and the startup failure dialog
follows; dismissing it ends the shell with 1 and leaves no service behind."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

FATAL_TITLE = "Zelmo POS no pudo iniciar"


class ServiceOutput(unittest.TestCase):
    def setUp(self):
        self.install = harness.Install(service="service_mixed_output.py")
        self.shell = None

    def tearDown(self):
        if self.shell:
            self.shell.kill()
        self.install.cleanup()

    def test_mixed_lines_and_exit_code_3(self):
        self.shell = harness.Shell(self.install)
        harness.wait_for(lambda: "[sidecar] termin" in self.shell.stderr(), 60, "the termination line")

        with open(self.shell.stdout_path, "rb") as f:
            out = f.read()
        # The two streams interleave in any order; each keeps its own.
        from_stderr = [b"aviso en stderr\n", "otra línea de error\n".encode()]
        positions = [out.find(line) for line in from_stderr]
        self.assertTrue(all(p >= 0 for p in positions), out)
        self.assertLess(positions[0], positions[1])
        for line in from_stderr:
            out = out.replace(line, b"", 1)
        self.assertEqual(out, b"uno\r\n50%\rmal \xef\xbf\xbd byte\n   \nsin final")
        self.assertEqual(self.shell.stderr(), "[sidecar] terminó con código Some(3)\n")

        dialog = harness.wait_window(FATAL_TITLE, timeout=60, pid=self.shell.pid)
        harness.press_in_dialog(self.shell, dialog, "Return")
        self.assertEqual(self.shell.wait(60), 1)
        with open(os.path.join(self.install.bin_dir, "service.pid")) as f:
            pid = int(f.read())
        self.assertFalse(os.path.exists(f"/proc/{pid}"), "the service (reaped) is gone")
        self.assertEqual(self.shell.stderr(), "[sidecar] terminó con código Some(3)\n")


if __name__ == "__main__":
    harness.main()
