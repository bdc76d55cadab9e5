#!/bin/sh
# A service started through a wrapper that stays its parent, as a package runner does: the
# server (startup_ready_service.py, copied next to it by the test) is the wrapper's child.
python3 "$(dirname "$0")/startup_ready_service.py"
