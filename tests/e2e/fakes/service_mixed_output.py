#!/usr/bin/python3
"""Writes mixed lines on both streams (a CRLF line, a bare CR progress line, invalid UTF-8,
a blank line, a last line without an ending) and exits with code 3."""
import os
import sys
import time

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "service.pid"), "w") as f:
    f.write(str(os.getpid()))
out, err = sys.stdout.buffer, sys.stderr.buffer
out.write(b"uno\r\n"); out.flush()
err.write(b"aviso en stderr\n"); err.flush()
out.write(b"50%\r"); out.flush()
time.sleep(0.2)
out.write(b"mal \xff byte\n   \n"); out.flush()
err.write(b"otra l\xc3\xadnea de error\n"); err.flush()
out.write(b"sin final"); out.flush()
time.sleep(0.2)
sys.exit(3)
