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

# (what the file holds, its owner, its mode, the "[politica]" lines the start must write)
ROWS = [
    ("applied, with a bad value and an unknown key", GOOD, 0, 0o644,
     ["[politica] /etc/zelmo-pos/policy.json: se aplica update.channel",
      "[politica] update.check_interval_hours: se esperaba un n\u00famero de horas",
      "[politica] claves desconocidas, ignoradas: update.colour"]),
    ("owned by another user", GOOD, NOBODY, 0o644,
     ["[politica] /etc/zelmo-pos/policy.json se ignora entera: el fichero no pertenece a root"]),
    ("writable by the group", GOOD, 0, 0o664,
     ["[politica] /etc/zelmo-pos/policy.json se ignora entera: el fichero se puede modificar sin ser root"]),
    ("not JSON", "{\"kiosk\": ", 0, 0o644,
     ["[politica] /etc/zelmo-pos/policy.json no es JSON v\u00e1lido"]),
]


class AdministratorPolicy(unittest.TestCase):
    def test_each_policy_is_told_in_the_log_and_the_till_starts(self):
        for name, text, owner, mode, lines in ROWS:
            with self.subTest(name):
                harness.administrator_policy(text, owner, mode)
                install = harness.Install(service="startup_ready_service.py")
                shell = harness.Shell(install)
                try:
                    harness.wait_for(lambda: support.main_window(shell), 60, "the main window")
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
