#!/usr/bin/env python3
"""Prints deb-src entries (deb822) for every Debian archive this machine installs binary
packages from: the same URIs, suites, components and signing keys, read from the one-line
lists (sources.list, *.list) and the deb822 lists (*.sources)."""
import glob
import os
import sys

APT = "/etc/apt"


def deb822_stanzas(text):
    stanza, key = {}, None
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        if not line.strip():
            if stanza:
                yield stanza
            stanza, key = {}, None
        elif line[0] in " \t" and key:
            stanza[key] += "\n" + line.strip()
        elif ":" in line:
            key, value = line.split(":", 1)
            key = key.strip()
            stanza[key] = value.strip()
    if stanza:
        yield stanza


def one_line_entries(text):
    for line in text.splitlines():
        words = line.split("#", 1)[0].split()
        if not words or words[0] != "deb":
            continue
        words = words[1:]
        options = {}
        if words and words[0].startswith("["):
            option_words = []
            while words:
                word = words.pop(0)
                option_words.append(word)
                if word.endswith("]"):
                    break
            for option in " ".join(option_words).strip("[]").split():
                if "=" in option:
                    name, value = option.split("=", 1)
                    options[name] = value
        if len(words) < 2:
            continue
        stanza = {"Types": "deb", "URIs": words[0], "Suites": words[1], "Components": " ".join(words[2:])}
        if "signed-by" in options:
            stanza["Signed-By"] = options["signed-by"]
        yield stanza


def entries():
    paths = [os.path.join(APT, "sources.list")] + sorted(glob.glob(os.path.join(APT, "sources.list.d", "*.list")))
    for path in paths:
        if os.path.isfile(path):
            yield from one_line_entries(open(path, encoding="utf-8").read())
    for path in sorted(glob.glob(os.path.join(APT, "sources.list.d", "*.sources"))):
        for stanza in deb822_stanzas(open(path, encoding="utf-8").read()):
            if stanza.get("Enabled", "yes").lower() == "no":
                continue
            if "deb" in stanza.get("Types", "").split():
                yield stanza


def main():
    seen = set()
    out = []
    for stanza in entries():
        uris = stanza.get("URIs", "")
        # Only Debian's own archives: their source packages are what the build pins.
        if "debian" not in uris:
            continue
        key = (uris, stanza.get("Suites", ""), stanza.get("Components", ""))
        if key in seen:
            continue
        seen.add(key)
        lines = ["Types: deb-src"]
        for field in ("URIs", "Suites", "Components", "Signed-By"):
            if field in stanza:
                value = stanza[field].replace("\n", "\n ")
                lines.append(f"{field}: {value}")
        out.append("\n".join(lines))
    if not out:
        sys.exit("no Debian archive is configured in /etc/apt")
    print("\n\n".join(out))


main()
