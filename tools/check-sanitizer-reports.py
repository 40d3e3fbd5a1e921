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

With --failures it prints the run's closing section instead and always
succeeds: every failed attempt (its test, the cases it failed or the one it
died in, their messages) and every report (its test, attempt and case where
known, its first lines), so a run whose only fault was a report says so.

usage: check-sanitizer-reports.py [--failures] LastTest.log [reports-folder]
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
# ctest's verdict on an attempt, after its output.
VERDICT = re.compile(r"^Test (Passed|Failed|Not Run)")
# GoogleTest's marks: a case starts, ends, fails; a check's failure.
CASE_START = re.compile(r"^\[ RUN      \] (\S+)")
CASE_END = re.compile(r"^\[ +(OK|FAILED|SKIPPED) +\] (\S+) \(")
CHECK_FAILURE = re.compile(r": Failure$")
FIRST_LINES = 8  # of a report or a failure, in the closing section
MAX_WIDTH = 300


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


class Attempt:
    """One attempt of a test in ctest's log: its output and verdict."""

    def __init__(self, test, number):
        self.test, self.number = test, number
        self.output = []
        self.failed = False


def log_attempts(lines):
    """Every attempt in ctest's log, in its order."""
    attempts, counts = [], {}
    i = 0
    while i < len(lines):
        block = BLOCK.match(lines[i])
        if block:
            test = block.group(1)
            counts[test] = counts.get(test, 0) + 1
            attempts.append(Attempt(test, counts[test]))
        elif lines[i] == OUTPUT_START and attempts:
            # An output that ended without a newline runs into its end mark:
            # the output ends on that line, and its text is still output.
            start = i + 1
            end = start
            while end < len(lines) and not lines[end].endswith(OUTPUT_END):
                end += 1
            output = lines[start:end]
            if end < len(lines) and lines[end] != OUTPUT_END:
                output.append(lines[end][: -len(OUTPUT_END)])
            attempts[-1].output = output
            i = end
        else:
            verdict = VERDICT.match(lines[i])
            if verdict and attempts:
                attempts[-1].failed = verdict.group(1) != "Passed"
        i += 1
    return attempts


def case_at(output, end):
    """The case running at output[end] (or at the output's end): the last one
    started and not ended before it, or None."""
    running = None
    for line in output[:end]:
        started = CASE_START.match(line)
        if started:
            running = started.group(1)
        elif CASE_END.match(line):
            running = None
    return running


def log_reports(attempts):
    """(attempt, case, report lines) for every report in ctest's log, and
    {report folder: attempt} for the folders its tests named."""
    found, folders = [], {}
    for attempt in attempts:
        output = attempt.output
        for line in output:
            named = FOLDER.match(line)
            if named:
                folders[os.path.realpath(named.group(1))] = attempt
        i = 0
        while i < len(output):
            if not REPORT.search(output[i]):
                i += 1
                continue
            report = take_reports(output, i, len(output))[0]
            found.append((attempt, case_at(output, i), report))
            i += len(report)
    return found, folders


def folder_reports(root, folders):
    """(attempt, case, report lines) for every report written under root; the
    case is the one its process was in when its output ended, if any."""
    found = []
    if not root or not os.path.isdir(root):
        return found
    for name in sorted(os.listdir(root)):
        folder = os.path.realpath(os.path.join(root, name))
        attempt = folders.get(folder)
        if attempt is None:
            attempt = Attempt(f"{name.split('.')[0]} (a test process ctest's log does not name)", 0)
        case = case_at(attempt.output, len(attempt.output))
        for dirpath, _, files in sorted(os.walk(folder)):
            for file in sorted(files):
                path = os.path.join(dirpath, file)
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.read().splitlines()
                reports = take_reports(lines, 0, len(lines))
                if not reports and os.path.getsize(path) > 0:
                    reports = [lines[:MAX_LINES]]
                for r in reports:
                    found.append((attempt, case, [f"({path})"] + r))
    return found


def where(attempt):
    return f"{attempt.test}, attempt {attempt.number}" if attempt.number else attempt.test


def failed_cases(output):
    """The cases an attempt's output failed, in order, once each."""
    cases = []
    for line in output:
        ended = CASE_END.match(line)
        if ended and ended.group(1) == "FAILED" and ended.group(2) not in cases:
            cases.append(ended.group(2))
    return cases


def check_failures(output):
    """Each failed check's message: its line and the few after it, up to the
    next case's mark."""
    found = []
    for i, line in enumerate(output):
        if CHECK_FAILURE.search(line):
            message = [line]
            for after in output[i + 1 : i + FIRST_LINES]:
                if CASE_START.match(after) or CASE_END.match(after) or CHECK_FAILURE.search(after):
                    break
                message.append(after)
            found.append(message)
    return found


def print_failures(attempts, reports):
    """The run's closing section: what failed, where, and how it began."""
    for attempt in attempts:
        if not attempt.failed:
            continue
        cases = failed_cases(attempt.output)
        died_in = case_at(attempt.output, len(attempt.output))
        what = "failed"
        if cases:
            what += ": " + ", ".join(cases)
        if died_in:
            what += f"; ended inside {died_in}"
        print(f"[failures] {where(attempt)} {what}")
        for message in check_failures(attempt.output)[:10]:
            for line in message:
                print("  " + line[:MAX_WIDTH])
    for attempt, case, report in reports:
        print(f"[failures] {where(attempt)}: a sanitizer report" + (f" in {case}" if case else ""))
        for line in report[:FIRST_LINES]:
            print("  " + line[:MAX_WIDTH])


def main():
    args = sys.argv[1:]
    failures = args[:1] == ["--failures"]
    if failures:
        args = args[1:]
    if len(args) not in (1, 2):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    try:
        with open(args[0], encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        lines = []
    attempts = log_attempts(lines)
    found, folders = log_reports(attempts)
    found += folder_reports(args[1] if len(args) == 2 else None, folders)
    if failures:
        print_failures(attempts, found)
        return 0
    for attempt, _, report in found:
        print(f"[sanitizer] {where(attempt)}:")
        for line in report:
            print("  " + line[:MAX_WIDTH])
    if found:
        print(f"[sanitizer] {len(found)} report(s): a sanitizer report fails the run even when a retry passed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
