#!/usr/bin/env python3
"""Fails when any test attempt's output holds a sanitizer report.

ctest's log (Testing/Temporary/LastTest.log) keeps every attempt of a test
run with --repeat until-pass as a block of its own ("N/M Testing: name", then
the output between "Output:" and "<end of output>"), so a report in a first
attempt that its retry passed is still there. A report is a fault even then:
each is printed with its test and attempt.

usage: check-sanitizer-reports.py LastTest.log
"""

import re
import sys

BLOCK = re.compile(r"^\d+/\d+ Testing: (.+)$")
OUTPUT_START = "Output:"
OUTPUT_END = "<end of output>"
# The first line of each sanitizer's report.
REPORT = re.compile(
    r"==\d+==ERROR: (AddressSanitizer|LeakSanitizer)"
    r"|: runtime error: "
    r"|SUMMARY: UndefinedBehaviorSanitizer"
)
SUMMARY = re.compile(r"^SUMMARY: \w+Sanitizer")
MAX_LINES = 60  # of one report


def reports(lines):
    """(test, attempt, report lines) for every report found."""
    attempts = {}
    test, attempt, in_output = None, 0, False
    found = []
    i = 0
    while i < len(lines):
        line = lines[i]
        block = BLOCK.match(line)
        if block and not in_output:
            test = block.group(1)
            attempts[test] = attempts.get(test, 0) + 1
            attempt = attempts[test]
        elif line == OUTPUT_START and test is not None:
            in_output = True
        elif line == OUTPUT_END:
            in_output = False
        elif in_output and REPORT.search(line):
            report = [line]
            j = i + 1
            while j < len(lines) and lines[j] != OUTPUT_END and len(report) < MAX_LINES:
                report.append(lines[j])
                if SUMMARY.match(lines[j]):
                    j += 1
                    break
                j += 1
            found.append((test, attempt, report))
            i = j
            continue
        i += 1
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return 0
    found = reports(lines)
    for test, attempt, report in found:
        print(f"[sanitizer] {test}, attempt {attempt}:")
        for line in report:
            print("  " + line[:300])
    if found:
        print(f"[sanitizer] {len(found)} report(s): a sanitizer report fails the run even when a retry passed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
