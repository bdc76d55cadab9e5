"""The administrator's policy file, /etc/zelmo-pos/policy.json: read once at start, with one
"[politica]" line for each thing worth knowing (what applies, a bad value kept at its default,
unknown keys, a file ignored because someone other than root could have written it), and
never a reason for the till not to start."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import startup_support as support  # noqa: E402

NOBODY = 65534
GOOD = json.dumps({"update": {"channel": "beta", "check_interval_hours": "six", "colour": "red"}})

SCREEN = (0, 0, 1600, 1000)  # the harness's display
# Kiosk mode with a number too large for a double elsewhere in the same file.
KIOSK_WITH_A_HUGE_NUMBER = '{"kiosk": {"enabled": true}, "update": {"check_interval_hours": 1e400}}'


def fullscreen_window(shell):
    return next((w for w in support.shell_windows(shell)
                 if "_NET_WM_STATE_FULLSCREEN" in harness.window_property(w, "_NET_WM_STATE")), None)


def kiosk_window_seen(shell):
    """The main window in kiosk mode, once it covers the whole screen."""
    window = fullscreen_window(shell)
    return window if window and harness.geometry(window) == SCREEN else None


# (what the file holds, its owner, its mode, the "[politica]" lines the start must write, what
# the person at the till sees: the maximized main window, or kiosk mode's full screen)
ROWS = [
    ("applied, with a bad value and an unknown key", GOOD, 0, 0o644,
     ["[politica] /etc/zelmo-pos/policy.json: se aplica update.channel",
      "[politica] update.check_interval_hours: se esperaba un n\u00famero de horas",
      "[politica] claves desconocidas, ignoradas: update.colour"], support.main_window),
    ("owned by another user", GOOD, NOBODY, 0o644,
     ["[politica] /etc/zelmo-pos/policy.json se ignora entera: el fichero no pertenece a root"], support.main_window),
    ("writable by the group", GOOD, 0, 0o664,
     ["[politica] /etc/zelmo-pos/policy.json se ignora entera: el fichero se puede modificar sin ser root"],
     support.main_window),
    ("not JSON", "{\"kiosk\": ", 0, 0o644,
     ["[politica] /etc/zelmo-pos/policy.json no es JSON v\u00e1lido"], support.main_window),
    ("a number too large for a double costs its own setting only", KIOSK_WITH_A_HUGE_NUMBER, 0, 0o644,
     ["[politica] /etc/zelmo-pos/policy.json: se aplica kiosk.enabled",
      "[politica] update.check_interval_hours: n\u00famero fuera de rango (1e400); queda el valor por defecto (6)"],
     kiosk_window_seen),
]


class AdministratorPolicy(unittest.TestCase):
    def test_each_policy_is_told_in_the_log_and_the_till_starts(self):
        for name, text, owner, mode, lines, seen in ROWS:
            with self.subTest(name):
                harness.administrator_policy(text, owner, mode)
                install = harness.Install(service="startup_ready_service.py")
                shell = harness.Shell(install)
                try:
                    harness.wait_for(lambda: seen(shell), 90, f"the main window ({seen.__name__})")
                    harness.wait_for(lambda: all(line in support.log_text(install) for line in lines), 30,
                                     f"the policy's lines {lines} in the log")
                    policy_lines = [line for line in shell.stderr().splitlines() if "[politica]" in line]
                    self.assertEqual(len(policy_lines), len(lines), policy_lines)
                finally:
                    shell.kill()
                    for pid in harness.service_processes(install):
                        support.kill_if_alive(pid)
                    install.cleanup()

    def test_no_policy_no_line(self):
        harness.administrator_policy(None)
        install = harness.Install(service="startup_ready_service.py")
        shell = harness.Shell(install)
        try:
            harness.wait_for(lambda: support.main_window(shell), 60, "the main window")
            self.assertNotIn("[politica]", shell.stderr())
        finally:
            shell.kill()
            for pid in harness.service_processes(install):
                support.kill_if_alive(pid)
            install.cleanup()


if __name__ == "__main__":
    harness.main()
