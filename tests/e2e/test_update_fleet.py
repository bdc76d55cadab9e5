"""A fleet's update manifest over HTTPS with the test CA: signed beside it with minisign, staged
by each till's kept rollout group, guarded by expiry and sequence, picked by the channel the
administrator's policy names, trusted through a key rotation; and `--update-status`."""

import base64
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import update_support as support  # noqa: E402

REFUSED = "[updater] manifiesto rechazado: "
PACKAGE_PATH = "/paquetes/zelmo-pos-update.bin"
NEXT_KEY = os.path.join(support.FIXTURES, "update-next.key")


class UpdateFleet(support.UpdateServerCase):
    def state_folder(self):
        return os.path.join(self.install.env["XDG_STATE_HOME"], "com.zelmo.pos", "updater")

    def keep(self, name, text):
        """Sets one of the updater's state files, as the till would have kept it."""
        os.makedirs(self.state_folder(), mode=0o700, exist_ok=True)
        with open(os.path.join(self.state_folder(), name), "w") as f:
            f.write(text)

    def kept(self, name):
        path = os.path.join(self.state_folder(), name)
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read().strip()

    def release(self, sequence, key=None, **members):
        """A manifest offering 1.0.3 with a package signed by the test key (or `key`)."""
        package = b"MZ fleet release"
        comment = support.release_comment("1.0.3", PACKAGE_PATH)
        signature = sign_with(package, self.work, key, comment) if key else support.sign(package, self.work, comment)
        with self.server.lock:
            self.server.files[PACKAGE_PATH] = package
        manifest = {"version": "1.0.3", "url": f"https://127.0.0.1:{support.PORT}{PACKAGE_PATH}",
                    "signature": signature, "sequence": sequence}
        manifest.update(members)
        return manifest

    def restart_install(self, shell_binary=support.SHELL_BINARY):
        """A fresh till (its own folders) with `shell_binary`; the server stays."""
        if self.shell:
            self.shell.kill()
        support.kill_services(self.install)
        self.install.cleanup()
        self.install = harness.Install(service="stand-in", shell_binary=shell_binary)
        support.record_installer_kind(self.install.shell_path, "nsis")
        self.work = tempfile.mkdtemp(dir=self.install.root, prefix="server-")

    def check_once(self, manifest_path=support.MANIFEST_PATH):
        """Starts the shell and lets its one check run to its end. Gives its [updater] lines
        and whether the update question came up."""
        self.server.forget_requests()
        release = self.server.hold(manifest_path)
        self.shell = harness.Shell(self.install)
        harness.wait_for(lambda: manifest_path in self.server.paths_requested(), 60, "the manifest request")
        flow = support.update_flow_thread(self.shell)
        self.assertIsNotNone(flow, "the update flow's thread was not there while the manifest was held")
        release.set()

        def question_or_end():
            window = support.dialog_window(self.shell, support.QUESTION_TITLE)
            if window:
                return "asked"
            # The question is shown by the flow's thread, which waits for the answer: once the
            # thread is gone, no question is coming.
            return None if os.path.exists(f"/proc/{self.shell.pid}/task/{flow}") else "ended"

        outcome = harness.wait_for(question_or_end, 60, "the update question or the end of the check")
        lines = support.updater_lines(self.shell)
        self.shell.kill()
        self.shell = None
        support.kill_services(self.install)
        return lines, outcome == "asked"

    def test_staged_rollout_offers_by_group(self):
        rows = [
            # (what, rollout members, kept group, offered)
            ("inside the percentage", {"rollout": {"percent": 31}}, 30, True),
            ("outside the percentage", {"rollout": {"percent": 30}}, 30, False),
            ("stopped with rollout 0", {"rollout": {"percent": 0}}, 0, False),
            ("critical skips the stages", {"rollout": {"percent": 1}, "critical": True}, 99, True),
        ]
        for sequence, (what, members, group, offered) in enumerate(rows, start=1):
            with self.subTest(what):
                self.keep("rollout-group", f"{group}\n")
                self.server.publish_manifest(self.release(sequence, **members), self.work)
                lines, asked = self.check_once()
                self.assertEqual(asked, offered)
                self.assertEqual(lines, [])
                self.assertEqual(self.kept("rollout-group"), str(group), "the group was drawn again")
                self.assertEqual(self.kept("highest-sequence"), str(sequence))

    def test_untrustworthy_manifests_are_refused_with_one_line(self):
        rows = [
            # (what, manifest, how it is served, the line after the prefix)
            ("tampered", self.release(60), "tampered", "The manifest's signature is not valid: "
             "The signature verification failed"),
            ("unsigned", self.release(60), "unsigned", "The manifest is not signed: its signature "
             f"https://127.0.0.1:{support.PORT}{support.MANIFEST_PATH}.minisig could not be fetched (HTTP status 404)"),
            ("signed by another key", self.release(60), "other key", "The manifest's signature is not valid: "
             "The signature was created with a different key than the one provided"),
            ("expired", self.release(60, expires="2020-01-01T00:00:00Z"), "signed",
             "The manifest expired at 2020-01-01T00:00:00Z (this till's clock reads "),
            ("lower sequence", self.release(49), "signed", "The manifest's sequence 49 is lower than 50, "
             "accepted before: an older manifest is refused"),
        ]
        for what, manifest, how, line in rows:
            with self.subTest(what):
                self.keep("highest-sequence", "50\n")
                self.server.publish_manifest(manifest, self.work, signed=how != "unsigned",
                                             key=NEXT_KEY if how == "other key" else None)
                if how == "tampered":
                    with self.server.lock:
                        body = self.server.files[support.MANIFEST_PATH]
                        self.server.files[support.MANIFEST_PATH] = body.replace(b'"sequence": 60', b'"sequence": 61')
                lines, asked = self.check_once()
                self.assertFalse(asked)
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith(REFUSED + line), lines[0])
                self.assertEqual(self.kept("highest-sequence"), "50")
                self.assertNotIn(PACKAGE_PATH, self.server.paths_requested())

    def test_channel_pin_and_switch_from_the_policy(self):
        beta_path = support.MANIFEST_PATH.replace("latest.json", "latest-beta.json")
        self.server.publish_manifest(self.release(5), self.work)  # stable: offered to anyone
        self.server.publish_manifest(self.release(6, rollout={"percent": 100}), self.work, path=beta_path)
        rows = [
            # (what, policy, manifest asked, offered, lines)
            ("beta channel", {"update": {"channel": "beta"}}, beta_path, True, []),
            ("pinned to another line", {"update": {"version_prefix": "1.1."}}, support.MANIFEST_PATH, False, []),
            ("pinned to this line", {"update": {"version_prefix": "1.0."}}, support.MANIFEST_PATH, True, []),
        ]
        for what, policy, path, offered, expected_lines in rows:
            with self.subTest(what):
                harness.administrator_policy(json.dumps(policy))
                lines, asked = self.check_once(path)
                self.assertEqual(asked, offered)
                self.assertEqual(lines, expected_lines)
                self.assertIn(path + ".minisig", self.server.paths_requested())

        harness.administrator_policy(json.dumps({"update": {"enabled": False}}))
        self.server.forget_requests()
        self.shell = harness.Shell(self.install)
        lines = harness.wait_for(lambda: support.updater_lines(self.shell), 60, "the updater line")
        self.assertEqual(lines, ["[updater] desactivado por la política del administrador (update.enabled): "
                                 "no se comprueba"])
        self.assertEqual(self.server.paths_requested(), [])
        harness.administrator_policy(None)

    def test_key_rotation_both_halves(self):
        rows = [
            # (what, shell, key the release is signed with, offered)
            ("release N trusts both, signed with the current key", "zelmo-pos-update-test-keys-both", None, True),
            ("release N trusts both, signed with the next key", "zelmo-pos-update-test-keys-both", NEXT_KEY, True),
            ("release N+1 trusts the next key, signed with it", "zelmo-pos-update-test-key-next", NEXT_KEY, True),
            ("a shell that trusts only the current key refuses the next one's", support.SHELL_BINARY, NEXT_KEY, False),
        ]
        for sequence, (what, shell_binary, key, offered) in enumerate(rows, start=1):
            with self.subTest(what):
                self.restart_install(shell_binary)
                self.server.publish_manifest(self.release(sequence, key=key), self.work, key=key)
                lines, asked = self.check_once()
                self.assertEqual(asked, offered, lines)
                if offered:
                    self.assertEqual(lines, [])
                else:
                    self.assertEqual(lines, [REFUSED + "The manifest's signature is not valid: "
                                             "The signature was created with a different key than the one provided"])

    def test_update_status_without_a_display(self):
        harness.administrator_policy(json.dumps({"update": {"channel": "beta", "version_prefix": "1.0.",
                                                           "install_window": {"start": "02:30", "minutes": 90}}}))
        self.keep("rollout-group", "42\n")
        self.keep("last-check.json", json.dumps({"time": "2026-12-16T20:01:00Z", "result": "ofrecida 1.0.3"}))
        self.keep("waiting-offer.json", json.dumps({"version": "1.0.3", "found": "2026-12-16T20:01:00Z"}))
        env = dict(self.install.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        done = subprocess.run([self.install.shell_path, "--update-status"], env=env, capture_output=True,
                              timeout=60 * harness.TIME_SCALE)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.decode("utf-8").splitlines(), [
            "versión: 1.0.2",
            "actualizaciones: activadas",
            "canal: beta",
            "versión fijada: 1.0.*",
            "grupo: 42 (de 0 a 99)",
            "última comprobación: 2026-12-16T20:01:00Z — ofrecida 1.0.3",
            "actualización en espera: 1.0.3 (encontrada 2026-12-16T20:01:00Z)",
            "ventana de instalación: desde las 02:30 (hora local), 90 min",
        ])
        harness.administrator_policy(None)


def sign_with(package, work_dir, key, trusted_comment):
    """The package's signature as the manifest carries it, made with the secret key file `key`."""
    handle, path = tempfile.mkstemp(dir=work_dir, prefix="package-")
    with os.fdopen(handle, "wb") as f:
        f.write(package)
    subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", path + ".minisig", "-t", trusted_comment],
                   check=True, stdin=subprocess.DEVNULL, capture_output=True)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode("ascii")


if __name__ == "__main__":
    harness.main()
