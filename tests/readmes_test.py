#!/usr/bin/env python3
"""readmes.py on small trees: what it must find, and what it must let pass."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "readmes.py")

CASES = [
    # name, {path: text}, the faults expected (empty: passes)
    ("every entry once", {"m/CMakeLists.txt": "", "m/a.cpp": "", "m/sub/x": "",
                          "m/README.md": "- `CMakeLists.txt`: lib.\n- `a.cpp` — code, unlike `b.cpp`.\n"
                                         "- `sub/`: data.\n- `t_look` on prose is no entry.\n"},
     []),
    ("a file named twice", {"m/CMakeLists.txt": "",
                            "m/README.md": "- `CMakeLists.txt`: lib.\n- `CMakeLists.txt`: again.\n"},
     ["m/README.md: `CMakeLists.txt` named 2 times"]),
    ("a file left out", {"m/CMakeLists.txt": "", "m/a.cpp": "", "m/README.md": "- `CMakeLists.txt`: lib.\n"},
     ["m/a.cpp: not in m/README.md"]),
    ("a file that is gone", {"m/CMakeLists.txt": "",
                             "m/README.md": "- `CMakeLists.txt`, `old.cpp`: lib.\n"},
     ["m/README.md: `old.cpp` is not in m/"]),
    ("a subdirectory left out", {"m/CMakeLists.txt": "", "m/sub/x": "",
                                 "m/README.md": "- `CMakeLists.txt`: lib.\n"},
     ["m/sub/: not in m/README.md"]),
    ("a subdirectory's own README checked too",
     {"m/CMakeLists.txt": "", "m/sub/x": "", "m/sub/y": "", "m/sub/README.md": "- `x`: one.\n",
      "m/README.md": "- `CMakeLists.txt`: lib.\n- `sub/`: two.\n"},
     ["m/sub/y: not in m/sub/README.md"]),
    ("no README", {"m/CMakeLists.txt": ""}, ["m/: no README.md"]),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        r = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return r.returncode, [l for l in r.stdout.splitlines() if l]


bad = 0
for name, files, want in CASES:
    rc, got = run(files)
    if got != want or rc != (1 if want else 0):
        print(f"{name}: rc {rc}, {got} (want {want})")
        bad += 1
sys.exit(1 if bad else 0)
