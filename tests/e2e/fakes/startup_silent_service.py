#!/usr/bin/python3
"""Stand-in service that starts, writes two lines and then never listens: the shell waits
for it until its time-out. Its pid goes to startup_service.pid next to itself."""

import os
import signal

HERE = os.path.dirname(os.path.realpath(__file__))

with open(os.path.join(HERE, "startup_service.pid"), "w") as f:
    f.write(str(os.getpid()))
print("zelmo-sidecar de prueba arrancando", flush=True)
print("esperando la base de datos", flush=True)
while True:
    signal.pause()
