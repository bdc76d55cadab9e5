"""`zelmo-pos --install` as run from an unpacked archive, watched from outside: strace records
the system calls of a real install, and every rename that publishes something (the version
folder, the `current` link) comes after the flushes it depends on, and the link's folder is
flushed after it. A tmpfs cannot show what a power cut does; the order of the calls is what
this proves. And the Debian package's shell refuses to make a per-user copy of itself."""

import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import per_user_support as per_user  # noqa: E402

# One event per traced call that matters here, in the order the calls were made.
FSYNC = re.compile(r'^\d+\s+f(?:data)?sync\(\d+<(.*)>\)\s+=\s+0')
RENAME = re.compile(r'^\d+\s+rename(?:at2?)?\((?:[^,]*, )?"([^"]*)", (?:[^,]*, )?"([^"]*)"(?:, [^)]*)?\)\s+=\s+0')


def traced_events(log):
    events = []
    with open(log) as f:
        for line in f:
            if m := FSYNC.match(line):
                events.append(("fsync", m.group(1)))
            elif m := RENAME.match(line):
                events.append(("rename", m.group(1), m.group(2)))
    return events


class InstallCommand(unittest.TestCase):
    def setUp(self):
        self.home = per_user.PerUserHome()

    def tearDown(self):
        self.home.cleanup()

    def unpacked(self, version, **staging):
        package = self.home.archive(version, **staging)
        path = os.path.join(self.home.work, f"unpacked-{version}-{len(os.listdir(self.home.work))}")
        zip_path = path + ".zip"
        with open(zip_path, "wb") as f:
            f.write(package)
        per_user.unzip(zip_path, path)
        return path

    def run_install(self, folder, wrapper=()):
        env = {k: v for k, v in self.home.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        return subprocess.run([*wrapper, os.path.join(folder, "zelmo-pos"), "--install"], env=env,
                              capture_output=True, text=True, timeout=120 * harness.TIME_SCALE)

    def assert_published_after_its_flushes(self, events, version):
        root = self.home.data_root
        versions = os.path.join(root, "versions")
        folder = os.path.join(versions, version)
        flushed_at = {}
        for index, event in enumerate(events):
            if event[0] == "fsync":
                flushed_at.setdefault(event[1], []).append(index)

        def flushed_between(path, start, end):
            return any(start < i < end for i in flushed_at.get(path, []))

        published = [i for i, e in enumerate(events) if e[0] == "rename" and e[2] == folder]
        self.assertEqual(len(published), 1, events)
        at = published[0]
        staging = events[at][1]
        self.assertTrue(os.path.basename(staging).startswith(".incoming-"), staging)
        # Every file and folder of the version, under its staging name, before its rename.
        unflushed = []
        for parent, folders, files in os.walk(folder):
            for name in [*folders, *files, ""]:
                path = os.path.normpath(os.path.join(staging, os.path.relpath(os.path.join(parent, name), folder)))
                if not flushed_between(path, -1, at):
                    unflushed.append(path)
        self.assertEqual(unflushed, [], "written but not flushed before the version folder was published")

        switched = [i for i, e in enumerate(events) if e[0] == "rename" and e[2] == os.path.join(root, "current")]
        self.assertEqual(len(switched), 1, events)
        self.assertGreater(switched[0], at)
        self.assertTrue(flushed_between(versions, at, switched[0]), "versions/ not flushed between the renames")
        self.assertTrue(flushed_between(root, switched[0], len(events)), "the switch of `current` never flushed")

    def test_install_flushes_before_every_rename_that_publishes(self):
        log = os.path.join(self.home.work, "strace.log")
        folder = self.unpacked("1.0.2")
        trace = ("strace", "-f", "-qq", "-y", "-o", log, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2")
        installed = self.run_install(folder, trace)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assert_published_after_its_flushes(traced_events(log), "1.0.2")

        # The same version again (a repair): the new copy is flushed before it takes the name.
        again = self.run_install(self.unpacked("1.0.2"), trace)
        self.assertEqual(again.returncode, 0, again.stderr)
        events = traced_events(log)
        swapped = [i for i, e in enumerate(events)
                   if e[0] == "rename" and e[2] == os.path.join(self.home.data_root, "versions", "1.0.2")]
        self.assertEqual(len(swapped), 1, events)
        staging = events[swapped[0]][1]
        self.assertIn(("fsync", os.path.join(staging, "zelmo-pos")), events[:swapped[0]])
        self.assertEqual(self.home.versions(), ["1.0.2"])

    def test_reinstall_killed_at_each_step_leaves_a_version_the_launcher_starts(self):
        first = self.run_install(self.unpacked("1.0.2"))
        self.assertEqual(first.returncode, 0, first.stderr)
        folder = self.unpacked("1.0.2")
        steps = "rename,renameat,renameat2,unlink,unlinkat,rmdir,symlink,symlinkat"
        counted = os.path.join(self.home.work, "steps.log")
        whole = self.run_install(folder, ("strace", "-f", "-qq", "-o", counted, "-e", "trace=" + steps))
        self.assertEqual(whole.returncode, 0, whole.stderr)
        # The calls of the install's own process (the first one traced), by name: strace counts
        # each call by itself, so the n-th of each is one step.
        with open(counted) as f:
            calls = [m.groups() for line in f if (m := re.match(r"^(\d+)\s+(\w+)\(", line))]
        per_call = {}
        for pid, name in calls:
            if pid == calls[0][0]:
                per_call[name] = per_call.get(name, 0) + 1
        self.assertTrue(per_call, calls)
        launcher_target = os.path.join(self.home.data_root, "current")
        killed_at = []
        for name, count in sorted(per_call.items()):
            for nth in range(1, count + 1):
                killed = self.run_install(folder, ("strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + name,
                                                   "-e", f"inject={name}:signal=KILL:when={nth}"))
                step = f"{name} #{nth}"
                self.assertNotEqual(killed.returncode, 0, f"{step} was not reached")
                killed_at.append(step)
                # What the launcher starts is whole: the same shell and service as the archive's.
                self.assertEqual(self.home.current(), "versions/1.0.2", step)
                for program in ("zelmo-pos", "zelmo-sidecar"):
                    self.assertTrue(filecmp.cmp(os.path.join(launcher_target, program), os.path.join(folder, program),
                                                shallow=False), f"{program} after a kill at {step}")
                self.assertTrue(os.access(self.home.launcher, os.X_OK), step)
        print(f"re-install killed at each of its {len(killed_at)} steps ({', '.join(killed_at)}); "
              "the launcher's version was whole every time", flush=True)
        # And it starts: the launcher runs the current shell's own check.
        env = {k: v for k, v in self.home.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        check = subprocess.run([self.home.launcher, "--self-check"], env=env, capture_output=True, text=True,
                               timeout=60 * harness.TIME_SCALE)
        self.assertEqual(check.returncode, 0, check.stderr)

    def test_the_debian_packages_shell_refuses_to_install_for_one_user(self):
        folder = self.unpacked("1.0.2")
        recorder = os.path.join(harness.SOURCE_DIR, "packaging", "installer_kind_record.py")
        subprocess.run([sys.executable, recorder, "write", os.path.join(folder, "zelmo-pos"), "deb"], check=True)
        refused = self.run_install(folder)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertEqual(refused.stdout, "")
        self.assertEqual(len(refused.stderr.splitlines()), 1, refused.stderr)
        self.assertIn("lo actualiza apt", refused.stderr)
        self.assertFalse(os.path.exists(self.home.data_root))
        self.assertFalse(os.path.exists(self.home.launcher))


if __name__ == "__main__":
    harness.main()
