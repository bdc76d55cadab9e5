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

Every manifest written is signed with the same key: "latest.json.minisig" beside it, which
the shell fetches and checks before it reads the manifest. Each carries a "sequence" one above
the manifest it replaces (and never below the current time in seconds, so a lost output folder
does not send it back); the shell refuses a sequence lower than one it accepted before.

Fleet options:
  --channel beta            writes latest-beta.json (stable, the default, writes latest.json);
                            repeat to publish the release on several channels
  --rollout 25              offered to the tills whose rollout group is below 25 (of 0-99)
  --rollout 48h             offered to a share that grows from 0 to 100 % over 48 hours from now
  --rollout 48h@2026-12-18T08:00:00Z   the same, from that moment
  --critical                offered to every till at once (a rollout of 0 still stops it)
  --expires 2027-01-31T00:00:00Z       the shell refuses the manifest after that moment
  --manifest-only           re-publishes the existing manifest(s) of --channel in --output with
                            the options given (say --rollout 0 to stop a bad release); no
                            package, version, URL or platform is needed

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


CHANNEL = re.compile(r"^[a-z0-9-]+$")
DURATION = re.compile(r"^([1-9][0-9]*)h(?:@(.+))?$")


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Sign a release package and write latest.json.")
    parser.add_argument("--package", help="the installer package to publish")
    parser.add_argument("--secret-key", required=True, help="minisign secret key file")
    parser.add_argument("--version", help="release version, e.g. 1.0.3")
    parser.add_argument("--url", help="absolute URL the package will be downloaded from")
    parser.add_argument("--platform", action="append",
                        help="platform key, e.g. windows-x86_64-nsis (repeat for several)")
    parser.add_argument("--channel", action="append",
                        help="channel to publish on (default stable, written as latest.json; repeat for several)")
    parser.add_argument("--rollout", help="N (percent of tills), Hh (growing over H hours from now) or Hh@RFC3339")
    parser.add_argument("--critical", action="store_true", help="offer to every till at once")
    parser.add_argument("--expires", help="RFC 3339 moment after which the shell refuses the manifest")
    parser.add_argument("--manifest-only", action="store_true",
                        help="re-publish the existing manifest(s) with the options given, without a package")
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


RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$")


def rfc3339(text, option):
    if not RFC3339.match(text):
        fail(f"{option} {text!r} is not an RFC 3339 date-time with an offset (e.g. 2027-01-31T00:00:00Z)")
    try:
        datetime.datetime.fromisoformat(text.replace("Z", "+00:00").replace("z", "+00:00"))
    except ValueError:
        fail(f"{option} {text!r} is not a valid date-time")
    return text


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def rollout_member(text):
    """The manifest's "rollout" for --rollout's text."""
    if text.isdigit():
        percent = int(text)
        if percent > 100:
            fail(f"--rollout {text}: a percentage goes from 0 to 100")
        return {"percent": percent}
    growing = DURATION.match(text)
    if not growing:
        fail(f"--rollout {text!r} should read N (0-100), Hh or Hh@RFC3339")
    hours = int(growing.group(1))
    if hours > 24 * 366:
        fail(f"--rollout {text}: at most {24 * 366} hours")
    start = rfc3339(growing.group(2), "--rollout") if growing.group(2) else now_text()
    return {"start": start, "hours": hours}


def manifest_name(channel):
    return "latest.json" if channel == "stable" else f"latest-{channel}.json"


def sign_manifest(manifest_path, secret_key, trusted_comment):
    """Writes "<manifest>.minisig", the signature of the manifest's exact bytes."""
    command = ["minisign", "-S", "-s", secret_key, "-m", manifest_path, "-x", manifest_path + ".minisig",
               "-t", trusted_comment]
    result = subprocess.run(command, stdout=subprocess.DEVNULL)
    if result.returncode != 0:
        fail(f"minisign could not sign {manifest_path} (exit status {result.returncode})")
    return manifest_path + ".minisig"


def write_manifest(manifest_path, manifest, args, channel):
    """Sets the fleet members, writes the manifest whole and signs it."""
    previous = 0
    if os.path.exists(manifest_path):
        with open(manifest_path, encoding="utf-8") as handle:
            try:
                previous = int(json.load(handle).get("sequence") or 0)
            except (ValueError, AttributeError):
                previous = 0
    manifest["sequence"] = max(previous + 1, int(datetime.datetime.now(datetime.timezone.utc).timestamp()))
    if args.rollout is not None:
        manifest["rollout"] = rollout_member(args.rollout)
    if args.critical:
        manifest["critical"] = True
    if args.expires is not None:
        manifest["expires"] = rfc3339(args.expires, "--expires")

    temporary = manifest_path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as handle:
        json.dump(manifest, handle, ensure_ascii=False, indent=2)
        handle.write("\n")
    os.replace(temporary, manifest_path)
    signature = sign_manifest(manifest_path, args.secret_key,
                              f"zelmo-pos manifest {channel} {manifest['version']} sequence {manifest['sequence']}")
    return signature


def check_options(args):
    if not os.path.isfile(args.secret_key):
        fail(f"no secret key at {args.secret_key}")
    for channel in args.channel or []:
        if not CHANNEL.match(channel):
            fail(f"channel {channel!r} may hold only lowercase letters, digits and '-'")
    if args.rollout is not None:
        rollout_member(args.rollout)
    if args.expires is not None:
        rfc3339(args.expires, "--expires")
    if args.manifest_only:
        extra = [name for name in ("package", "version", "url", "platform") if getattr(args, name)]
        if extra:
            fail(f"--manifest-only re-publishes manifests as they are; it takes no --{extra[0]}")
        return
    for name in ("package", "version", "url", "platform"):
        if not getattr(args, name):
            fail(f"--{name} is required (unless --manifest-only)")


def republish(args):
    """--manifest-only: the existing manifests again, with the options given."""
    for channel in args.channel or ["stable"]:
        manifest_path = os.path.join(args.output, manifest_name(channel))
        if not os.path.exists(manifest_path):
            fail(f"no manifest to re-publish at {manifest_path}")
        with open(manifest_path, encoding="utf-8") as handle:
            manifest = json.load(handle)
        signature = write_manifest(manifest_path, manifest, args, channel)
        print(f"manifest:  {manifest_path} (version {manifest.get('version')}, sequence {manifest['sequence']},"
              f" rollout {json.dumps(manifest.get('rollout', 'all'))})")
        print(f"signed:    {signature}")
    return 0


def main(argv):
    args = parse_arguments(argv)
    check_options(args)
    if args.manifest_only:
        return republish(args)
    version = args.version
    if not SEMVER.match(version):
        fail(f"version {version!r} is not a semantic version (major.minor.patch[-pre][+build])")
    url = package_url(args.url)
    for key in args.platform:
        if not PLATFORM_KEY.match(key):
            fail(f"platform key {key!r} should read os-arch or os-arch-kind, e.g. windows-x86_64-nsis")
    if not os.path.isfile(args.package):
        fail(f"no package at {args.package}")

    notes = args.notes
    if args.notes_file:
        with open(args.notes_file, encoding="utf-8") as handle:
            notes = handle.read()
    pub_date = args.pub_date or now_text()
    trusted_comment = args.trusted_comment or f"zelmo-pos {version} {os.path.basename(args.package)}"

    signature_file, signature = sign(args.package, args.secret_key, trusted_comment, args.legacy)
    if url != args.url:
        print(f"url:       {url}")
    print(f"signature: {signature_file}")

    os.makedirs(args.output, exist_ok=True)
    for channel in args.channel or ["stable"]:
        manifest_path = os.path.join(args.output, manifest_name(channel))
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
        manifest_signature = write_manifest(manifest_path, manifest, args, channel)
        print(f"manifest:  {manifest_path} ({', '.join(sorted(manifest['platforms']))}; sequence {manifest['sequence']})")
        print(f"signed:    {manifest_signature}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
