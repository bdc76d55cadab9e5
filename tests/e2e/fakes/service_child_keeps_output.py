#!/usr/bin/python3
"""Stand-in service that starts a child holding its standard output and error (a long sleep),
writes the child's pid to kept_output_child.pid next to itself, says so and ends with code 3
without ever listening."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.realpath(__file__))


def main():
    child = subprocess.Popen(["sleep", "600"])
    with open(os.path.join(HERE, "kept_output_child.pid"), "w") as f:
        f.write(str(child.pid))
    print(f"servicio: deja a {child.pid} con la salida abierta y termina", flush=True)
    os._exit(3)


if __name__ == "__main__":
    sys.exit(main())
