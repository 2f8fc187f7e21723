#!/usr/bin/env python3
"""Every module directory has a README.md naming exactly its entries, once.

The directories are those at the root of the tree that hold a CMakeLists.txt,
scripts/ and tests/. A README names an entry in a list item that begins with
it and a separator: "- `name`: ..." or "- `a.h`, `a.cpp` — ..."; names inside
the texts are prose. Every file of the directory is named so exactly once,
every subdirectory once as `sub/`, and nothing else. A subdirectory that has
a README.md of its own is checked the same way; the files of one without
(test programs mirroring a module, fuzz corpora) are described by its entry.
"""
import os
import re
import sys

ENTRY = re.compile(r"^- ((?:`[^`]+`(?:\s*(?:,|and)\s*)?)+)\s*(?::|—|-)\s")


def entries(readme):
    """The names a README's list items begin with, in order, repeats kept."""
    names = []
    with open(readme, encoding="utf-8") as f:
        for line in f:
            m = ENTRY.match(line)
            if m:
                names += re.findall(r"`([^`]+)`", m.group(1))
    return names


def listing(path):
    """Files and subdirectories of path, hidden ones and README.md left out."""
    files, dirs = [], []
    for name in sorted(os.listdir(path)):
        if name.startswith(".") or name == "README.md":
            continue
        (dirs if os.path.isdir(os.path.join(path, name)) else files).append(name)
    return files, dirs


def check(root, rel, faults):
    path = os.path.join(root, rel)
    readme = os.path.join(path, "README.md")
    if not os.path.exists(readme):
        faults.append(f"{rel}/: no README.md")
        return
    named = entries(readme)
    for name in sorted(set(named)):
        if named.count(name) > 1:
            faults.append(f"{rel}/README.md: `{name}` named {named.count(name)} times")
    files, dirs = listing(path)
    want = set(files) | {d + "/" for d in dirs}
    for d in dirs:
        if os.path.exists(os.path.join(path, d, "README.md")):
            check(root, os.path.join(rel, d), faults)
    for name in sorted(want - set(named)):
        faults.append(f"{rel}/{name}: not in {rel}/README.md")
    for name in sorted(set(named) - want):
        faults.append(f"{rel}/README.md: `{name}` is not in {rel}/")


def main():
    root = sys.argv[1]
    faults = []
    for d in sorted(os.listdir(root)):
        path = os.path.join(root, d)
        if d.startswith(".") or d == "build" or not os.path.isdir(path):
            continue
        if os.path.exists(os.path.join(path, "CMakeLists.txt")) or d in ("scripts", "tests"):
            check(root, d, faults)
    for f in faults:
        print(f)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
