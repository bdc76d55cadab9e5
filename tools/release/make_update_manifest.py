#!/usr/bin/python3
"""Signs a release package with minisign and writes the update manifest for it.

The vendor runs this once per package when publishing a release:

  tools/release/make_update_manifest.py \
      --package "dist/Zelmo POS-1.0.3-setup.exe" \
      --secret-key ~/.minisign/zelmo.key \
      --version 1.0.3 \
      --url "https://actualizaciones.zelmo.example/descargas/zelmo-pos/Zelmo POS-1.0.3-setup.exe" \
      --platform windows-x86_64-nsis --platform windows-x86_64 \
      --notes "Arreglos de impresión" \
      --output dist/

The URL's path may be written as the file is named: a space or another byte a URL can't carry
is percent-encoded (the line "url:" shows the result); a host name no URL can carry is refused.

It writes "<package>.sig" (the minisign signature file) and "latest.json" in per-platform form,
with the signature as base64 of the whole .sig file, ready to upload next to the package.
With --merge, the entries are added to an existing latest.json of the same version, so one
manifest can serve several platforms.

The secret key stays where it is: minisign reads it (and asks for its password on the
terminal, unless the key has none); nothing here prints or copies it.
"""

import argparse
import base64
import datetime
import json
import os
import re
import subprocess
import sys

SEMVER = re.compile(
    r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
    r"(?:-((?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(?:\.(?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?"
    r"(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$"
)
PLATFORM_KEY = re.compile(r"^[a-z0-9_]+-[a-z0-9_]+(-[a-z0-9_]+)?$")
ABSOLUTE_URL = re.compile(r"^([A-Za-z][A-Za-z0-9+.-]*)://([^/?#]*)(.*)$", re.S)
HOST_AND_PORT = re.compile(r"^(?:\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9._~-]+)(?::([0-9]{1,5}))?$")
# Bytes a URL can't carry as they are: the shell refuses a manifest whose package URL holds a
# space or a control character, and RFC 3986 allows none of these either.
NOT_IN_URL = frozenset(range(0x00, 0x21)) | frozenset(range(0x7F, 0x100)) | frozenset(b'"<>\\^`{|}')


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Sign a release package and write latest.json.")
    parser.add_argument("--package", required=True, help="the installer package to publish")
    parser.add_argument("--secret-key", required=True, help="minisign secret key file")
    parser.add_argument("--version", required=True, help="release version, e.g. 1.0.3")
    parser.add_argument("--url", required=True, help="absolute URL the package will be downloaded from")
    parser.add_argument("--platform", action="append", required=True,
                        help="platform key, e.g. windows-x86_64-nsis (repeat for several)")
    notes = parser.add_mutually_exclusive_group()
    notes.add_argument("--notes", help="release notes")
    notes.add_argument("--notes-file", help="file holding the release notes (UTF-8)")
    parser.add_argument("--pub-date", help="RFC 3339 publication date (default: now, UTC)")
    parser.add_argument("--trusted-comment", help="minisign trusted comment (default names the package and version)")
    parser.add_argument("--legacy", action="store_true", help="sign the package itself instead of its BLAKE2b digest")
    parser.add_argument("--output", default=".", help="folder for latest.json (default: current folder)")
    parser.add_argument("--merge", action="store_true", help="add to an existing latest.json of the same version")
    return parser.parse_args(argv)


def fail(message):
    print(f"make_update_manifest: {message}", file=sys.stderr)
    sys.exit(1)


def package_url(text):
    """The URL as the manifest must carry it: the path, query and fragment percent-encoded
    where they hold what a URL can't (a space in the file name, say); a host or port that no
    URL can carry is refused."""
    match = ABSOLUTE_URL.match(text)
    if not match:
        fail(f"url {text!r} is not an absolute URL")
    scheme, authority, rest = match.groups()
    if "@" in authority:
        fail("url carries credentials (user:password@); a published URL must not")
    host_and_port = HOST_AND_PORT.match(authority)
    if not host_and_port or (host_and_port.group(1) and int(host_and_port.group(1)) > 65535):
        fail(f"url {text!r} has no valid host name (and port)")
    encoded = "".join(f"%{byte:02X}" if byte in NOT_IN_URL else chr(byte) for byte in rest.encode("utf-8"))
    encoded = re.sub(r"%(?![0-9A-Fa-f]{2})", "%25", encoded)  # a '%' that starts no escape
    return f"{scheme}://{authority}{encoded}"


def sign(package, secret_key, trusted_comment, legacy):
    signature_file = package + ".sig"
    command = ["minisign", "-S", "-s", secret_key, "-m", package, "-x", signature_file, "-t", trusted_comment]
    if legacy:
        command.insert(2, "-l")
    # stdin stays the terminal so minisign can ask for the key's password itself.
    result = subprocess.run(command, stdout=subprocess.DEVNULL)
    if result.returncode != 0:
        fail(f"minisign could not sign {package} (exit status {result.returncode})")
    with open(signature_file, "rb") as handle:
        return signature_file, base64.b64encode(handle.read()).decode("ascii")


def main(argv):
    args = parse_arguments(argv)
    version = args.version
    if not SEMVER.match(version):
        fail(f"version {version!r} is not a semantic version (major.minor.patch[-pre][+build])")
    url = package_url(args.url)
    for key in args.platform:
        if not PLATFORM_KEY.match(key):
            fail(f"platform key {key!r} should read os-arch or os-arch-kind, e.g. windows-x86_64-nsis")
    if not os.path.isfile(args.package):
        fail(f"no package at {args.package}")
    if not os.path.isfile(args.secret_key):
        fail(f"no secret key at {args.secret_key}")

    notes = args.notes
    if args.notes_file:
        with open(args.notes_file, encoding="utf-8") as handle:
            notes = handle.read()
    pub_date = args.pub_date or datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    trusted_comment = args.trusted_comment or f"zelmo-pos {version} {os.path.basename(args.package)}"

    signature_file, signature = sign(args.package, args.secret_key, trusted_comment, args.legacy)

    manifest_path = os.path.join(args.output, "latest.json")
    manifest = {"version": version, "platforms": {}}
    if args.merge and os.path.exists(manifest_path):
        with open(manifest_path, encoding="utf-8") as handle:
            manifest = json.load(handle)
        if manifest.get("version") != version:
            fail(f"{manifest_path} is for version {manifest.get('version')!r}, not {version!r}")
        manifest.setdefault("platforms", {})
    if notes is not None:
        manifest["notes"] = notes
    manifest["pub_date"] = pub_date
    for key in args.platform:
        manifest["platforms"][key] = {"url": url, "signature": signature}

    os.makedirs(args.output, exist_ok=True)
    temporary = manifest_path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as handle:
        json.dump(manifest, handle, ensure_ascii=False, indent=2)
        handle.write("\n")
    os.replace(temporary, manifest_path)
    if url != args.url:
        print(f"url:       {url}")
    print(f"signature: {signature_file}")
    print(f"manifest:  {manifest_path} ({', '.join(sorted(manifest['platforms']))})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
