#!/usr/bin/env python3
"""Sorts a target's sources into unity groups whose files cannot clash.

A unity source includes several .cpp files one after another, so what one
file keeps to itself (an anonymous-namespace helper, a static function, a
namespace-scope constant, a type or template defined in the .cpp) meets the
same name in the next file, and a using-directive or macro of one file reaches
every later one. Files are put together only when no such name is shared
(also not with a function another file of the group defines) and they carry
the same directives and macros; a file is otherwise left to a group of its
own kind or compiled alone. Names are told apart by the named namespaces
they are declared in, so a file that keeps its helpers in a namespace of its
own (tests/e2e: `namespace <file name> { namespace { ... } }`) groups with
files that use the same helper names. The reading is a token scan, not a parser: what
it misses shows as a compile error and the file then goes on the skip list in
cmake/Unity.cmake.

Usage: unity_groups.py BATCH_SIZE ROOT FILE...  (prints "group|file" lines)
"""
import os
import re
import sys

# Using-directives that only bring in literal suffixes or names that the
# standard keeps distinct; harmless when they reach the next file.
HARMLESS_DIRECTIVES = {
    "std::chrono_literals", "std::literals", "std::string_literals",
    "std::string_view_literals", "std::literals::chrono_literals",
    "testing", "::testing",
}

TOKEN = re.compile(r"[A-Za-z_]\w*|::|\d[\w.']*|\S")
SPECIFIERS = {"static", "inline", "constexpr", "consteval", "constinit", "const",
              "extern", "thread_local", "volatile", "mutable", "[[", "virtual",
              "explicit", "friend"}
TYPE_KEYS = {"struct", "class", "union", "enum"}


def strip_source(text):
    """Drops comments, literals and preprocessor lines; returns (code, macros)."""
    out = []
    macros = set()
    undefs = set()
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0:
                    k = n
                if k > 0 and text[k - 1] == "\\":
                    j = k + 1
                    continue
                break
            directive = text[i:k]
            m = re.match(r"#\s*(define|undef)\s+(\w+)", directive)
            if m:
                (macros if m.group(1) == "define" else undefs).add(m.group(2))
            out.append("\n")
            i = k + 1
            line_start = True
            continue
        line_start = False
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            k = text.find("\n", i)
            i = n if k < 0 else k
        elif text.startswith("/*", i):
            k = text.find("*/", i + 2)
            i = n if k < 0 else k + 2
            out.append(" ")
        elif c == "R" and i + 1 < n and text[i + 1] == '"' and literal_prefix(text, i) is not None:
            m = re.match(r'R"([^()\\ ]{0,16})\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i + len(m.group(0)))
                i = n if end < 0 else end + len(m.group(1)) + 2
                out.append('""')
            else:
                out.append(c)
                i += 1
        elif c == '"' or (c == "'" and literal_prefix(text, i) is not None):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append('""')
        else:
            out.append(c)
            i += 1
    return "".join(out), macros - undefs


def literal_prefix(text, i):
    """The encoding prefix (u8, u, U, L or none) before a quote at i, or None
    when the quote follows a number or a name (a digit separator, R of a name)."""
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] == "_"):
        j -= 1
    word = text[j:i]
    if word in ("", "u8", "u", "U", "L"):
        return word
    return None


def skip_balanced(toks, i):
    """toks[i] is '{'; returns the index after its matching '}'."""
    depth = 0
    while i < len(toks):
        if toks[i] == "{":
            depth += 1
        elif toks[i] == "}":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def declared_name(head):
    """(name, kind) of a namespace-scope declaration's leading tokens."""
    h = list(head)
    if h and h[0] == "template":
        depth = 0
        for k, t in enumerate(h):
            if t == "<":
                depth += 1
            elif t == ">":
                depth -= 1
                if depth == 0:
                    h = h[k + 1:]
                    break
            elif t == ">>":
                depth -= 2
        kind_prefix = "template"
    else:
        kind_prefix = ""
    if "=" in h and ("(" not in h or h.index("=") < h.index("(")):
        h = h[:h.index("=")]  # a variable whose initialiser calls something
    words = [t for t in h if t not in SPECIFIERS]
    if words and words[0] in TYPE_KEYS:
        rest = [t for t in words[1:] if t not in ("class", "struct", "final", "alignas")]
        names = [t for t in rest if re.match(r"[A-Za-z_]\w*$", t)]
        return (names[0] if names else None), "type"
    if "operator" in h and "(" in h:
        return None, "operator"  # operator new[], operator()(...) ...
    if "(" in h:
        k = h.index("(")
        if k > 0 and re.match(r"[A-Za-z_]\w*$", h[k - 1]):
            if k > 1 and h[k - 2] == "::":
                return None, "member"
            if k > 1 and h[k - 2] == "operator":
                return None, "operator"
            return h[k - 1], kind_prefix or "function"
        return None, "other"
    names = [t for t in h if re.match(r"[A-Za-z_]\w*$", t) and t not in SPECIFIERS]
    return (names[-1] if names else None), kind_prefix or "variable"


def scan(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        code, macros = strip_source(f.read())
    toks = TOKEN.findall(code)
    internal, external, directives = set(), set(), set()
    # Each entry: the namespace's name, "" for an anonymous or inline one
    # (their names are found from the enclosing namespace), None for an
    # extern "C" block.
    stack = []
    i, n = 0, len(toks)
    head = []
    while i < n:
        t = toks[i]
        if t == "}":
            if stack:
                stack.pop()
            head = []
            i += 1
            continue
        if not head and t == "namespace":
            j = i + 1
            while j < n and toks[j] not in ("{", "=", ";"):
                j += 1
            if j < n and toks[j] == "{":
                words = toks[i + 1:j]
                stack.append("" if not words or words[0] == "inline" else "".join(words))
                i = j + 1
                continue
            i = j + 1
            continue
        if not head and t == "extern" and i + 2 < n and toks[i + 1] == '""' and toks[i + 2] == "{":
            stack.append(None)  # extern "C": no scope of its own
            i += 3
            continue
        if not head and t == "using":
            j = i + 1
            while j < n and toks[j] != ";":
                j += 1
            stmt = toks[i + 1:j]
            if stmt and stmt[0] == "namespace":
                target = "".join(stmt[1:])
                if target not in HARMLESS_DIRECTIVES:
                    directives.add(target)
            elif len(stmt) > 1 and stmt[1] == "=":
                internal.add((scope_of(stack), stmt[0]))
            i = j + 1
            continue
        if t == ";":
            if head:
                record(head, stack, internal, external, body=False)
            head = []
            i += 1
            continue
        if t == "{":
            name_kind = record(head, stack, internal, external, body=True)
            i = skip_balanced(toks, i)
            if name_kind in ("function", "template-function", "operator", "member"):
                head = []  # a function's body: the next declaration starts
            else:
                head = head + ["{}"]
            continue
        head.append(t)
        i += 1
    return internal, external, frozenset(directives), frozenset(macros)


def scope_of(stack):
    """The named namespaces a declaration is in, outermost first."""
    return tuple(part for entry in stack if entry for part in entry.split("::"))


def comparable(names, private):
    """The names a file can clash on: those not declared inside a namespace
    that no other file of the target opens (a file's own named scope, such as
    tests/e2e's `namespace <file name> { namespace { ... } }`), which no other
    file's lookup reaches. Elsewhere the namespace is not looked at: a name
    in velta::mail and the same one in velta::mail::imap may hide each other."""
    return {name for scope, name in names
            if not any(scope[:k + 1] in private for k in range(len(scope)))}


def scopes_of(names):
    """Every named namespace (and each enclosing one) the names are in."""
    return {scope[:k + 1] for scope, _ in names for k in range(len(scope))}


def record(head, stack, internal, external, body):
    if not head or head == ["{}"]:
        return None
    if "{}" in head:  # the declarators after a class body or a brace initialiser
        return None
    name, kind = declared_name(head)
    if not name:
        return kind
    if kind == "function" and re.match(r"[A-Z][A-Z0-9_]*$", name):
        # A macro's use (TEST, INSTANTIATE_TEST_SUITE_P ...): the names it
        # makes are the macro's arguments, unique already within a binary.
        return "function"
    anonymous = "" in stack
    is_function = kind in ("function", "template") and "(" in head and (body or "=" not in head)
    if kind == "type" and not body and "{}" not in head and head[-1] == name:
        return "declaration"  # a forward declaration
    name = (scope_of(stack), name)
    if is_function:
        if anonymous or "static" in head or kind == "template":
            internal.add(name)
        else:
            external.add(name)
        return "function" if kind == "function" else "template-function"
    if kind == "type" or kind == "template":
        internal.add(name)
    elif anonymous or "static" in head or (("const" in head or "constexpr" in head)
                                          and "extern" not in head and "inline" not in head):
        internal.add(name)
    return kind


def main():
    batch = int(sys.argv[1])
    root = sys.argv[2]
    files = sys.argv[3:]
    scanned = []
    opened_by = {}  # namespace -> how many files declare something in it
    for path in files:
        internal, external, directives, macros = scan(path)
        scanned.append((path, internal, external, directives, macros))
        for scope in scopes_of(internal | external):
            opened_by[scope] = opened_by.get(scope, 0) + 1
    private = {scope for scope, count in opened_by.items() if count == 1}
    groups = []  # [key, members, internal names, external names]
    for path, internal, external, directives, macros in scanned:
        internal = comparable(internal, private)
        external = comparable(external, private)
        rel = os.path.relpath(path, root)
        pool = "/".join(rel.split("/")[:-1][:2])  # the folder, to two levels
        key = (pool, directives, macros)
        chosen = None
        for g in groups:
            if g[0] != key or len(g[1]) >= batch:
                continue
            if internal & (g[2] | g[3]) or external & g[2]:
                continue
            chosen = g
            break
        if chosen is None:
            chosen = [key, [], set(), set()]
            groups.append(chosen)
        chosen[1].append(path)
        chosen[2].update(internal)
        chosen[3].update(external)
    for index, g in enumerate(groups):
        if len(g[1]) < 2:
            continue  # a group of one is compiled as itself
        for path in g[1]:
            print(f"{index}|{path}")


if __name__ == "__main__":
    main()
