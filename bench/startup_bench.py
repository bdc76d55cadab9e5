#!/usr/bin/python3
"""Startup benchmark of the shell, against a bare GTK + WebKitGTK window measured in the same run.

1. Main page: the scripted service (tests/e2e/fakes/startup_ready_service.py) records, with the
   monotonic clock, when it starts listening, each health answer, the request of "/" and the
   page's load (the page requests "/loaded" from its load event). For the shell: first health
   answer -> request of "/", and exec -> page loaded. For the bare window (service already
   listening): exec -> request of "/", and exec -> page loaded. Medians over the rounds.
   Target: shell's exec -> loaded <= 1.2 x bare's + the probe interval (250 ms).
2. CPU during a full 30 s time-out wait (a service that never listens), from the splash being
   shown to the fatal dialog, for the shell process alone and with its web processes, against
   a bare splash-shaped window showing the same splash page over the same stretch; once with
   the splash animated and once standing still (reduced motion), which leaves the wait's own
   cost. Target: under 1% of one core for the shell process.

3. Memory while the splash waits for a service that listens only after a few seconds: the
   resident set of the shell process, and with its web processes.

With ZELMO_BENCH_BASELINE_SHELL (another build of zelmo-pos, e.g. the previous commit's), the
main-page and memory rounds also run that shell, interleaved with the others, so before and
after are measured in the same run. ZELMO_BENCH_PARTS picks the parts: "main,rss,cpu" (all,
the default).

Runs in its own network namespace and Xvfb + openbox display, like the end-to-end tests.
Environment: ZELMO_BUILD_DIR (zelmo-pos), ZELMO_BARE_WEBVIEW and ZELMO_BARE_SPLASH_WEBVIEW (the peers), ZELMO_BENCH_ROUNDS.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.environ.get("ZELMO_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import harness  # noqa: E402
import startup_support as support  # noqa: E402

ROUNDS = int(os.environ.get("ZELMO_BENCH_ROUNDS", "5"))
# The main window's peer: maximized 1280x800. The splash's peer (460x280, frameless) is the
# splash benchmark's own bare window.
BARE = os.environ.get("ZELMO_BARE_WEBVIEW") or os.path.join(harness.BUILD_DIR, "bench", "startup_bare_webview")
BARE_SPLASH = os.environ.get("ZELMO_BARE_SPLASH_WEBVIEW") or os.path.join(harness.BUILD_DIR, "bench", "bench_bare_webview")
BASELINE_SHELL = os.environ.get("ZELMO_BENCH_BASELINE_SHELL", "")
PARTS = set(os.environ.get("ZELMO_BENCH_PARTS", "main,rss,cpu").split(","))
PROBE_INTERVAL = 0.250
RSS_LISTEN_DELAY = "15"
TICKS = os.sysconf("SC_CLK_TCK")


def event_time(recorded, kind, path=None):
    for e in recorded:
        if e["event"] == kind and (path is None or e.get("path") == path):
            return e["t"]
    return None


def shell_round(shell_binary="zelmo-pos"):
    install = harness.Install(service="startup_ready_service.py", shell_binary=shell_binary)
    started = time.monotonic()
    shell = harness.Shell(install)
    try:
        harness.wait_for(lambda: event_time(support.events(install), "loaded"), 60, "the main page to load")
        recorded = support.events(install)
        return {
            "exec_to_listen": event_time(recorded, "listening") - started,
            "listen_to_health": event_time(recorded, "health") - event_time(recorded, "listening"),
            "health_to_root": event_time(recorded, "request", "/") - event_time(recorded, "health"),
            "exec_to_root": event_time(recorded, "request", "/") - started,
            "exec_to_loaded": event_time(recorded, "loaded") - started,
        }
    finally:
        shell.kill()
        support.kill_if_alive(support.service_pid(install))
        install.cleanup()


class StandaloneService:
    """The scripted service run on its own, listening at once, for the bare window."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zelmo-bench-")
        script = os.path.join(self.dir, "service.py")
        shutil.copy2(os.path.join(harness.FAKES_DIR, "startup_ready_service.py"), script)
        self.proc = subprocess.Popen(["/usr/bin/python3", script], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.install_like = type("Dir", (), {"bin_dir": self.dir})()
        harness.wait_for(lambda: event_time(self.events(), "listening"), 10, "the service to listen")

    def events(self):
        return support.events(self.install_like)

    def close(self):
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def bare_round():
    service = StandaloneService()
    try:
        started = time.monotonic()
        bare = subprocess.Popen([BARE, "http://127.0.0.1:4317/"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            harness.wait_for(lambda: event_time(service.events(), "loaded"), 60, "the bare window's page to load")
            recorded = service.events()
            return {
                "exec_to_root": event_time(recorded, "request", "/") - started,
                "exec_to_loaded": event_time(recorded, "loaded") - started,
            }
        finally:
            os.killpg(bare.pid, 9)
            bare.wait()
    finally:
        service.close()


def stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(") ", 1)[1].split()


def descendants(pid):
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                parents[int(entry)] = int(stat_fields(entry)[1])
            except (OSError, IndexError):
                pass
    found, frontier = [], [pid]
    while frontier:
        parent = frontier.pop()
        children = [p for p, pp in parents.items() if pp == parent]
        found += children
        frontier += children
    return found


def cpu_seconds(pid, with_descendants, leave_out=()):
    """CPU time (user + system) of `pid`, and of its descendants (web processes) when asked."""
    pids = [pid] + ([p for p in descendants(pid) if p not in leave_out] if with_descendants else [])
    total = 0
    for p in pids:
        try:
            fields = stat_fields(p)
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            pass
    return total / TICKS


def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def rss_during_wait(shell_binary="zelmo-pos"):
    """Resident memory (KiB) of the shell alone and with its web processes while the splash
    waits for a service that listens only after RSS_LISTEN_DELAY seconds; medians of samples."""
    install = harness.Install(service="startup_ready_service.py", shell_binary=shell_binary)
    install.env["ZELMO_FAKE_LISTEN_DELAY"] = RSS_LISTEN_DELAY
    shell = harness.Shell(install)
    try:
        harness.wait_window(support.SHELL_TITLE, timeout=30, pid=shell.pid)
        time.sleep(2.0)  # let the splash and whatever is prepared behind it settle
        service = support.service_pid(install)
        alone, total = [], []
        for _ in range(10):
            if event_time(support.events(install), "listening"):
                break
            pids = [p for p in descendants(shell.pid) if p != service]
            alone.append(resident_kib(shell.pid))
            total.append(alone[-1] + sum(resident_kib(p) for p in pids))
            time.sleep(0.2)
        if not alone:
            raise AssertionError("the service listened before the wait could be sampled")
        return statistics.median(alone), statistics.median(total)
    finally:
        shell.kill()
        support.kill_if_alive(support.service_pid(install))
        install.cleanup()


def reduced_motion_env(env, root):
    """GTK's animations off, which pages see as prefers-reduced-motion: the splash stands still."""
    config = os.path.join(root, "reduced-motion-config")
    os.makedirs(os.path.join(config, "gtk-3.0"), exist_ok=True)
    with open(os.path.join(config, "gtk-3.0", "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-enable-animations=0\n")
    return dict(env, XDG_CONFIG_HOME=config)


def cpu_during_timeout_wait(reduced_motion):
    install = harness.Install(service="startup_silent_service.py")
    splash_page = os.path.join(SOURCE_DIR, "splash", "index.html")
    bare_env = dict(os.environ)
    if reduced_motion:
        install.env = reduced_motion_env(install.env, install.root)
        bare_env = reduced_motion_env(bare_env, install.root)
    shell = harness.Shell(install)
    bare = subprocess.Popen([BARE_SPLASH, "file://" + splash_page], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True, env=bare_env)
    try:
        harness.wait_window(support.SHELL_TITLE, timeout=20, pid=shell.pid)
        harness.wait_window("Bare WebKitGTK", timeout=20)
        time.sleep(1.0)  # let both pages settle after their first paint
        t0 = time.monotonic()
        service = [support.service_pid(install)]
        start = [cpu_seconds(shell.pid, False), cpu_seconds(shell.pid, True, service),
                 cpu_seconds(bare.pid, False), cpu_seconds(bare.pid, True)]
        dialog = harness.wait_window(support.FATAL_TITLE, timeout=45, pid=shell.pid)
        t1 = time.monotonic()
        end = [cpu_seconds(shell.pid, False), cpu_seconds(shell.pid, True, service),
               cpu_seconds(bare.pid, False), cpu_seconds(bare.pid, True)]
        support.press_return(dialog)
        shell.wait(15)
        span = t1 - t0
        return span, [(e - s) / span * 100 for s, e in zip(start, end)]
    finally:
        shell.kill()
        os.killpg(bare.pid, 9)
        bare.wait()
        support.kill_if_alive(support.service_pid(install))
        install.cleanup()


def print_cpu(reduced_motion):
    span, (shell_alone, shell_all, bare_alone, bare_all) = cpu_during_timeout_wait(reduced_motion)
    what = "splash standing still (reduced motion)" if reduced_motion else "splash animated"
    print(f"CPU during the time-out wait, {what}: {span:.1f} s from the splash to the fatal dialog, % of one core")
    print(f"  shell process                {shell_alone:6.2f} %   target < 1 %: {'met' if shell_alone < 1 else 'MISSED'}")
    print(f"  bare splash window process   {bare_alone:6.2f} %   (same page, nothing else to do)")
    print(f"  shell - bare, the wait's own {shell_alone - bare_alone:6.2f} %")
    print(f"  with web processes: shell {shell_all:6.2f} %, bare {bare_all:6.2f} %")


def ms(seconds):
    return f"{seconds * 1000:7.1f} ms"


def print_main_request(shells, bares, baselines):
    """exec -> the main page's request, against the bare window's exec -> request."""
    med = lambda rows, key: statistics.median(r[key] for r in rows)  # noqa: E731
    bare = med(bares, "exec_to_root")
    target = 1.2 * bare + PROBE_INTERVAL
    print(f"exec -> request of the main page, median of {ROUNDS} rounds each")
    print(f"  bare window                                        {ms(bare)}")
    rows = [("shell", shells)] + ([("baseline shell", baselines)] if baselines else [])
    for name, measured in rows:
        value = med(measured, "exec_to_root")
        print(f"  {name:<15} {ms(value)}   ratio {value / bare:5.2f}   "
              f"target <= 1.2 x bare + 250 ms = {ms(target)}: {'met' if value <= target else 'MISSED'}")


def print_rss():
    rows = [("shell", "zelmo-pos")] + ([("baseline shell", BASELINE_SHELL)] if BASELINE_SHELL else [])
    samples = {name: [] for name, _ in rows}
    for _ in range(max(3, ROUNDS // 2)):
        for name, binary in rows:
            samples[name].append(rss_during_wait(binary))
    print("resident memory while the splash waits for the service, median of rounds")
    results = {name: (statistics.median(a for a, _ in s), statistics.median(t for _, t in s)) for name, s in samples.items()}
    for name, (alone, total) in results.items():
        print(f"  {name:<15} shell process {alone / 1024:7.1f} MiB   with web processes {total / 1024:7.1f} MiB")
    if BASELINE_SHELL:
        (alone, total), (base_alone, base_total) = results["shell"], results["baseline shell"]
        print(f"  ratio to baseline: shell process {alone / base_alone:5.2f}   with web processes {total / base_total:5.2f}")


def main():
    harness.isolate()
    with harness.Display():
        print(f"load average at start: {os.getloadavg()}")
        if "rss" in PARTS:
            print_rss()
        if "main" not in PARTS:
            if "cpu" in PARTS:
                print_cpu(reduced_motion=False)
                print_cpu(reduced_motion=True)
            return
        # One unmeasured round each, so caches and fonts are warm for both.
        shell_round()
        bare_round()
        shells, bares, baselines = [], [], []
        for _ in range(ROUNDS):
            shells.append(shell_round())
            bares.append(bare_round())
            if BASELINE_SHELL:
                baselines.append(shell_round(BASELINE_SHELL))
        med = lambda rows, key: statistics.median(r[key] for r in rows)  # noqa: E731
        print_main_request(shells, bares, baselines)

        print(f"startup benchmark, median of {ROUNDS} rounds each")
        print(f"  shell: exec -> service listening                   {ms(med(shells, 'exec_to_listen'))}")
        print(f"  shell: service listening -> first health answer   {ms(med(shells, 'listen_to_health'))}")
        health_to_root = med(shells, "health_to_root")
        bare_root = med(bares, "exec_to_root")
        print(f"  shell: first health answer -> request of \"/\"       {ms(health_to_root)}")
        print(f"  bare : exec -> request of \"/\"                      {ms(bare_root)}")
        print(f"         ratio shell/bare                            {health_to_root / bare_root:7.2f}")
        shell_total = med(shells, "exec_to_loaded")
        bare_total = med(bares, "exec_to_loaded")
        target = 1.2 * bare_total + PROBE_INTERVAL
        print(f"  shell: exec -> main page loaded                    {ms(shell_total)}")
        print(f"  bare : exec -> page loaded                         {ms(bare_total)}")
        print(f"         ratio shell/bare                            {shell_total / bare_total:7.2f}")
        print(f"         target <= 1.2 x bare + 250 ms = {ms(target)}: {'met' if shell_total <= target else 'MISSED'}")

        print(f"load average at end: {os.getloadavg()}")
        if "cpu" in PARTS:
            print_cpu(reduced_motion=False)
            print_cpu(reduced_motion=True)


if __name__ == "__main__":
    main()
