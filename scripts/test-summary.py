#!/usr/bin/env python3
"""Prints the summary of a test run from the folder scripts/run-tests.sh fills: one row per
stage (passed, failed, skipped, not run, wall and CPU time), the names of the tests that did
not pass, and last the plain line "N passed, N failed, N skipped". Exits 1 when anything
failed or did not run, else 0.

A test counts as skipped when it said so itself (ctest's SKIP_RETURN_CODE or a skip
message); one that ctest could not start (no executable, a failed fixture) counts as not
run, and so does every test of a stage that never ran; those, like a failed build, count as
failed in the last line. Usage: scripts/test-summary.py <results folder>"""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

SKIP_MESSAGES = ("SKIP_RETURN_CODE", "SKIP_REGULAR_EXPRESSION_MATCHED")


def read_record(path):
    fields = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            fields[key] = value
    return fields


class Counts:
    def __init__(self):
        self.passed, self.failed, self.skipped, self.not_run = [], [], [], []
        self.problem = ""  # why the stage has no (or no complete) results


def junit_counts(path):
    counts = Counts()
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as error:
        counts.problem = f"no test results ({error})"
        return counts
    for case in root.iter("testcase"):
        name = case.get("name", "?")
        status = case.get("status")
        skipped = case.find("skipped")
        if status == "run":
            counts.passed.append(name)
        elif status == "notrun" and skipped is not None and skipped.get("message", "").startswith(SKIP_MESSAGES):
            counts.skipped.append(name)
        elif status in ("notrun", "disabled"):
            counts.not_run.append(name)
        else:
            counts.failed.append(name)
    if not root.findall(".//testcase"):
        counts.problem = "no tests"
    return counts


def fuzz_counts(path):
    """The fuzz script's own tally: one line per target and "fuzz: N passed, N failed"."""
    counts = Counts()
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError as error:
        counts.problem = f"no fuzz log ({error})"
        return counts
    tally = re.search(r"^fuzz: (\d+) passed, (\d+) failed$", text, re.M)
    if not tally:
        counts.problem = "the fuzz run ended before its tally"
        return counts
    counts.passed = [f"fuzz target {i + 1}" for i in range(int(tally.group(1)))]
    counts.failed = [f"fuzz target {i + 1}" for i in range(int(tally.group(2)))]
    return counts


def main():
    folder = sys.argv[1]
    records = [read_record(os.path.join(folder, name)) for name in sorted(os.listdir(folder)) if name.endswith(".stage")]
    totals = {"passed": 0, "failed": 0, "skipped": 0}
    to_name = []
    print(f"== summary\n{'stage':<34} {'passed':>7} {'failed':>7} {'skipped':>8} {'not run':>8} {'wall':>7} {'cpu':>7}")
    for record in records:
        name, kind, status = record["name"], record["kind"], record["status"]
        times = f"{int(record['seconds']) // 60:4d}m{int(record['seconds']) % 60:02d} " \
                f"{int(record['cpu_seconds']) // 60:4d}m{int(record['cpu_seconds']) % 60:02d}"
        if status == "skip":
            print(f"{name:<34} {'not run (an earlier stage failed)':>33}")
            totals["failed"] += 1
            to_name.append(f"not run: {name}")
            continue
        if kind == "build":
            outcome = "built" if status == "0" else f"FAILED (exit {status})"
            print(f"{name:<34} {outcome:>33} {times}")
            if status != "0":
                totals["failed"] += 1
                to_name.append(f"failed: {name}")
            continue
        counts = junit_counts(record["details"]) if kind == "ctest" else fuzz_counts(record["details"])
        print(f"{name:<34} {len(counts.passed):7d} {len(counts.failed):7d} {len(counts.skipped):8d} "
              f"{len(counts.not_run):8d} {times}")
        totals["passed"] += len(counts.passed)
        totals["failed"] += len(counts.failed) + len(counts.not_run)
        totals["skipped"] += len(counts.skipped)
        to_name += [f"failed: {name}: {test}" for test in counts.failed if kind == "ctest"]
        to_name += [f"not run: {name}: {test}" for test in counts.not_run]
        to_name += [f"skipped: {name}: {test}" for test in counts.skipped]
        # A stage that ended badly without a failed test to show for it still fails the run.
        if counts.problem or (status != "0" and not counts.failed and not counts.not_run):
            totals["failed"] += 1
            to_name.append(f"failed: {name}: {counts.problem or f'exit {status}'}")
    for line in to_name:
        print("  " + line)
    print(f"{totals['passed']} passed, {totals['failed']} failed, {totals['skipped']} skipped")
    return 1 if totals["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
