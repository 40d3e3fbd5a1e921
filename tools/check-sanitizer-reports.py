#!/usr/bin/env python3
"""Fails when any test attempt's output or report folder holds a sanitizer report.

ctest's log (Testing/Temporary/LastTest.log) keeps every attempt of a test
run with --repeat until-pass as a block of its own ("N/M Testing: name", then
the output between "Output:" and "<end of output>"), so a report in a first
attempt that its retry passed is still there. A report is a fault even then:
each is printed with its test and attempt.

Each test process writes its sanitizers' reports, and those of the sanitized
processes it starts (the window program, its children), into a folder of its
own under the reports folder (tools/with-report-folder.sh), whose path it
prints first: that line ties the folder's reports to the test and attempt.
A folder whose line the log lost (a test ctest stopped at its time limit
keeps no output) still names its test. The runtimes write to their log_path
only to report, so any file there that is not empty fails the run, also one
whose text is no report this check knows (a runtime's own failure: "CHECK
failed", "LeakSanitizer has encountered a fatal error").

usage: check-sanitizer-reports.py LastTest.log [reports-folder]
"""

import os
import re
import sys

BLOCK = re.compile(r"^\d+/\d+ Testing: (.+)$")
OUTPUT_START = "Output:"
OUTPUT_END = "<end of output>"
FOLDER = re.compile(r"^\[sanitizer reports\] (.+)$")
# The first line of each sanitizer's report.
REPORT = re.compile(
    r"==\d+==ERROR: (AddressSanitizer|LeakSanitizer)"
    r"|: runtime error: "
    r"|SUMMARY: UndefinedBehaviorSanitizer"
)
SUMMARY = re.compile(r"^SUMMARY: \w+Sanitizer")
MAX_LINES = 60  # of one report


def take_reports(lines, i, end):
    """The reports in lines[i:end], each from its first line to its summary."""
    found = []
    while i < end:
        if not REPORT.search(lines[i]):
            i += 1
            continue
        report = [lines[i]]
        i += 1
        while i < end and len(report) < MAX_LINES:
            report.append(lines[i])
            i += 1
            if SUMMARY.match(report[-1]):
                break
        found.append(report)
    return found


def log_reports(lines):
    """(test, attempt, report lines) for every report in ctest's log, and
    {report folder: (test, attempt)} for the folders its tests named."""
    attempts = {}
    found, folders = [], {}
    test, attempt = None, 0
    i = 0
    while i < len(lines):
        block = BLOCK.match(lines[i])
        if block:
            test = block.group(1)
            attempts[test] = attempts.get(test, 0) + 1
            attempt = attempts[test]
        elif lines[i] == OUTPUT_START and test is not None:
            # An output that ended without a newline runs into its end mark:
            # the output ends on that line, and its text is still output.
            start = i + 1
            end = start
            while end < len(lines) and not lines[end].endswith(OUTPUT_END):
                end += 1
            output = lines[start:end]
            if end < len(lines) and lines[end] != OUTPUT_END:
                output.append(lines[end][: -len(OUTPUT_END)])
            for line in output:
                named = FOLDER.match(line)
                if named:
                    folders[os.path.realpath(named.group(1))] = (test, attempt)
            found += [(test, attempt, r) for r in take_reports(output, 0, len(output))]
            i = end
        i += 1
    return found, folders


def folder_reports(root, folders):
    """(test, attempt, report lines) for every report written under root."""
    found = []
    if not root or not os.path.isdir(root):
        return found
    for name in sorted(os.listdir(root)):
        folder = os.path.realpath(os.path.join(root, name))
        unnamed = (f"{name.split('.')[0]} (a test process ctest's log does not name)", 0)
        test, attempt = folders.get(folder, unnamed)
        for dirpath, _, files in sorted(os.walk(folder)):
            for file in sorted(files):
                path = os.path.join(dirpath, file)
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.read().splitlines()
                reports = take_reports(lines, 0, len(lines))
                if not reports and os.path.getsize(path) > 0:
                    reports = [lines[:MAX_LINES]]
                for r in reports:
                    found.append((test, attempt, [f"({path})"] + r))
    return found


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        lines = []
    found, folders = log_reports(lines)
    found += folder_reports(sys.argv[2] if len(sys.argv) == 3 else None, folders)
    for test, attempt, report in found:
        print(f"[sanitizer] {test}, attempt {attempt}:" if attempt else f"[sanitizer] {test}:")
        for line in report:
            print("  " + line[:300])
    if found:
        print(f"[sanitizer] {len(found)} report(s): a sanitizer report fails the run even when a retry passed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
