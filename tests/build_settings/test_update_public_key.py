#!/usr/bin/python3
"""The update public-key build setting, checked when the build is configured, against keys
made by minisign itself: the form `base64 -w0 key.pub` prints is accepted, and every refusal
says what is wrong with the value and how to make the right one."""

import base64
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.environ["ZELMO_SOURCE_DIR"]
ADVICE = "`base64 -w0 minisign.pub`"


def base64_of(text):
    return base64.b64encode(text.encode()).decode()


def configure(folder, name, pubkey):
    build = os.path.join(folder, name)
    return subprocess.run(
        ["cmake", "-S", SOURCE, "-B", build, "-G", "Ninja", f"-DZELMO_UPDATE_PUBKEY={pubkey}",
         "-DZELMO_BUILD_TESTS=OFF", "-DZELMO_BUILD_BENCH=OFF"],
        capture_output=True, text=True)


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="zelmo-pubkey-") as folder:
        public_file = os.path.join(folder, "minisign.pub")
        secret_file = os.path.join(folder, "minisign.key")
        encode = lambda path, *flags: subprocess.run(["base64", *flags, path], check=True, capture_output=True,
                                                     text=True).stdout
        # minisign names the key id in hex without leading zeros: most files are 113 bytes
        # (one '=' fill), one in 16 is 112 (two), one in 256 is 111 (no fill at all, which
        # leaves the fill and stray-bit cases nothing to change). A key is made again until
        # its file has the usual size.
        for _ in range(40):
            for path in (public_file, secret_file):
                if os.path.exists(path):
                    os.remove(path)
            subprocess.run(["minisign", "-G", "-W", "-p", public_file, "-s", secret_file],
                           check=True, capture_output=True)
            if os.path.getsize(public_file) == 113:
                break
        key = encode(public_file, "-w0")
        assert os.path.getsize(public_file) == 113 and key.endswith("=") and not key.endswith("=="), key
        with open(public_file) as f:
            comment, key_line = f.read().splitlines()[:2]
        def key_file(name, comment_line):
            path = os.path.join(folder, name)
            with open(path, "w") as f:
                f.write(comment_line + "\n" + key_line + "\n")
            return path
        short_id_file = key_file("short-id.pub", comment.rsplit(" ", 1)[0] + " 3FEA62A0466ABC")
        older_form_file = key_file("older-form.pub", comment.rsplit(" ", 1)[0] + ": 86FDDD7EE28DEA12")
        symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
        data = key.rstrip("=")
        stray_bits = data[:-1] + symbols[symbols.index(data[-1]) + 1] + key[len(data):]

        # name, value, None when accepted, else a part of the message that names the problem
        cases = [
            ("minisign -G key through base64 -w0", key, None),
            ("a key id with two leading zeros (148 characters)", encode(short_id_file, "-w0"), None),
            ("the older comment form, \"key: <id>\" (114 bytes)", encode(older_form_file, "-w0"), None),
            ("wrapped by plain base64", encode(public_file), "white space or a line break"),
            ("the secret key file", encode(secret_file, "-w0"), "not the 77 to 255 of a public-key file"),
            ("only the key line", base64_of(key_line + "\n"),
             "not the 77 to 255 of a public-key file"),
            ("the fill left out", data, "not a multiple of 4"),
            ("a character outside the alphabet", "-" + key[1:], "outside the base64 alphabet"),
            ("bits beyond the last byte", stray_bits, "carries bits beyond the last byte"),
        ]
        for index, (name, value, problem) in enumerate(cases):
            result = configure(folder, f"build-{index}", value)
            output = " ".join((result.stdout + result.stderr).split())  # CMake wraps its messages
            if problem is None:
                if result.returncode != 0:
                    failures.append(f"{name}: refused:\n{output}")
                continue
            if result.returncode == 0:
                failures.append(f"{name}: accepted")
            elif problem not in output or ADVICE not in output:
                failures.append(f"{name}: the message lacks {problem!r} or the advice:\n{output}")
            shutil.rmtree(os.path.join(folder, f"build-{index}"), ignore_errors=True)
    for failure in failures:
        print("FAIL", failure)
    print(f"{len(cases) - len(failures)} of {len(cases)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
