#!/usr/bin/env python3
"""Measures the engine's include graph and checks its wings.

Reads every `#include "..."` line of the engine's sources (engine/**/*.h,
*.cpp), resolved as the compiler resolves a quoted include: beside the
including file first, then on the public include path (engine/include).
An include that names no engine file is an error.

The wings are the folders of engine/, in the order of the table under
"## Wings" in engine/README.md, lowest first: a row | `name/` | what lives
there | may include | each, whose last column names the wings its files may
include, as `name/`. include/ (the public headers) stands below them all.
A file may include files of its own wing and of the wings its row names;
an include of a higher wing runs back up.

    python3 scripts/include_graph.py [project folder] [--check]

Prints the files, the levels (the longest chain of includes: a file that
includes no engine file stands on level 1), the arrows (includes between
engine files), those between wings and those that run back up. With --check
it exits 1 when an include runs back up, reaches a wing its row does not
name or names no engine file, or a folder of sources is no wing of the
table (an engine without the table is only measured).
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
WING_ROW = re.compile(r"^\|\s*`([A-Za-z0-9_]+)/`\s*\|.*\|(.*)\|\s*$")
WING_NAME = re.compile(r"`([A-Za-z0-9_]+)/`")
PUBLIC = "include"


def engine_files(engine):
    found = []
    for folder, _, names in os.walk(engine):
        for name in names:
            if name.endswith((".h", ".cpp")):
                found.append(os.path.relpath(os.path.join(folder, name), engine).replace(os.sep, "/"))
    return sorted(found)


def wing_order(engine):
    """The wings of engine/README.md's table, lowest first, and the wings
    each may include."""
    order, allowed, inside = [], {}, False
    readme = os.path.join(engine, "README.md")
    if not os.path.exists(readme):
        return order
    with open(readme, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                inside = line.strip() == "## Wings"
                continue
            match = WING_ROW.match(line) if inside else None
            if match:
                order.append(match.group(1))
                allowed[match.group(1)] = set(WING_NAME.findall(match.group(2)))
    return order, allowed


def includes(engine, files):
    """Each file's included engine files, and the includes that name none."""
    known = set(files)
    arrows, unresolved = {}, []
    for name in files:
        with open(os.path.join(engine, name), encoding="utf-8") as f:
            text = f.read()
        here = os.path.dirname(name)
        targets = []
        for written in INCLUDE.findall(text):
            for base in (here, PUBLIC):
                target = os.path.normpath(os.path.join(base, written)).replace(os.sep, "/")
                if target in known:
                    targets.append(target)
                    break
            else:
                unresolved.append((name, written))
        arrows[name] = sorted(set(targets))
    return arrows, unresolved


def levels(arrows):
    """Each file's level: 1 + the highest level among what it includes."""
    level, visiting = {}, set()

    def visit(name):
        if name in level:
            return level[name]
        if name in visiting:
            raise SystemExit(f"include cycle through {name}")
        visiting.add(name)
        level[name] = 1 + max((visit(t) for t in arrows[name]), default=0)
        visiting.discard(name)
        return level[name]

    for name in arrows:
        visit(name)
    return level


def wing_of(name):
    return name.split("/", 1)[0] if "/" in name else ""


def main(argv):
    check = "--check" in argv
    args = [a for a in argv[1:] if a != "--check"]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    engine = os.path.join(root, "engine")
    files = engine_files(engine)
    arrows, unresolved = includes(engine, files)
    level = levels(arrows)
    order, allowed = wing_order(engine)
    rank = {PUBLIC: 0}
    rank.update({w: i + 1 for i, w in enumerate(order)})

    problems = [f"{name}: includes \"{written}\", no engine file" for name, written in unresolved]
    outside = sorted({wing_of(n) for n in files} - set(rank))
    flat = not order
    if not flat:
        problems += [f"engine/{w or '.'}: a folder of sources that is no wing of engine/README.md" for w in outside]
    arrow_count = sum(len(t) for t in arrows.values())
    between, back_up, unnamed = 0, [], []
    for name, targets in arrows.items():
        for target in targets:
            a, b = wing_of(name), wing_of(target)
            if a == b:
                continue
            between += 1
            if a in rank and b in rank and rank[b] > rank[a]:
                back_up.append(f"{name} includes {target}: {b}/ stands above {a}/")
            elif a in allowed and b not in allowed[a]:
                unnamed.append(f"{name} includes {target}: engine/README.md's row of {a}/ does not name {b}/")
    problems += back_up + unnamed

    print(f"files {len(files)}, levels {max(level.values(), default=0)}, arrows {arrow_count}")
    if flat:
        print("no wings (engine/README.md has no table under \"## Wings\")")
    else:
        print(f"wings {len(order)} ({', '.join(order)}), arrows between wings {between}, "
              f"arrows running back up {len(back_up)}")
        for wing in [PUBLIC] + order:
            members = [n for n in files if wing_of(n) == wing]
            if members:
                top = max(level[n] for n in members)
                print(f"  {wing + '/':12} {len(members):3} files, levels up to {top}")
    for p in problems:
        print(p)
    return 1 if check and problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
