"""The Debian package: it validates (desktop-file-validate, appstreamcli, lintian without
errors), installs on this machine with apt-get, its shell opens the main window on the
packaged service and leaves updates to the package manager, and `apt-get remove --purge`
takes every file away again. Whatever happens, the machine is left without the package."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_support as support  # noqa: E402
from package_support import harness  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(support.HERE), "e2e"))
import startup_support  # noqa: E402

PACKAGE = "zelmo-pos"
PROGRAM_FOLDER = "/usr/lib/zelmo-pos"
DEB_LINE = "[updater] instalado desde un paquete .deb: las actualizaciones llegan por el gestor de paquetes (apt)\n"
# Files outside the program folder, besides the package documents.
SYSTEM_FILES = [
    "/usr/bin/zelmo-pos",
    "/usr/share/applications/com.zelmo.pos.desktop",
    "/usr/share/metainfo/com.zelmo.pos.metainfo.xml",
    "/usr/share/xsessions/zelmo-pos-kiosk.desktop",
    "/usr/share/icons/hicolor/32x32/apps/com.zelmo.pos.png",
    "/usr/share/icons/hicolor/128x128/apps/com.zelmo.pos.png",
    "/usr/share/icons/hicolor/256x256/apps/com.zelmo.pos.png",
    "/usr/share/doc/zelmo-pos/copyright",
    "/usr/share/doc/zelmo-pos/changelog.gz",
    "/usr/share/man/man1/zelmo-pos.1.gz",
]
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=600"]


def installed_packages():
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\t${db:Status-Status}\n"],
                         capture_output=True, text=True, check=True).stdout
    return {line.split("\t")[0] for line in out.splitlines() if line.endswith("\tinstalled")}


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True,
                            env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"), **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result.stdout


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb, _ = support.ensure_packages()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zelmo-deb-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.work])

    def unpacked(self):
        folder = os.path.join(self.work, "unpacked")
        run(["dpkg-deb", "-x", self.deb, folder])
        return folder

    def test_control_fields_and_dependencies_computed_from_the_binaries(self):
        def field(name):
            return run(["dpkg-deb", "-f", self.deb, name]).strip()
        self.assertEqual(field("Package"), PACKAGE)
        self.assertEqual(field("Version"), support.debian_version())
        self.assertEqual(field("Architecture"), "amd64")
        depends = field("Depends")
        for library in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4", "libsodium23", "libzip4"):
            self.assertRegex(depends, rf"(^|, ){library} \(>= ", f"Depends: {depends}")

    def test_contents_are_the_program_folder_and_the_system_files(self):
        folder = self.unpacked()
        for name, mode in support.PROGRAM_FILES.items():
            path = folder + PROGRAM_FOLDER + "/" + name
            self.assertTrue(os.path.isfile(path), path)
            self.assertEqual(os.stat(path).st_mode & 0o7777, mode, path)
        self.assertTrue(os.path.isdir(folder + PROGRAM_FOLDER + "/drizzle"))
        for path in SYSTEM_FILES:
            self.assertTrue(os.path.lexists(folder + path), path)
        self.assertEqual(os.readlink(folder + "/usr/bin/zelmo-pos"), "../lib/zelmo-pos/zelmo-pos")
        owners = run(["dpkg-deb", "-c", self.deb])
        self.assertNotIn("/usr/local", owners)
        for line in owners.splitlines():
            self.assertTrue(line.split()[1] == "root/root", line)
        self.assertEqual(support.recorded_installer_kind(folder + PROGRAM_FOLDER + "/zelmo-pos"), "deb")

    def test_desktop_entry_metainfo_and_lintian(self):
        folder = self.unpacked()
        desktop = folder + "/usr/share/applications/com.zelmo.pos.desktop"
        result = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        # The kiosk session's entry, and the script it runs, where it says.
        session = folder + "/usr/share/xsessions/zelmo-pos-kiosk.desktop"
        result = subprocess.run(["desktop-file-validate", session], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        with open(session, encoding="utf-8") as f:
            self.assertIn("Exec=" + PROGRAM_FOLDER + "/share/kiosk/zelmo-pos-kiosk-session\n", f.read())
        self.assertTrue(os.access(folder + PROGRAM_FOLDER + "/share/kiosk/zelmo-pos-kiosk-session", os.X_OK))
        self.assertTrue(os.path.isfile(folder + PROGRAM_FOLDER + "/share/kiosk/openbox-rc.xml"))
        metainfo = folder + "/usr/share/metainfo/com.zelmo.pos.metainfo.xml"
        result = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        result = subprocess.run(["lintian", "--tag-display-limit", "0", self.deb], capture_output=True, text=True)
        tags = result.stdout.splitlines()
        print("lintian:\n" + ("\n".join(tags) or "(nothing)"), file=sys.stderr)
        errors = [t for t in tags if t.startswith("E:")]
        self.assertEqual(errors, [], result.stderr)
        self.assertFalse(result.stderr.strip() and result.returncode not in (0, 1), result.stderr)

    def test_installs_starts_its_main_window_and_purges_without_a_trace(self):
        if PACKAGE in installed_packages():
            self.fail(f"{PACKAGE} is already installed on this machine; not touching it")
        before = installed_packages()
        self.addCleanup(self.restore, before)

        run(APT + ["install", os.path.abspath(self.deb)])
        self.assertIn(PACKAGE, installed_packages())
        owned = run(["dpkg", "-L", PACKAGE]).splitlines()
        for path in SYSTEM_FILES + [PROGRAM_FOLDER + "/zelmo-pos", PROGRAM_FOLDER + "/zelmo-sidecar"]:
            self.assertIn(path, owned)
        self.assertEqual(os.path.realpath("/usr/bin/zelmo-pos"), PROGRAM_FOLDER + "/zelmo-pos")

        self.start_installed_shell()

        run(APT + ["remove", "--purge", PACKAGE])
        self.assertNotIn(PACKAGE, installed_packages())
        left = [p for p in owned if os.path.lexists(p) and not os.path.isdir(p)]
        self.assertEqual(left, [], "files of the package left after the purge")
        self.assertFalse(os.path.lexists(PROGRAM_FOLDER), "the program folder is left")
        status = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", PACKAGE], capture_output=True, text=True)
        self.assertIn(status.stdout.strip(), ("", "not-installed"), "dpkg still knows the package")

    def start_installed_shell(self):
        installed = support.Installed("/usr/bin/zelmo-pos", self.work)
        shell = harness.Shell(installed)
        self.addCleanup(shell.kill)
        window = harness.wait_for(lambda: startup_support.main_window(shell), 60, "the maximized main window")
        self.assertTrue(harness.processes_running(PROGRAM_FOLDER + "/zelmo-sidecar"), "the packaged service is not running")
        harness.wait_for(lambda: "[updater]" in shell.stderr(), 30, "the updater's line")
        self.assertEqual([line + "\n" for line in shell.stderr().splitlines() if line.startswith("[updater]")],
                         [DEB_LINE])
        data = os.path.join(installed.env["XDG_DATA_HOME"], "com.zelmo.pos")
        self.assertTrue(os.path.isdir(data), "the data folder is not in the private home")

        harness.wait_for(lambda: startup_support.shell_windows(shell) == [window], 20, "the splash window to go")
        # Closed the way a user would: once the service's page shows in the main window.
        demo_background = (0xf4, 0xf6, 0xf8)  # sidecar/ui/index.html
        shot = os.path.join(self.work, "main.png")
        harness.wait_for(lambda: harness.pixel(startup_support.screenshot(window, shot), 20, 20) == demo_background, 30,
                         "the service's page in the main window")
        startup_support.close_like_a_user(window)
        self.assertEqual(shell.wait(60), 0, shell.stderr())
        harness.wait_for(lambda: not harness.processes_running(PROGRAM_FOLDER + "/zelmo-sidecar"), 15,
                         "the service to stop")

    def restore(self, before):
        """Takes away the package and anything its installation brought in."""
        if PACKAGE in installed_packages():
            subprocess.run(APT + ["remove", "--purge", PACKAGE], capture_output=True)
        brought_in = sorted(installed_packages() - before)
        if brought_in:
            subprocess.run(APT + ["remove", "--purge", *brought_in], capture_output=True)
            self.fail(f"installing the package brought in {brought_in}; removed again")


def main():
    if os.geteuid() != 0:
        print("package.test_deb installs a system package and needs root; skipped", file=sys.stderr)
        sys.exit(77)
    harness.main()


if __name__ == "__main__":
    main()
