"""The service's environment as the real shell hands it over: the nine variables (the
secrets checked by shape and hash only, never printed), inherited variables kept or
replaced regardless of letter case, the working folder, and secrets that persist from one
start to the next until secrets.json is deleted. No service is left after the shell ends."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SECRETS = ("ZELMO_JWT_SECRET", "ZELMO_SCANNER_TOKEN", "ZELMO_DB_ENCRYPTION_KEY")
HEX64 = re.compile(r"(?<![0-9a-f])[0-9a-f]{64}(?![0-9a-f])")


class ServiceEnvironment(unittest.TestCase):
    def setUp(self):
        self.install = harness.Install(service="service_env_report.py")
        self.shell = None
        self.service_pid = None

    def tearDown(self):
        if self.shell:
            self.shell.kill()
        if self.service_pid and harness.alive(self.service_pid):
            os.kill(self.service_pid, 9)
        self.install.cleanup()

    def run_once(self, extra_env=None):
        """Starts the shell, reads the service's report, closes the splash like a user."""
        pid_file = os.path.join(self.install.bin_dir, "service.pid")
        if os.path.exists(pid_file):
            os.unlink(pid_file)
        self.shell = harness.Shell(self.install, extra_env=extra_env)
        harness.wait_for(lambda: "report done" in self.shell.stdout(), 60, "the service's report")
        report = {}
        for line in self.shell.stdout().splitlines():
            if line.startswith("report "):
                body = line[len("report "):]
                key, sep, value = body.partition("=")
                if sep and " " not in key:
                    report[key] = value
                else:
                    parts = body.split(" ")
                    report[parts[0]] = " ".join(parts[1:])
        with open(pid_file) as f:
            service_pid = self.service_pid = int(f.read())

        splash = harness.wait_window("Zelmo POS", timeout=60, pid=self.shell.pid)
        harness.press(splash, "alt+F4")
        self.assertEqual(self.shell.wait(60), 0, self.shell.stderr())
        # Stopped at the exit event, not left behind (the script's process runs python, so
        # it is followed by its pid rather than by its executable).
        harness.wait_for(lambda: not harness.alive(service_pid), 60, "the service to be gone")
        # The shell itself never shows a secret: nothing shaped like one on either stream.
        self.assertIsNone(HEX64.search(self.shell.stdout()), "a 64-digit hex value on standard output")
        self.assertIsNone(HEX64.search(self.shell.stderr()), "a 64-digit hex value on standard error")
        return report

    def test_variables_replace_inherited_ones_and_secrets_persist_until_deleted(self):
        env = {"NODE_ENV": "development", "node_env": "dev", "Zelmo_App_Version": "0.0.1", "ZELMO_E2E_KEEP": "kept"}
        first = self.run_once(env)
        data = self.install.data_dir
        self.assertEqual(first["ZELMO_DB_URL"], "file:" + os.path.join(data, "zelmo.db"))
        self.assertEqual(first["ZELMO_UPLOADS_DIR"], os.path.join(data, "uploads"))
        self.assertTrue(os.path.isdir(os.path.join(data, "uploads")))
        self.assertEqual(first["ZELMO_MIGRATIONS_DIR"], os.path.join(self.install.bin_dir, "drizzle"))
        self.assertEqual(first["ZELMO_STATIC_DIR"], os.path.join(self.install.bin_dir, "ui"))
        self.assertEqual(first["ZELMO_APP_VERSION"], "1.0.2")
        self.assertEqual(first["NODE_ENV"], "production")
        self.assertEqual(first["lowercase"], "node_env absent")
        self.assertEqual(first["ZELMO_E2E_KEEP"], "kept")
        self.assertEqual(first["cwd"], self.install.bin_dir)
        hashes = {}
        for name in SECRETS:
            shape, digest = first[name].split(" ")
            self.assertEqual(shape, "hex64", name)
            hashes[name] = digest
        self.assertEqual(len(set(hashes.values())), 3, "three different secrets")

        secrets_file = os.path.join(data, "secrets.json")
        before = os.stat(secrets_file)
        self.assertEqual(before.st_mode & 0o777, 0o600)
        with open(secrets_file, "rb") as f:
            self.assertTrue(f.read().startswith(b"ZELMO-DP1\n"), "the file is in protected form")

        second = self.run_once()
        self.assertEqual({n: second[n].split(" ")[1] for n in SECRETS}, hashes, "same secrets on the second start")
        after = os.stat(secrets_file)
        self.assertEqual((before.st_ino, before.st_mtime_ns), (after.st_ino, after.st_mtime_ns), "not rewritten")

        os.unlink(secrets_file)
        third = self.run_once()
        for name in SECRETS:
            self.assertNotEqual(third[name].split(" ")[1], hashes[name], name)

    def test_a_plain_secrets_file_is_used_and_stored_again_in_protected_form(self):
        os.makedirs(self.install.data_dir)
        secrets_file = os.path.join(self.install.data_dir, "secrets.json")
        with open(secrets_file, "w") as f:
            f.write('{"jwt": "j-plain", "scanner": "", "db": "d-plain", "extra": true}')
        report = self.run_once()
        import hashlib
        self.assertEqual(report["ZELMO_JWT_SECRET"].split(" ")[1], hashlib.sha256(b"j-plain").hexdigest()[:16])
        self.assertEqual(report["ZELMO_SCANNER_TOKEN"].split(" ")[1], hashlib.sha256(b"").hexdigest()[:16])
        with open(secrets_file, "rb") as f:
            stored = f.read()
        self.assertTrue(stored.startswith(b"ZELMO-DP1\n"))
        self.assertNotIn(b"d-plain", stored)
        self.assertEqual(os.listdir(self.install.data_dir).count("secrets.json"), 1)
        self.assertEqual(sorted(os.listdir(self.install.data_dir)), ["secrets.json", "uploads"])


if __name__ == "__main__":
    harness.main()
