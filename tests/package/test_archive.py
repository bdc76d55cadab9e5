"""The per-user archive: exactly the program folder at the top, Unix modes kept, its shell
recording the build's default installer kind; unpacked with `unzip`, it starts its main
window on its own service and checks for updates (it is not a system package)."""

import os
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_support as support  # noqa: E402
from package_support import harness  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(support.HERE), "e2e"))
import startup_support  # noqa: E402

NOT_SELF_UPDATING_LINE = ("[updater] fuera de una instalación por usuario (instalado desde el código fuente o sin "
                          "instalar): no se actualiza solo; las versiones nuevas se instalan con `zelmo-pos --install` "
                          "desde su archivo")


def unix_mode(entry):
    return entry.external_attr >> 16


class Archive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        _, cls.archive = support.ensure_packages()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zelmo-archive-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.work])

    def unpack(self):
        folder = os.path.join(self.work, "unpacked")
        subprocess.run(["unzip", "-q", self.archive, "-d", folder], check=True)
        return folder

    def test_holds_exactly_the_program_folder_at_the_top_with_unix_modes(self):
        with zipfile.ZipFile(self.archive) as archive:
            entries = archive.infolist()
        files = {e.filename: unix_mode(e) for e in entries if not e.is_dir()}
        folders = {e.filename.rstrip("/"): unix_mode(e) for e in entries if e.is_dir()}

        self.assertEqual(set(files), set(support.PROGRAM_FILES), "the archive's files")
        for name, mode in files.items():
            self.assertTrue(stat.S_ISREG(mode), f"{name} is not a regular file (mode {mode:o})")
            self.assertEqual(stat.S_IMODE(mode), support.PROGRAM_FILES[name], f"{name}: mode {mode:o}")
        self.assertIn("drizzle", folders, "the (empty) migrations folder")
        for name, mode in folders.items():
            self.assertEqual(stat.S_IMODE(mode), 0o755, f"{name}/: mode {mode:o}")
        top = {name.split("/")[0] for name in list(files) + list(folders)}
        self.assertEqual(top, {"zelmo-pos", "zelmo-sidecar", "ui", "drizzle", "share"}, "no wrapping folder")
        self.assertFalse([n for n in top if n.lower().endswith((".exe", ".msi"))])
        for entry in entries:
            self.assertEqual(entry.create_system, 3, f"{entry.filename} was not recorded with Unix attributes")

    def test_unpacked_files_keep_their_modes_and_the_shell_records_the_default_kind(self):
        folder = self.unpack()
        for name, mode in support.PROGRAM_FILES.items():
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, name)).st_mode), mode, name)
        self.assertTrue(os.path.isdir(os.path.join(folder, "drizzle")))
        self.assertEqual(support.recorded_installer_kind(os.path.join(folder, "zelmo-pos")),
                         support.expected_archive_kind())

    def test_desktop_entry_and_metainfo_validate(self):
        folder = self.unpack()
        desktop = os.path.join(folder, "share", "applications", "com.zelmo.pos.desktop")
        result = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        metainfo = os.path.join(folder, "share", "metainfo", "com.zelmo.pos.metainfo.xml")
        result = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(metainfo, encoding="utf-8") as handle:
            self.assertIn(f'<release version="{support.version()}"', handle.read())

    def test_unpacked_shell_opens_its_main_window_on_its_own_service_and_says_it_does_not_update_itself(self):
        folder = self.unpack()
        installed = support.Installed(os.path.join(folder, "zelmo-pos"), self.work)
        shell = harness.Shell(installed)
        self.addCleanup(shell.kill)
        window = harness.wait_for(lambda: startup_support.main_window(shell), 60, "the maximized main window")
        self.assertTrue(harness.processes_running(os.path.join(folder, "zelmo-sidecar")),
                        "the archive's own service is not running")
        # Run from where it was unpacked, outside a per-user install, an update would have
        # nowhere to go: one line says so and the server is not asked.
        harness.wait_for(lambda: "[updater] " in shell.stderr(), 60, "the updater's line")
        self.assertEqual([line for line in shell.stderr().splitlines() if line.startswith("[updater]")],
                         [NOT_SELF_UPDATING_LINE])

        harness.wait_for(lambda: startup_support.shell_windows(shell) == [window], 20, "the splash window to go")
        # Closed the way a user would: once the service's page shows in the main window.
        demo_background = (0xf4, 0xf6, 0xf8)  # sidecar/ui/index.html
        shot = os.path.join(self.work, "main.png")
        harness.wait_for(lambda: harness.pixel(startup_support.screenshot(window, shot), 20, 20) == demo_background, 30,
                         "the service's page in the main window")
        startup_support.close_like_a_user(window)
        self.assertEqual(shell.wait(60), 0, shell.stderr())
        harness.wait_for(lambda: not harness.processes_running(os.path.join(folder, "zelmo-sidecar")), 15,
                         "the service to stop")


if __name__ == "__main__":
    harness.main()
