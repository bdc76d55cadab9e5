"""The release helper signs the per-user archive and writes its manifest entry in one step,
with a throw-away minisign key; the signature verifies with `minisign -V`, and its trusted
comment names the version and the file. An archive whose shell reports another version is
refused."""

import base64
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_support as support  # noqa: E402

TOOL = os.path.join(support.SOURCE_DIR, "tools", "release", "release_linux_archive.py")
URL_BASE = "https://actualizaciones.zelmo.example/descargas/zelmo-pos/"


class ReleaseArchive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        _, cls.archive = support.ensure_packages()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zelmo-release-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.work])
        self.public_key = os.path.join(self.work, "throwaway.pub")
        self.secret_key = os.path.join(self.work, "throwaway.key")
        subprocess.run(["minisign", "-G", "-W", "-p", self.public_key, "-s", self.secret_key],
                       check=True, capture_output=True)
        self.output = os.path.join(self.work, "dist")

    def release(self, *extra, archive=None, version=None):
        return subprocess.run([sys.executable, TOOL, "--version", version or support.version(),
                               "--secret-key", self.secret_key, "--url-base", URL_BASE,
                               "--archive", archive or self.archive, "--output", self.output, *extra],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)

    def test_signs_the_archive_and_writes_its_linux_entry(self):
        result = self.release("--notes", "Arreglos de impresión", "--pub-date", "2026-12-16T08:00:00Z")
        self.assertEqual(result.returncode, 0, result.stderr)
        name = os.path.basename(self.archive)
        published = os.path.join(self.output, name)
        with open(published, "rb") as copy, open(self.archive, "rb") as original:
            self.assertEqual(copy.read(), original.read())
        verified = subprocess.run(["minisign", "-V", "-p", self.public_key, "-m", published, "-x", published + ".sig"],
                                  check=True, capture_output=True, text=True)
        self.assertIn(f"Trusted comment: zelmo-pos {support.version()} {name}\n", verified.stdout)

        with open(os.path.join(self.output, "latest.json"), encoding="utf-8") as handle:
            manifest = json.load(handle)
        self.assertEqual(manifest["version"], support.version())
        self.assertEqual(manifest["notes"], "Arreglos de impresión")
        self.assertEqual(manifest["pub_date"], "2026-12-16T08:00:00Z")
        self.assertEqual(list(manifest["platforms"]), ["linux-x86_64"])
        entry = manifest["platforms"]["linux-x86_64"]
        self.assertEqual(entry["url"], URL_BASE + name)
        with open(published + ".sig", "rb") as handle:
            self.assertEqual(base64.b64decode(entry["signature"]), handle.read())
        with open(self.secret_key, encoding="ascii") as handle:
            secret = handle.read().splitlines()[1]
        self.assertNotIn(secret, result.stdout + result.stderr)

    def test_fleet_options_reach_a_signed_channel_manifest(self):
        result = self.release("--channel", "beta", "--rollout", "25", "--critical",
                              "--expires", "2027-01-31T00:00:00Z")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.output, "latest.json")), "the stable manifest was written")
        manifest_path = os.path.join(self.output, "latest-beta.json")
        verified = subprocess.run(["minisign", "-V", "-p", self.public_key, "-m", manifest_path,
                                   "-x", manifest_path + ".minisig"], capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        with open(manifest_path, encoding="utf-8") as handle:
            manifest = json.load(handle)
        self.assertEqual(manifest["rollout"], {"percent": 25})
        self.assertIs(manifest["critical"], True)
        self.assertEqual(manifest["expires"], "2027-01-31T00:00:00Z")
        first = manifest["sequence"]

        # Stopping it: the same manifest again, rollout 0, a higher sequence, signed again.
        stop = subprocess.run([sys.executable, os.path.join(os.path.dirname(TOOL), "make_update_manifest.py"),
                               "--manifest-only", "--channel", "beta", "--rollout", "0", "--secret-key",
                               self.secret_key, "--output", self.output],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(stop.returncode, 0, stop.stderr)
        with open(manifest_path, encoding="utf-8") as handle:
            stopped = json.load(handle)
        self.assertEqual(stopped["rollout"], {"percent": 0})
        self.assertGreater(stopped["sequence"], first)
        self.assertEqual(stopped["platforms"], manifest["platforms"])
        verified = subprocess.run(["minisign", "-V", "-p", self.public_key, "-m", manifest_path,
                                   "-x", manifest_path + ".minisig"], capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stderr)

    def test_merges_into_the_manifest_of_the_same_version(self):
        os.makedirs(self.output)
        with open(os.path.join(self.output, "latest.json"), "w", encoding="utf-8") as handle:
            json.dump({"version": support.version(), "platforms": {
                "windows-x86_64-nsis": {"url": "https://u/setup.exe", "signature": "c2ln"}}}, handle)
        result = self.release("--merge")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.output, "latest.json"), encoding="utf-8") as handle:
            self.assertEqual(sorted(json.load(handle)["platforms"]), ["linux-x86_64", "windows-x86_64-nsis"])

    def test_refuses_what_is_not_this_versions_linux_update_package(self):
        version = support.version()
        installer = os.path.join(self.work, "with-installer", f"zelmo-pos-{version}-linux-x86_64.zip")
        os.makedirs(os.path.dirname(installer))
        for name in ("zelmo-pos", "setup.exe"):
            with open(os.path.join(self.work, name), "w") as handle:
                handle.write("#!/bin/sh\n")
            os.chmod(os.path.join(self.work, name), 0o755)
        subprocess.run(["zip", "-q", installer, "zelmo-pos", "setup.exe"], cwd=self.work, check=True)
        not_executable = os.path.join(self.work, "plain", f"zelmo-pos-{version}-linux-x86_64.zip")
        os.makedirs(os.path.dirname(not_executable))
        os.chmod(os.path.join(self.work, "zelmo-pos"), 0o644)
        subprocess.run(["zip", "-q", not_executable, "zelmo-pos"], cwd=self.work, check=True)
        # An older build's shell zipped under this version's name.
        older = os.path.join(self.work, "older", f"zelmo-pos-{version}-linux-x86_64.zip")
        os.makedirs(os.path.dirname(older))
        with open(os.path.join(self.work, "zelmo-pos"), "w") as handle:
            handle.write('#!/bin/sh\n[ "$1" = --version ] && echo "zelmo-pos 1.0.1"\n')
        os.chmod(os.path.join(self.work, "zelmo-pos"), 0o755)
        subprocess.run(["zip", "-q", older, "zelmo-pos"], cwd=self.work, check=True)

        cases = [
            ("a Windows installer inside", {"archive": installer}, "Windows installer"),
            ("a shell that is not executable", {"archive": not_executable}, "no executable zelmo-pos"),
            ("a shell that reports another version", {"archive": older},
             "reports 'zelmo-pos 1.0.1' (exit status 0), not 'zelmo-pos " + version + "'"),
            ("another version's name", {"version": "9.9.9"}, "is not named zelmo-pos-9.9.9-linux-x86_64.zip"),
            ("a version that is no semantic version", {"version": "1.0"}, "not a semantic version"),
        ]
        for what, arguments, message in cases:
            with self.subTest(what):
                result = self.release(**arguments)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.output, "latest.json")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
