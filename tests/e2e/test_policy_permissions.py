"""The page permissions an administrator's policy allows by name ("permissions.allow") are
granted to the main window's pages; every other request is still denied."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import test_main_window_lockdown as lockdown  # noqa: E402

POLICY = json.dumps({"permissions": {"allow": ["notifications", "pointer_lock"]}})


class PermissionsByPolicy(lockdown.MainWindowLockDown):
    # The whole lock-down is the other script's; this one only asks for permissions.
    test_the_main_window_keeps_to_the_service = None

    def setUp(self):
        harness.administrator_policy(POLICY)
        super().setUp()

    def test_the_policy_grants_what_it_names(self):
        loaded = self.wait_report(lambda r: r.get("event") == "loaded" and r.get("location") == lockdown.TILL_PAGE,
                                  "the till's page", 90)
        self.instance, self.sizes, self.areas = loaded["instance"], loaded["sizes"], loaded["areas"]
        harness.wait_for(lambda: len(self.shown_windows()) == 1, 60, "the splash window to close")
        self.main = harness.wait_window(lockdown.TITLE, pid=self.shell.pid)
        self.click("permissions")
        asked = self.wait_report(lambda r: r.get("event") == "permissions", "the page's permission answers")
        results = asked["results"]
        self.assertEqual((results["notifications"], results["pointerLock"]), ("granted", "granted"), results)
        self.assertEqual(results["location"], "denied", results)
        # This machine has no camera: WebKit fails the request before anyone is asked.
        self.assertNotEqual(results["camera"], "granted", results)
        self.wait_line("permiso concedido a la p\u00e1gina por la pol\u00edtica: notificaciones",
                       "the granted notifications in the log")
        self.wait_line("permiso denegado a la p\u00e1gina: ubicaci\u00f3n", "the denied location in the log")


if __name__ == "__main__":
    harness.main()
