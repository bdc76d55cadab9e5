#!/usr/bin/python3
"""Writes ZELMO_FAKE_FLOOD_MB megabytes (100 by default) of numbered log lines as fast as
it can, then a last line, and exits with code 0 without ever listening."""
import os
import sys

total = int(os.environ.get("ZELMO_FAKE_FLOOD_MB", "100")) * 1000 * 1000
out = sys.stdout.buffer
written = 0
number = 0
while written < total:
    chunk = b"".join(b"2026-12-16T07:00:00Z INFO [pos] linea %09d de relleno para llenar el registro del servicio\n" % (number + i)
                     for i in range(1000))
    number += 1000
    out.write(chunk)
    written += len(chunk)
out.write(b"fin del relleno\n")
out.flush()
