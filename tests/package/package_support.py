"""Finds the packages the package tests look at, building them when they are missing."""

import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import harness  # noqa: E402

SOURCE_DIR = harness.SOURCE_DIR
PACKAGE_DIR = os.environ.get("ZELMO_PACKAGE_DIR") or harness.BUILD_DIR
INSTALLER_KIND_TOOL = os.path.join(SOURCE_DIR, "packaging", "installer_kind_record.py")

# The program folder, as the archive and the system-wide install hold it.
PROGRAM_FILES = {
    "zelmo-pos": 0o755,
    "zelmo-sidecar": 0o755,
    "share/applications/com.zelmo.pos.desktop": 0o644,
    "share/icons/hicolor/32x32/apps/com.zelmo.pos.png": 0o644,
    "share/icons/hicolor/128x128/apps/com.zelmo.pos.png": 0o644,
    "share/icons/hicolor/256x256/apps/com.zelmo.pos.png": 0o644,
    "share/metainfo/com.zelmo.pos.metainfo.xml": 0o644,
    "share/kiosk/zelmo-pos-kiosk-session": 0o755,
    "share/kiosk/openbox-rc.xml": 0o644,
}
for _folder, _subfolders, _files in os.walk(os.path.join(SOURCE_DIR, "sidecar", "ui")):
    for _name in _files:
        _relative = os.path.relpath(os.path.join(_folder, _name), os.path.join(SOURCE_DIR, "sidecar"))
        PROGRAM_FILES[_relative] = 0o644
PROGRAM_FOLDERS = {"ui", "drizzle"}


def cache_value(name):
    """A variable from the package build's CMakeCache.txt."""
    with open(os.path.join(PACKAGE_DIR, "CMakeCache.txt"), encoding="utf-8") as handle:
        for line in handle:
            match = re.match(rf"^{re.escape(name)}:[A-Z]+=(.*)$", line.rstrip("\n"))
            if match:
                return match.group(1)
    raise AssertionError(f"{name} is not set in {PACKAGE_DIR}/CMakeCache.txt")


def version():
    return cache_value("ZELMO_VERSION")


def debian_version():
    return re.sub(r"^([^+-]*)-", r"\1~", version())


def deb_path():
    return os.path.join(PACKAGE_DIR, f"zelmo-pos_{debian_version()}_amd64.deb")


def archive_path():
    return os.path.join(PACKAGE_DIR, f"zelmo-pos-{version()}-linux-x86_64.zip")


def ensure_packages():
    """The two packages of the build, made now if either is missing."""
    if not (os.path.isfile(deb_path()) and os.path.isfile(archive_path())):
        result = subprocess.run(["cmake", "--build", PACKAGE_DIR, "--target", "package"],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError(f"building the packages failed:\n{result.stdout}\n{result.stderr}")
    return deb_path(), archive_path()


def recorded_installer_kind(executable):
    result = subprocess.run([sys.executable, INSTALLER_KIND_TOOL, "read", executable],
                            capture_output=True, text=True, check=True)
    return result.stdout.strip()


def expected_archive_kind():
    """What the archive's shell records: the build's ZELMO_BUNDLE_TYPE, if it names a kind."""
    kind = cache_value("ZELMO_BUNDLE_TYPE")
    return kind if kind in ("deb", "rpm", "appimage", "msi", "nsis") else "unknown"


class Home:
    """Private HOME and XDG folders, so a started shell never touches the real ones."""

    def __init__(self, root):
        self.root = root
        home = os.path.join(root, "home")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "TMPDIR": os.path.join(root, "tmp"),
            "NO_AT_BRIDGE": "1",
        })
        os.makedirs(home, exist_ok=True)
        os.makedirs(self.env["TMPDIR"], exist_ok=True)


class Installed:
    """An installed shell to start with harness.Shell: its path and a private home."""

    def __init__(self, shell_path, root):
        self.shell_path = shell_path
        self.root = root
        self.env = Home(root).env
