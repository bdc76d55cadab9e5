"""The administrator's proxy for update requests: with "update.proxy" naming a real proxy
server (tinyproxy, started here on loopback), the manifest request and the package download
both go through it (its log shows a CONNECT to the update server for each), even with
NO_PROXY in the environment saying every address goes direct; the update is installed as
without a proxy."""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import update_support as support  # noqa: E402

PROXY_PORT = 3128
PACKAGE_PATH = "/paquetes/zelmo-pos-1.0.3.zip"
CONNECT_LINE = f"CONNECT 127.0.0.1:{support.PORT} HTTP/1.1"


class TinyProxy:
    """tinyproxy on 127.0.0.1:PROXY_PORT in the foreground, logging each request to a file."""

    def __init__(self, folder):
        self.log_path = os.path.join(folder, "tinyproxy.log")
        config = os.path.join(folder, "tinyproxy.conf")
        with open(config, "w") as f:
            f.write(f"Port {PROXY_PORT}\nListen 127.0.0.1\nTimeout 120\nMaxClients 20\n"
                    f"LogFile \"{self.log_path}\"\nLogLevel Info\n")
        self.output = open(os.path.join(folder, "tinyproxy.out"), "wb")
        self.proc = subprocess.Popen(["tinyproxy", "-d", "-c", config], stdout=self.output, stderr=self.output)
        harness.wait_for(lambda: self.proc.poll() is not None or "Accepting connections" in self.log(), 30,
                         "tinyproxy to listen")
        if self.proc.poll() is not None:
            raise AssertionError(f"tinyproxy ended with {self.proc.returncode}: {self.log()}")

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        self.proc.kill()
        self.proc.wait(10)
        self.output.close()


class UpdateProxy(support.UpdateServerCase):
    def test_manifest_and_package_go_through_the_policys_proxy(self):
        proxy = TinyProxy(self.work)
        self.addCleanup(proxy.stop)
        harness.administrator_policy(json.dumps({"update": {"proxy": f"http://127.0.0.1:{PROXY_PORT}"}}))
        record = os.path.join(self.install.root, "installer-argv.txt")
        package = support.zip_package({"setup.exe": (support.recording_installer(record), 0o644)}, self.work)
        self.server.publish("1.0.3", package, package_path=PACKAGE_PATH, work_dir=self.work)

        self.shell = harness.Shell(self.install, extra_env={"NO_PROXY": "*", "no_proxy": "*"})
        question = harness.wait_for(lambda: support.dialog_window(self.shell, support.QUESTION_TITLE), 90,
                                    "the update question")
        # One tunnel for each request: the manifest and its signature.
        self.assertEqual(proxy.log().count(CONNECT_LINE), len(support.MANIFEST_REQUESTS), proxy.log())
        support.accept(question)
        self.assertEqual(self.shell.wait(90), 0)
        harness.wait_for(lambda: os.path.exists(record), 60, "the installer to record its arguments")

        self.assertEqual(self.server.paths_requested(), support.MANIFEST_REQUESTS + [PACKAGE_PATH])
        self.assertEqual(proxy.log().count(CONNECT_LINE), len(support.MANIFEST_REQUESTS) + 1, proxy.log())
        self.assertEqual(support.updater_lines(self.shell), [])


if __name__ == "__main__":
    harness.main()
