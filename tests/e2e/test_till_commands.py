"""What a till's administrator runs in a terminal: `zelmo-pos --help` prints its usage and
starts nothing (no window, no service, no claim on the session); `zelmo-pos --status` tells,
without a display and without changing anything, whether this copy updates itself and why
not, kiosk mode and printing as the policy sets them, how the printer's queue stands on the
print server, the policy's notes, and how the last start went (kept across runs)."""

import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cups_server  # noqa: E402
import harness  # noqa: E402
import startup_support as support  # noqa: E402

POLICY = ('{"kiosk": {"enabled": true}, "printing": {"silent": true, "printer": "Recibos"},'
          ' "update": {"check_interval_hours": 1e400}}')
SCREEN = (0, 0, 1600, 1000)


def folder_listing(root):
    """Every path under `root`, for telling that a command changed nothing."""
    return sorted(os.path.join(path, name) for path, folders, files in os.walk(root) for name in folders + files)


class TillCommands(unittest.TestCase):
    def setUp(self):
        self.install = harness.Install(service="stand-in")
        self.cups = cups_server.CupsServer().__enter__()
        self.shell = None

    def tearDown(self):
        if self.shell:
            self.shell.kill()
        for pid in harness.service_processes(self.install):
            support.kill_if_alive(pid)
        self.cups.__exit__(None, None, None)
        self.install.cleanup()
        harness.administrator_policy(None)

    def command(self, *args, display=False):
        env = dict(self.install.env, CUPS_SERVER=self.cups.socket)
        if not display:
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
        done = subprocess.run([self.install.shell_path, *args], env=env, capture_output=True,
                              timeout=60 * harness.TIME_SCALE)
        return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")

    def status_lines(self):
        code, out, err = self.command("--status")
        self.assertEqual(code, 0, err)
        return out.splitlines()

    def test_help_starts_nothing(self):
        before = folder_listing(self.install.root)
        code, out, err = self.command("--help", display=True)
        self.assertEqual(code, 0, err)
        self.assertTrue(out.startswith("Uso: zelmo-pos [ORDEN]\n"), out)
        for command in ("--status", "--update-status", "--version", "--self-check", "--install [--autostart]",
                        "/etc/zelmo-pos/policy.json"):
            self.assertIn(command, out)
        self.assertEqual(err, "")
        # No log, no lock in the session's folder, no data folder, no service.
        self.assertEqual(folder_listing(self.install.root), before)
        self.assertEqual(harness.service_processes(self.install), [])

        # With a shell running in the session, --help is still answered, and not handed over.
        self.shell = harness.Shell(self.install)
        harness.wait_for(lambda: support.main_window(self.shell), 60, "the main window")
        running_err = self.shell.stderr()
        code, out, _ = self.command("--help", display=True)
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("Uso: zelmo-pos"), out)
        self.assertEqual(len(support.shell_windows(self.shell)), 1)
        self.assertNotIn("[instance]", self.shell.stderr()[len(running_err):])

    def test_status_tells_the_truth_without_a_display_and_changes_nothing(self):
        harness.administrator_policy(POLICY)
        self.cups.add_receipt_printer("Oficina", default=True)
        self.cups.add_receipt_printer("Recibos")
        subprocess.run(["cupsdisable", "-r", "sin papel", "Recibos"], env=self.cups.env, check=True)

        before = folder_listing(self.install.root)
        lines = self.status_lines()
        self.assertEqual(folder_listing(self.install.root), before, "--status changed files")
        # A build run from where it was copied never replaces itself.
        self.assertIn("actualizaciones: desactivadas: compilado desde el código fuente o copiado a mano, no se "
                      "actualiza solo (zelmo-pos --install lo instala por usuario)", lines)
        self.assertIn("quiosco: activado (pantalla completa, no se puede cerrar, puntero oculto)", lines)
        self.assertIn("impresión: silenciosa (sin diálogo)", lines)
        self.assertIn("impresora pedida: «Recibos»", lines)
        self.assertIn("impresora predeterminada: «Oficina»", lines)
        self.assertIn("cola «Recibos»: detenida (sin papel), acepta trabajos", lines)
        self.assertIn("política: /etc/zelmo-pos/policy.json: se aplica kiosk.enabled, printing.printer, printing.silent",
                      lines)
        self.assertIn("política: update.check_interval_hours: número fuera de rango (1e400); queda el valor por "
                      "defecto (6)", lines)
        self.assertIn("último arranque: ninguno anotado", lines)
        code, update_lines, _ = self.command("--update-status")
        self.assertEqual(code, 0)
        self.assertEqual(update_lines.splitlines(), lines[:len(update_lines.splitlines())])
        self.assertTrue(update_lines.splitlines()[-1].startswith("ventana de instalación: "), update_lines)

        # A start that reached its kiosk window and was ended by SIGTERM.
        self.shell = harness.Shell(self.install, extra_env={"CUPS_SERVER": self.cups.socket})
        harness.wait_for(lambda: any(harness.geometry(w) == SCREEN for w in support.shell_windows(self.shell)), 90,
                         "the kiosk window over the whole screen")
        running = rf"^último arranque: \S+Z, versión \S+ \(pid {self.shell.pid}\): ventana principal abierta; sin fin anotado"
        harness.wait_for(lambda: any(re.match(running, line) for line in self.status_lines()), 30,
                         "--status to tell of the running start")
        os.kill(self.shell.pid, signal.SIGTERM)
        self.assertEqual(self.shell.wait(60), 0, self.shell.stderr())
        ended = [line for line in self.status_lines() if line.startswith("último arranque: ")]
        self.assertRegex(ended[0], rf"^último arranque: \S+Z, versión \S+ \(pid {self.shell.pid}\): ventana principal "
                                   r"abierta; terminó \S+Z con código 0 \(SIGTERM \(fin de la sesión o el "
                                   r"administrador\)\)$")

    def test_status_without_a_print_server(self):
        self.cups.__exit__(None, None, None)
        lines = self.status_lines()
        self.assertIn("impresora pedida: la predeterminada del sistema", lines)
        self.assertTrue(any(line.startswith("cola: estado de la cola no disponible (") for line in lines), lines)
        self.assertIn("quiosco: desactivado", lines)


if __name__ == "__main__":
    harness.main()
