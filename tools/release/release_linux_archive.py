#!/usr/bin/python3
"""Builds the per-user Linux archive of a release, signs it and writes its manifest entry, in
one step:

  tools/release/release_linux_archive.py \
      --version 1.0.3 \
      --secret-key ~/.minisign/zelmo.key \
      --url-base https://actualizaciones.zelmo.example/descargas/zelmo-pos/ \
      --notes "Arreglos de impresión" \
      --output dist/

It configures the release build with ZELMO_VERSION set to the version, builds its packages
(`--target package`), copies zelmo-pos-<version>-linux-x86_64.zip into the output folder, and
signs it there with make_update_manifest.py: "<archive>.sig" next to it and the archive's
"linux-x86_64" entry in latest.json (with --merge, added to the latest.json of the same
version already there). --archive takes an archive built before instead of building.

The archive's own shell is asked for its version (`zelmo-pos --version`) before anything is
signed: an archive whose shell reports another version is refused, so a signature never
names a version that the program inside does not have.

The secret key stays where it is: minisign reads it (and asks for its password on the
terminal, unless the key has none); nothing here prints or copies it.
"""

import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import make_update_manifest  # noqa: E402

ARCH = "x86_64"
PLATFORM_KEY = f"linux-{ARCH}"


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Build, sign and publish the per-user Linux archive.")
    parser.add_argument("--version", required=True, help="release version, e.g. 1.0.3")
    parser.add_argument("--secret-key", required=True, help="minisign secret key file")
    parser.add_argument("--url-base", required=True,
                        help="absolute URL of the folder the archive will be downloaded from")
    notes = parser.add_mutually_exclusive_group()
    notes.add_argument("--notes", help="release notes")
    notes.add_argument("--notes-file", help="file holding the release notes (UTF-8)")
    parser.add_argument("--pub-date", help="RFC 3339 publication date (default: now, UTC)")
    parser.add_argument("--output", default="dist", help="folder for the archive, its .sig and latest.json")
    parser.add_argument("--merge", action="store_true", help="add to an existing latest.json of the same version")
    parser.add_argument("--channel", action="append", help="channel to publish on (default stable; repeatable)")
    parser.add_argument("--rollout", help="N (percent of tills), Hh or Hh@RFC3339 (see make_update_manifest.py)")
    parser.add_argument("--critical", action="store_true", help="offer to every till at once")
    parser.add_argument("--expires", help="RFC 3339 moment after which the shell refuses the manifest")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--build-dir", default=os.path.join(SOURCE_DIR, "build", "release"),
                        help="release build folder to configure and package (default: build/release)")
    source.add_argument("--archive", help="an archive built before, instead of building")
    return parser.parse_args(argv)


def fail(message):
    print(f"release_linux_archive: {message}", file=sys.stderr)
    sys.exit(1)


def archive_name(version):
    return f"zelmo-pos-{version}-linux-{ARCH}.zip"


def build_archive(build_dir, version):
    for command in (["cmake", "--preset", "release", "-B", build_dir, f"-DZELMO_VERSION={version}"],
                    ["cmake", "--build", build_dir, "--target", "package"]):
        if subprocess.run(command, cwd=SOURCE_DIR).returncode != 0:
            fail(f"{' '.join(command)} failed")
    return os.path.join(build_dir, archive_name(version))


def check_update_package(path):
    """The archive is a Linux update package: the shell as a regular file at the top, no
    Windows installer there."""
    try:
        with zipfile.ZipFile(path) as archive:
            entries = archive.infolist()
    except (OSError, zipfile.BadZipFile) as error:
        fail(f"{path} is not a readable ZIP archive: {error}")
    top = {entry.filename.split("/")[0] for entry in entries}
    shells = [e for e in entries if e.filename == "zelmo-pos" and stat.S_ISREG(e.external_attr >> 16)]
    if not shells or not shells[0].external_attr >> 16 & 0o111:
        fail(f"{path} has no executable zelmo-pos at its top level")
    installers = sorted(name for name in top if name.lower().endswith((".exe", ".msi")))
    if installers:
        fail(f"{path} holds a Windows installer at its top level: {', '.join(installers)}")


def check_shell_version(path, version):
    """The archive's shell, run with --version (no display needed), names `version`."""
    expected = f"zelmo-pos {version}"
    with tempfile.TemporaryDirectory(prefix="zelmo-release-") as folder:
        with zipfile.ZipFile(path) as archive:
            shell = archive.extract("zelmo-pos", folder)
        os.chmod(shell, 0o700)
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
        try:
            result = subprocess.run([shell, "--version"], capture_output=True, text=True, timeout=120,
                                    stdin=subprocess.DEVNULL, env=environment, cwd=folder)
        except (OSError, subprocess.TimeoutExpired) as error:
            fail(f"could not ask the shell in {path} for its version: {error}")
    reported = result.stdout.strip()
    if result.returncode != 0 or reported != expected:
        fail(f"the shell in {path} reports {reported or 'no version'!r} (exit status {result.returncode}), "
             f"not {expected!r}")


def main(argv):
    args = parse_arguments(argv)
    version = args.version
    if not make_update_manifest.SEMVER.match(version):
        fail(f"version {version!r} is not a semantic version (major.minor.patch[-pre][+build])")
    if not re.match(r"^https://[^/]+", args.url_base):
        fail(f"url base {args.url_base!r} is not an https:// URL")
    if not os.path.isfile(args.secret_key):
        fail(f"no secret key at {args.secret_key}")

    if args.archive:
        if os.path.basename(args.archive) != archive_name(version):
            fail(f"{args.archive} is not named {archive_name(version)}")
        built = args.archive
    else:
        built = build_archive(os.path.abspath(args.build_dir), version)
    if not os.path.isfile(built):
        fail(f"no archive at {built}")
    check_update_package(built)
    check_shell_version(built, version)

    os.makedirs(args.output, exist_ok=True)
    published = os.path.join(args.output, archive_name(version))
    if os.path.abspath(published) != os.path.abspath(built):
        shutil.copyfile(built, published)
    url = args.url_base.rstrip("/") + "/" + archive_name(version)

    manifest_args = ["--package", published, "--secret-key", args.secret_key, "--version", version,
                     "--url", url, "--platform", PLATFORM_KEY, "--output", args.output]
    if args.notes is not None:
        manifest_args += ["--notes", args.notes]
    if args.notes_file:
        manifest_args += ["--notes-file", args.notes_file]
    if args.pub_date:
        manifest_args += ["--pub-date", args.pub_date]
    if args.merge:
        manifest_args.append("--merge")
    for channel in args.channel or []:
        manifest_args += ["--channel", channel]
    if args.rollout is not None:
        manifest_args += ["--rollout", args.rollout]
    if args.critical:
        manifest_args.append("--critical")
    if args.expires is not None:
        manifest_args += ["--expires", args.expires]
    print(f"archive:   {published}")
    return make_update_manifest.main(manifest_args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
