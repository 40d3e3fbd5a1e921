#!/usr/bin/env python3
"""The layer check: the include arrows of src/ point one way, and no two units
(a .h/.cpp pair counts as one unit) of src/ or ui/src include each other.

Reads the `#include "..."` lines of src/ and the relative imports of ui/src;
prints every offending file with the include it names and exits 1 on any.
Runs before the build (tools/run-tests.sh), so it uses the standard library only.
"""

import os
import re
import sys

# Lowest first. A file belongs to the layer of its longest matching prefix (a
# folder under src/); a layer may include its own and any lower one. Each
# folder is one layer: a prefix naming files would split its folder between
# two layers, which a graph of the folders' includes then shows as arrows both
# ways. Folders named here that do not exist yet are places kept for work under
# way.
LAYERS = [
    ("core", ["core"]),                    # results, errors, the runtime, clocks, logging, randomness
    ("json", ["json"]),                    # our JSON core
    ("text", ["text"]),                    # Unicode and UTF-8 text helpers
    ("records", ["records"]),              # the plain records the layers pass to each other
    ("message", ["message"]),              # pure readers of one message: header values, automatic-mail kinds
    ("categories", ["categories"]),        # smart-category names and the user's category rules
    ("conversations", ["conversations"]),  # how mails are grouped into conversations
    ("storage", ["storage"]),              # the encrypted store
    ("accounts", ["accounts"]),            # an account's row, servers and secrets: their one owner
    ("http", ["http"]),
    ("net", ["net"]),                      # the guarded fetcher (uses http only)
    ("platform", ["platform"]),            # the Linux layers: paths, secrets, desktop notices, assets
    ("shell", ["platform/shell", "platform/plugins"]),  # the window, its IPC router and its plugins
    ("oauth", ["oauth"]),
    ("api", ["api"]),                      # the maker's online services
    ("updates", ["updates"]),              # the update and sign-in plugin
    ("notify", ["notify"]),                # new-mail notices
    ("prefs", ["prefs"]),                  # the synced-preferences store
    ("diagnostics", ["diagnostics"]),
    ("mail", ["mail"]),                    # the mail engine: IMAP, POP3, SMTP, MIME, security, watchers
    ("search", ["search"]),                # indexing, the semantic model, smart categories
    ("carddav", ["carddav"]),
    ("veltatransfer", ["veltatransfer"]),  # directory client and transfer crypto (above api)
    ("sync service", ["sync_service"]),    # device linking and sync-service calls (over the directory client)
    ("lists", ["lists"]),                  # the mailing-lists service client and newsletter rules
    ("bridge", ["bridge"]),                # the bridge host: pairing, frames, relay, session loop
    ("app", ["app"]),                      # the application state and handle
    ("sync", ["sync"]),                    # settings sync: its data side, keys, the run and its task (directory client, app state)
    ("commands", ["commands"]),            # what the front end calls
    ("launch", ["launch"]),                # run and start-up: wire the shell, the commands and the state together
    ("main", [""]),                        # src/ itself: the program's entry
]

# (file under src/, include, why): arrows allowed against the order. A new
# line needs a reason that a reviewer accepts.
EXCEPTIONS = []

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
UI_SUFFIXES = (".ts", ".tsx", ".js", ".jsx", ".mjs")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
IMPORT = re.compile(r'''(?:\bfrom\s*|\bimport\s*\(?\s*)["']([^"']+)["']''')


def layer_index():
    index = {}
    for rank, (name, prefixes) in enumerate(LAYERS):
        for p in prefixes:
            index[p] = (rank, name)
    return index


def layer_of(path, index):
    """(rank, name) of a path under src/, or None when no layer names it."""
    stem = os.path.splitext(path)[0]
    parts = stem.split("/")
    for n in range(len(parts), 0, -1):
        hit = index.get("/".join(parts[:n]))
        if hit:
            return hit
    if len(parts) == 1:
        return index.get("")  # a file of src/ itself
    return None


def unit(path):
    return os.path.splitext(path)[0]


def walk(top, suffixes, skip=()):
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames[:] = sorted(d for d in dirnames if d not in skip)
        for f in sorted(filenames):
            if f.endswith(suffixes):
                full = os.path.join(dirpath, f)
                yield os.path.relpath(full, top).replace(os.sep, "/"), full


def read(full):
    with open(full, encoding="utf-8", errors="replace") as f:
        return f.read()


def mutual_units(edges):
    """Pairs of units that include each other, each pair once, with one witness each way."""
    by_unit = {}
    for src, dst, spelled in edges:
        a, b = unit(src), unit(dst)
        if a != b:
            by_unit.setdefault((a, b), (src, spelled))
    found = []
    for (a, b), there in sorted(by_unit.items()):
        if a < b and (b, a) in by_unit:
            found.append((there, by_unit[(b, a)]))
    return found


def check_prefixes(src, problems):
    """Every prefix of LAYERS names a folder, never a file stem."""
    for name, prefixes in LAYERS:
        for p in prefixes:
            base = os.path.join(src, p) if p else src
            if not os.path.isdir(base) and any(os.path.exists(base + s) for s in SOURCE_SUFFIXES):
                problems.append(f'layer {name}: "{p}" names files, not a folder (give them a folder of their own)')


def check_src(problems):
    src = os.path.join(ROOT, "src")
    check_prefixes(src, problems)
    index = layer_index()
    allowed = {(f, i) for f, i, _ in EXCEPTIONS}
    edges = []
    for rel, full in walk(src, SOURCE_SUFFIXES):
        own = layer_of(rel, index)
        if own is None:
            problems.append(f"src/{rel}: in no layer (add its folder to LAYERS in tools/check-layers.py)")
            continue
        for inc in INCLUDE.findall(read(full)):
            if not os.path.exists(os.path.join(src, inc)):
                continue  # generated headers and those of the dependencies
            edges.append((rel, inc, inc))
            theirs = layer_of(inc, index)
            if theirs is None or (rel, inc) in allowed:
                continue
            if theirs[0] > own[0]:
                problems.append(f'src/{rel}: includes "{inc}": layer {own[1]} is below {theirs[1]}')
    for (a, ai), (b, bi) in mutual_units(edges):
        problems.append(f'src/{a}: includes "{ai}", and src/{b} includes "{bi}": two units include each other')


def resolve_import(rel, import_path, files):
    base = os.path.normpath(os.path.join(os.path.dirname(rel), import_path)).replace(os.sep, "/")
    for cand in [base] + [base + s for s in UI_SUFFIXES] + [base + "/index" + s for s in UI_SUFFIXES]:
        if cand in files:
            return cand
    return None


def check_ui(problems):
    ui = os.path.join(ROOT, "ui", "src")
    if not os.path.isdir(ui):
        return
    files = dict(walk(ui, UI_SUFFIXES, skip=("node_modules",)))
    edges = []
    for rel, full in files.items():
        for import_path in IMPORT.findall(read(full)):
            if import_path.startswith("."):
                target = resolve_import(rel, import_path, files)
                if target:
                    edges.append((rel, target, import_path))
    for (a, ai), (b, bi) in mutual_units(edges):
        problems.append(f'ui/src/{a}: imports "{ai}", and ui/src/{b} imports "{bi}": two modules import each other')


def main():
    problems = []
    check_src(problems)
    check_ui(problems)
    for p in problems:
        print(p)
    if problems:
        print(f"layer check: {len(problems)} problem(s); the order is in tools/check-layers.py", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
