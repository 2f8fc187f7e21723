#!/usr/bin/env python3
"""Every module directory has a README.md naming each of its files.

The directories are those at the root of the tree that hold a CMakeLists.txt,
and scripts/; tests/ describes its subdirectories instead of its files. A file
counts as named when its name stands in backquotes in the README.
"""
import os
import re
import sys

root = sys.argv[1]
faults = []
for d in sorted(os.listdir(root)):
    path = os.path.join(root, d)
    if d.startswith(".") or d in ("build", "tests") or not os.path.isdir(path):
        continue
    if not (os.path.exists(os.path.join(path, "CMakeLists.txt")) or d == "scripts"):
        continue
    readme = os.path.join(path, "README.md")
    if not os.path.exists(readme):
        faults.append(f"{d}/: no README.md")
        continue
    with open(readme, encoding="utf-8") as f:
        named = set(re.findall(r"`([^`]+)`", f.read()))
    for name in sorted(os.listdir(path)):
        p = os.path.join(path, name)
        if name.startswith(".") or name == "README.md" or not os.path.isfile(p):
            continue
        if name not in named:
            faults.append(f"{d}/{name}: not in {d}/README.md")
if not os.path.exists(os.path.join(root, "tests", "README.md")):
    faults.append("tests/: no README.md")
for f in faults:
    print(f)
sys.exit(1 if faults else 0)
