#!/usr/bin/python3
"""Reports the environment it was started with, without ever printing a secret: the nine
variables' names with their values, except the three secrets, which appear only as a
shape check and a short hash. Then it writes its pid and stays up until it is killed."""
import hashlib
import os
import re
import sys
import time

SECRETS = ("ZELMO_JWT_SECRET", "ZELMO_SCANNER_TOKEN", "ZELMO_DB_ENCRYPTION_KEY")
PLAIN = ("ZELMO_DB_URL", "ZELMO_UPLOADS_DIR", "ZELMO_MIGRATIONS_DIR", "ZELMO_STATIC_DIR", "ZELMO_APP_VERSION", "NODE_ENV")

lines = []
for name in PLAIN:
    lines.append(f"report {name}={os.environ.get(name, '<absent>')}")
for name in SECRETS:
    value = os.environ.get(name)
    if value is None:
        lines.append(f"report {name} absent")
    else:
        shape = "hex64" if re.fullmatch(r"[0-9a-f]{64}", value) else "other"
        digest = hashlib.sha256(value.encode()).hexdigest()[:16]
        lines.append(f"report {name} {shape} {digest}")
lines.append("report lowercase node_env " + ("present" if "node_env" in os.environ else "absent"))
lines.append("report ZELMO_E2E_KEEP=" + os.environ.get("ZELMO_E2E_KEEP", "<absent>"))
lines.append("report cwd=" + os.getcwd())
lines.append("report done")
sys.stdout.write("\n".join(lines) + "\n")
sys.stdout.flush()
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "service.pid"), "w") as f:
    f.write(str(os.getpid()))
time.sleep(600)
