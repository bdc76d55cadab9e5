"""Calls from built-in content (the splash window's origin) are refused like any other.

The splash page can't carry a test, so `page_channel_probe` opens the splash window exactly as
the application does (same web context, built-in content scheme, window builder, page channel
and facility scripts) and either probes the real splash page or loads the permission test page
as built-in content.
"""

import json
import os
import subprocess
import tempfile
import unittest

import harness
from permission_expectations import CONFIRM_REFUSAL, assert_page_results, assert_refused

PROBE = os.path.join(harness.BUILD_DIR, "tests", "framework_gtk", "page_channel_probe")
PAGE_DIR = os.path.join(harness.FAKES_DIR, "permissions_page")


class BuiltinPagePermissions(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory(prefix="zelmo-probe-")
        self.env = dict(os.environ, HOME=self.home.name, NO_AT_BRIDGE="1",
                        XDG_STATE_HOME=os.path.join(self.home.name, "state"),
                        XDG_CACHE_HOME=os.path.join(self.home.name, "cache"))

    def tearDown(self):
        self.home.cleanup()

    def probe(self, target):
        run = subprocess.run([PROBE, target], env=self.env, capture_output=True, text=True,
                             timeout=60 * harness.TIME_SCALE)
        lines = [line for line in run.stdout.splitlines() if line.startswith("{")]
        self.assertEqual(run.returncode, 0, f"probe failed: {run.stdout}\n{run.stderr[-2000:]}")
        self.assertEqual(len(lines), 2, run.stdout)
        results, dialogs = json.loads(lines[0]), json.loads(lines[1])
        self.assertEqual(dialogs, {"script_dialogs": 0}, "a page reached a native dialog")
        return results

    def test_the_splash_page_is_refused(self):
        results = self.probe("splash")
        self.assertEqual(results["location"], "zelmo://localhost/index.html")
        for call in results["calls"]:
            with self.subTest(call=call["name"]):
                assert_refused(self, call["outcome"], call["name"], kind=None)
        self.assertEqual(results["raw"], {"state": "rejected",
                                          "text": "Error: Command plugin:window|close not allowed by ACL"})
        self.assertLess(results["alertReturnedMs"], 1000)
        self.assertEqual(results["confirm"], {"state": "rejected", "text": CONFIRM_REFUSAL})

    def test_every_case_from_built_in_content(self):
        results = self.probe(PAGE_DIR)
        self.assertEqual(results["origin"], "zelmo://localhost")
        assert_page_results(self, results)


if __name__ == "__main__":
    harness.main()
