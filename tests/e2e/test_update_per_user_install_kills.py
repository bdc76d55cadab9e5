"""`zelmo-pos --install` killed with SIGKILL at random moments, 40 times: a re-install of the
installed version (a repair) and an install of another one, each cut off anywhere from the
copy to the switch. After every kill the launcher starts a version whose service answers,
and that start leaves no staging folder behind. Prints how many kills there were and where
they landed."""

import os
import random
import signal
import subprocess
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import per_user_support as per_user  # noqa: E402

KILLS = 40
HEALTH_URL = "http://127.0.0.1:4317/api/v1/health"


def service_answers():
    try:
        with urllib.request.urlopen(HEALTH_URL, timeout=2) as response:
            return response.status == 200 and b"zelmo-sidecar" in response.read()
    except OSError:
        return False


class InstallKills(unittest.TestCase):
    def setUp(self):
        self.home = per_user.PerUserHome()
        installed = self.home.install_archive("1.0.2")
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.env = {k: v for k, v in self.home.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}

    def tearDown(self):
        self.home.cleanup()

    def unpacked(self, version):
        package = self.home.archive(version)
        path = os.path.join(self.home.work, f"unpacked-{version}")
        with open(path + ".zip", "wb") as f:
            f.write(package)
        per_user.unzip(path + ".zip", path)
        return path

    def install(self, folder):
        return subprocess.Popen([os.path.join(folder, "zelmo-pos"), "--install"], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)

    def landing(self):
        """Where the install stood when it was killed, read from what it left."""
        names = os.listdir(os.path.join(self.home.data_root, "versions"))
        if any(n.startswith(".incoming-") for n in names):
            return "mid-copy or mid-swap"
        return "before the copy or after the swap"

    def test_killed_installs_always_leave_a_version_that_starts(self):
        seed = int(os.environ.get("ZELMO_TEST_SEED", time.time_ns() % 1_000_000))
        print(f"seed {seed} (ZELMO_TEST_SEED repeats the run)", flush=True)
        chance = random.Random(seed)
        folders = {version: self.unpacked(version) for version in ("1.0.2", "1.0.3")}

        # How long an install takes here, so the kills fall all over it.
        started = time.monotonic()
        whole = self.install(folders["1.0.2"])
        _, errors = whole.communicate(timeout=120 * harness.TIME_SCALE)
        self.assertEqual(whole.returncode, 0, errors)
        duration = time.monotonic() - started
        print(f"an uninterrupted install takes {duration:.2f} s", flush=True)

        landings = {}
        started_fine = 0
        for kill in range(KILLS):
            version = chance.choice(("1.0.2", "1.0.3"))
            process = self.install(folders[version])
            time.sleep(chance.uniform(0, duration))
            landing = self.landing() if process.poll() is None else "after it ended"
            if landing == "after it ended":
                # The first install was slower than the ones after it (caches were cold): aim earlier.
                duration *= 0.85
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.communicate(timeout=30 * harness.TIME_SCALE)
            landings[landing] = landings.get(landing, 0) + 1

            current = self.home.current()
            self.assertIn(current, ("versions/1.0.2", "versions/1.0.3"), f"kill {kill} ({version}, {landing})")
            shell = self.home.start()
            harness.wait_for(service_answers, 90, f"a service that answers after kill {kill} ({version}, {landing})")
            harness.wait_for(lambda: self.home.main_window_of(current.split("/")[1]), 90,
                             f"the main window after kill {kill}")
            self.assertEqual([n for n in self.home.versions() if n.startswith(".")], [],
                             f"staging leftovers after the start following kill {kill}")
            os.kill(shell.pid, signal.SIGTERM)
            self.assertEqual(shell.wait(60), 0, shell.stderr()[-2000:])
            harness.wait_for(lambda: not service_answers(), 30, "the service to stop")
            started_fine += 1

        print(f"{KILLS} installs killed; the launcher started a version whose service answered after "
              f"{started_fine} of them; where the kills landed: {landings}", flush=True)
        self.assertEqual(started_fine, KILLS)


if __name__ == "__main__":
    harness.main()
