"""The manual page: groff reads it without a warning, and it names every command
`zelmo-pos --help` lists and every key of the administrator's policy."""

import os
import re
import subprocess
import unittest

SOURCE_DIR = os.environ.get("ZELMO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_DIR = os.environ.get("ZELMO_BUILD_DIR", os.path.join(SOURCE_DIR, "build", "dev"))
MAN_PAGE = os.path.join(SOURCE_DIR, "packaging", "zelmo-pos.1")
POLICY_PARSER = os.path.join(SOURCE_DIR, "src", "policy", "policy_parser.cpp")


def rendered():
    """The page as man shows it, wide enough that no word is hyphenated, without the
    overstrikes that make bold and underlined text."""
    env = {name: value for name, value in os.environ.items() if name != "MAN_KEEP_FORMATTING"}
    done = subprocess.run(["man", "--warnings", "-l", MAN_PAGE], capture_output=True, text=True,
                          env=dict(env, MANWIDTH="250"))
    done.stdout = re.sub(r".\x08", "", done.stdout)
    return done


class ManPage(unittest.TestCase):
    def test_renders_without_warnings(self):
        done = rendered()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")

    def test_names_every_command_of_the_help(self):
        helped = subprocess.run([os.path.join(BUILD_DIR, "zelmo-pos"), "--help"], capture_output=True, text=True,
                                env={"PATH": os.environ.get("PATH", "")}, timeout=60)
        self.assertEqual(helped.returncode, 0, helped.stderr)
        commands = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]+|-h)\b", helped.stdout))
        self.assertTrue({"--help", "--status", "--install"} <= commands, commands)
        page = rendered().stdout
        for command in sorted(commands):
            self.assertRegex(page, r"(?<![\w-])" + re.escape(command) + r"\b", f"{command} is not in the manual page")

    def test_names_every_key_of_the_policy(self):
        with open(POLICY_PARSER, encoding="utf-8") as f:
            keys = set(re.findall(r'^\s*\{"(\w+)", ', f.read(), re.M))
        self.assertTrue({"enabled", "channel", "proxy", "silent", "printer", "allow"} <= keys, keys)
        page = rendered().stdout
        for key in sorted(keys | {"update", "kiosk", "printing", "permissions"}):
            self.assertRegex(page, r"\b" + key + r"\b", f"the policy key {key} is not in the manual page")


if __name__ == "__main__":
    unittest.main()
