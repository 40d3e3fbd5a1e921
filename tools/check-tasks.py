#!/usr/bin/env python3
"""The task check: every race and every task start of src/ goes through the
core helpers, so none runs on the bare multi-threaded pool.

- Awaitable operators (`||`, `&&` of tasks) and Asio's parallel groups only in
  src/core/race.h, which checks it runs on a strand.
- `co_spawn` only in the spawn helpers of src/core, which start each task on a
  strand (of its own, or one it shares with its starter) and hand the
  caller's cancellation across executors safely.
- `async_resolve` only in src/core: Asio's resolver ignores cancellation, so
  no limit over a connect ends a lookup that never answers (net/name_lookup.h
  waits for a posted lookup instead).
- `post`, `dispatch` or `defer` awaited (`use_awaitable`) only in src/core:
  the awaiting coroutine resumes on its own executor, not on the one posted
  to, so such a hop onto the blocking pool runs the work on a runtime thread
  (use run_blocking of core/runtime.h).

Prints every offending line and exits 1 on any. Runs before the build
(tools/run-tests.sh), so it uses the standard library only.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

RACE_HELPER = {"src/core/race.h"}
SPAWN_HELPERS = {"src/core/task_handle.h", "src/core/task_strand.cpp", "src/core/runtime.h", "src/core/race.h"}



class Under:
    """Every file under a folder, as an allowed set."""

    def __init__(self, folder):
        self.folder = folder.rstrip("/") + "/"

    def __contains__(self, rel):
        return rel.startswith(self.folder)


RULES = [
    (re.compile(r"\bawaitable_operators\b"), RACE_HELPER,
     "awaitable operators outside the race helper (use race() or both() of core/race.h)"),
    (re.compile(r"\bmake_parallel_group\b"), RACE_HELPER,
     "a parallel group outside the race helper (use parallel_group() of core/race.h)"),
    (re.compile(r"\bco_spawn\s*\("), SPAWN_HELPERS,
     "a task started outside the spawn helpers (use spawn_task, spawn_detached, spawn_detached_on or on_strand)"),
    (re.compile(r"\basync_resolve\b"), Under("src/core"),
     "a name lookup that a limit cannot end (use net::look_up of net/name_lookup.h)"),
]

COMMENT = re.compile(r"//.*$")

CORE = "src/core/"
# Over the whole statement: the completion token is often on a later line.
AWAITED_HOP = re.compile(r"\b(?:post|dispatch|defer)\s*\([^;{}]*?\buse_awaitable\b")
AWAITED_HOP_TEXT = "an awaited post, dispatch or defer outside src/core (use run_blocking of core/runtime.h)"


def awaited_hops(rel, lines):
    if rel.startswith(CORE):
        return []
    code = "\n".join(COMMENT.sub("", line) for line in lines)
    found = []
    for m in AWAITED_HOP.finditer(code):
        number = code.count("\n", 0, m.start()) + 1
        found.append(f"{rel}:{number}: {AWAITED_HOP_TEXT}: {lines[number - 1].strip()}")
    return found


def source_files(root):
    src = os.path.join(root, "src")
    for dirpath, _, names in os.walk(src):
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                full = os.path.join(dirpath, name)
                yield os.path.relpath(full, root).replace(os.sep, "/"), full


def check(root):
    problems = []
    for rel, full in sorted(source_files(root)):
        with open(full, encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        for number, line in enumerate(lines, 1):
            code = COMMENT.sub("", line)
            for pattern, allowed, text in RULES:
                if rel not in allowed and pattern.search(code):
                    problems.append(f"{rel}:{number}: {text}: {line.strip()}")
        problems.extend(awaited_hops(rel, lines))
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else ROOT
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"task check: {len(problems)} problem(s); the rules are in tools/check-tasks.py", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
