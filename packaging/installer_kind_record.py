#!/usr/bin/python3
"""Reads or rewrites the installer kind recorded in a zelmo-pos executable.

The shell carries a fixed-size record (config/installer_kind_record.hpp): a tag, then a
32-byte field holding the kind, padded with NUL bytes. Packaging rewrites the field in the
packaged copy, so one build gives the Debian package's shell ("deb") and the per-user
archive's shell (the build's default, "unknown"):

  installer_kind_record.py write <executable> deb
  installer_kind_record.py read <executable>

The file is changed in place and only inside the field; it must hold the tag exactly once.
"""

import os
import sys

TAG = b"zelmo-pos installer kind record:"
FIELD_SIZE = 32
KINDS = ("deb", "rpm", "appimage", "msi", "nsis", "unknown")


class RecordError(Exception):
    pass


def field_offset(data, path):
    first = data.find(TAG)
    if first < 0:
        raise RecordError(f"{path} holds no installer kind record")
    if data.find(TAG, first + 1) >= 0:
        raise RecordError(f"{path} holds the installer kind record more than once")
    offset = first + len(TAG)
    if offset + FIELD_SIZE > len(data):
        raise RecordError(f"{path} ends inside the installer kind record")
    return offset


def read_kind(path):
    with open(path, "rb") as handle:
        data = handle.read()
    offset = field_offset(data, path)
    return data[offset:offset + FIELD_SIZE].split(b"\0", 1)[0].decode("ascii", "replace")


def write_kind(path, kind):
    if kind not in KINDS:
        raise RecordError(f"{kind!r} is not an installer kind ({', '.join(KINDS)})")
    with open(path, "rb") as handle:
        data = handle.read()
    offset = field_offset(data, path)
    field = kind.encode("ascii").ljust(FIELD_SIZE, b"\0")
    # In place: the file keeps its inode, owner and mode.
    with open(path, "r+b") as handle:
        handle.seek(offset)
        handle.write(field)
        handle.flush()
        os.fsync(handle.fileno())


def main(argv):
    try:
        if len(argv) == 3 and argv[0] == "write":
            write_kind(argv[1], argv[2])
            return 0
        if len(argv) == 2 and argv[0] == "read":
            print(read_kind(argv[1]))
            return 0
    except (OSError, RecordError) as error:
        print(f"installer_kind_record: {error}", file=sys.stderr)
        return 1
    print("usage: installer_kind_record.py write <executable> <kind> | read <executable>", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
