#!/usr/bin/python3
"""Stand-in service that fails at once: one line on standard error, exit code 3. Its pid goes
to startup_service.pid next to itself."""

import os
import sys

HERE = os.path.dirname(os.path.realpath(__file__))

with open(os.path.join(HERE, "startup_service.pid"), "w") as f:
    f.write(str(os.getpid()))
sys.stderr.write("Error: no se pudo abrir la base de datos: database is locked\n")
sys.exit(3)
