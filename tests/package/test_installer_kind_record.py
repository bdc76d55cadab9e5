"""The packaging tool that rewrites the installer kind recorded in the shell: only the field
changes, and a file without exactly one record, or a kind that is no kind, is left as it was."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_support as support  # noqa: E402

TAG = b"zelmo-pos installer kind record:"


def tool(*args):
    return subprocess.run([sys.executable, support.INSTALLER_KIND_TOOL, *args], capture_output=True, text=True)


class InstallerKindRecord(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zelmo-record-")
        self.addCleanup(shutil.rmtree, self.work)

    def fixture(self, content):
        path = os.path.join(self.work, "file")
        with open(path, "wb") as handle:
            handle.write(content)
        os.chmod(path, 0o755)
        return path

    def test_rewrites_only_the_field(self):
        before, after = b"\x7fELF" + b"\x01" * 100, b"\x02" * 50
        path = self.fixture(before + TAG + b"unknown".ljust(32, b"\0") + after)
        self.assertEqual(tool("write", path, "deb").returncode, 0)
        with open(path, "rb") as handle:
            self.assertEqual(handle.read(), before + TAG + b"deb".ljust(32, b"\0") + after)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o755)
        self.assertEqual(tool("read", path).stdout, "deb\n")

    def test_refusals_leave_the_file_as_it_was(self):
        record = TAG + b"unknown".ljust(32, b"\0")
        cases = [
            ("no record", b"just bytes" * 10, "deb", "holds no installer kind record"),
            ("two records", record + b"gap" + record, "deb", "more than once"),
            ("a record cut short", b"x" + TAG + b"unk", "deb", "ends inside"),
            ("a kind that is no kind", record, "debian", "is not an installer kind"),
        ]
        for what, content, kind, message in cases:
            with self.subTest(what):
                path = self.fixture(content)
                result = tool("write", path, kind)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                with open(path, "rb") as handle:
                    self.assertEqual(handle.read(), content)

    def test_the_packaged_builds_shell_holds_one_record_with_the_builds_default(self):
        shell = os.path.join(self.work, "zelmo-pos")
        shutil.copy2(os.path.join(support.PACKAGE_DIR, "zelmo-pos"), shell)
        with open(shell, "rb") as handle:
            self.assertEqual(handle.read().count(TAG), 1)
        self.assertEqual(tool("read", shell).stdout, support.expected_archive_kind() + "\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
