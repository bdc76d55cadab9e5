"""Helpers of the per-user install and update tests: program folders staged the way the
release archive lays them out, zipped with the zip tool, installed with the shell's own
`zelmo-pos --install` for a throw-away home, and the shells and services of each version."""

import os
import shutil
import signal
import subprocess
import tempfile

import harness
import update_support as support

MAIN_TITLE = support.MAIN_TITLE
FATAL_TITLE = "Zelmo POS no pudo iniciar"
SHELLS = {"1.0.2": "zelmo-pos-update-test", "1.0.3": "zelmo-pos-update-test-1.0.3",
          "1.0.4": "zelmo-pos-update-test-1.0.4"}
DESKTOP_ENTRY = "[Desktop Entry]\nType=Application\nName=Zelmo POS\nExec=zelmo-pos\nIcon=com.zelmo.pos\n"


def stage_program_folder(folder, version, service_source=None, extra_files=None):
    """The program folder of `version`: its test shell, the stand-in service (or a script),
    ui/, drizzle/ and share/ with the desktop entry and an icon; `extra_files` are
    {relative name: (bytes, mode)} or {relative name: ("link", target)}."""
    os.makedirs(folder)
    shutil.copy2(os.path.join(harness.BUILD_DIR, SHELLS[version]), os.path.join(folder, "zelmo-pos"))
    service = os.path.join(folder, "zelmo-sidecar")
    if service_source is None:
        shutil.copy2(os.path.join(harness.BUILD_DIR, "zelmo-sidecar"), service)
    else:
        with open(service, "w") as f:
            f.write(service_source)
    for name in ("zelmo-pos", "zelmo-sidecar"):
        os.chmod(os.path.join(folder, name), 0o755)
    shutil.copytree(os.path.join(harness.BUILD_DIR, "ui"), os.path.join(folder, "ui"))
    os.makedirs(os.path.join(folder, "drizzle"))
    os.makedirs(os.path.join(folder, "share", "applications"))
    with open(os.path.join(folder, "share", "applications", "com.zelmo.pos.desktop"), "w") as f:
        f.write(DESKTOP_ENTRY)
    icon_folder = os.path.join(folder, "share", "icons", "hicolor", "32x32", "apps")
    os.makedirs(icon_folder)
    shutil.copy2(os.path.join(harness.SOURCE_DIR, "icons", "32x32.png"), os.path.join(icon_folder, "com.zelmo.pos.png"))
    for name, (content, mode) in (extra_files or {}).items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if content == "link":
            os.symlink(mode, path)
            continue
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, mode)
    return folder


def zip_folder(folder, archive):
    """The folder's contents at the top of a ZIP made by the zip tool (links kept as links)."""
    subprocess.run(["zip", "-q", "-r", "-y", "-X", archive, "."], cwd=folder, check=True)
    with open(archive, "rb") as f:
        return f.read()


def unzip(archive, folder):
    subprocess.run(["unzip", "-q", archive, "-d", folder], check=True)


class PerUserHome:
    """A throw-away home with private XDG folders, the install under it, and every shell
    started from its launcher."""

    def __init__(self):
        self.install = harness.Install()
        self.root = self.install.root
        self.env = self.install.env
        self.data_root = os.path.join(self.env["XDG_DATA_HOME"], "zelmo-pos")
        self.launcher = os.path.join(self.env["HOME"], ".local", "bin", "zelmo-pos")
        self.work = tempfile.mkdtemp(dir=self.root, prefix="work-")
        self.shells = []

    def archive(self, version, **staging):
        folder = stage_program_folder(tempfile.mkdtemp(dir=self.work, prefix=f"stage-{version}-") + "/f", version,
                                      **staging)
        return zip_folder(folder, os.path.join(self.work, f"zelmo-pos-{version}-linux-x86_64-{len(os.listdir(self.work))}.zip"))

    def install_archive(self, version, args=(), **staging):
        """Unpacks the archive of `version` and runs its `zelmo-pos --install`, without a display."""
        package = self.archive(version, **staging)
        path = os.path.join(self.work, f"installed-{version}.zip")
        with open(path, "wb") as f:
            f.write(package)
        unpacked = tempfile.mkdtemp(dir=self.work, prefix="unpacked-")
        unzip(path, unpacked)
        env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        return subprocess.run([os.path.join(unpacked, "zelmo-pos"), "--install", *args], env=env,
                              capture_output=True, text=True, timeout=60)

    def start(self):
        """Starts the launcher as a user would; its output goes to files (later versions
        started in its place write there too)."""
        self.install.shell_path = self.launcher
        shell = harness.Shell(self.install)
        self.shells.append(shell)
        return shell

    def current(self):
        try:
            return os.readlink(os.path.join(self.data_root, "current"))
        except OSError:
            return None

    def versions(self):
        return sorted(os.listdir(os.path.join(self.data_root, "versions")))

    def program(self, version, name="zelmo-pos"):
        return os.path.join(self.data_root, "versions", version, name)

    def shells_of(self, version):
        return harness.processes_running(self.program(version))

    def services_of(self, version):
        return harness.processes_running(self.program(version, "zelmo-sidecar"))

    def main_window_of(self, version):
        """The maximized main window of a shell running `version`."""
        for window in harness.find_windows(MAIN_TITLE):
            if harness.window_pid(window) in self.shells_of(version) and support.is_maximized(window):
                return window
        return None

    def window_of(self, version, title):
        for window in harness.find_windows(title):
            if harness.window_pid(window) in self.shells_of(version) and not support.is_maximized(window):
                return window
        return None

    def record(self, name):
        try:
            with open(os.path.join(self.data_root, name)) as f:
                return f.read()
        except OSError:
            return None

    def stderr(self):
        return self.shells[-1].stderr() if self.shells else ""

    def cleanup(self):
        for shell in self.shells:
            shell.kill()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{entry}/exe").startswith(self.root):
                    os.kill(int(entry), signal.SIGKILL)
            except OSError:
                pass
        self.install.cleanup()
