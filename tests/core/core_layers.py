#!/usr/bin/python3
"""The core's modules in a strict order: each file of src/core includes only
headers of the modules below its own. The order is the one list of
ARCHITECTURE.md's table of src/core, bottom up, so that the table and the
code cannot part.

  core_layers.py ROOT            checks ROOT's tree; status 1 with each
                                 include that breaks the order
  core_layers.py ROOT --planted  checks a copy of ROOT's tree with one
                                 include planted that breaks it: status 0
                                 only when the check names that include
"""
import os
import re
import shutil
import sys
import tempfile

TABLE_START = "**src/core**"


def core_order(root):
    """The module names of ARCHITECTURE.md's src/core table, in its order."""
    with open(os.path.join(root, "ARCHITECTURE.md"), encoding="utf-8") as doc:
        lines = doc.read().split("\n")
    start = lines.index(TABLE_START)
    order = []
    for line in lines[start + 1:]:
        if order and not line.startswith("|"):
            break  # the table's end
        cell = re.match(r"\| `([a-z_]+)(?:\.h)?` \|", line)
        if cell:
            order.append(cell.group(1))
    return order


def breaches(root):
    """Each include of a src/core file that does not name a module below
    the file's own, and each file of a module the table lacks."""
    order = core_order(root)
    rank = {name: i for i, name in enumerate(order)}
    core = os.path.join(root, "src", "core")
    found = []
    for name in sorted(os.listdir(core)):
        stem, ext = os.path.splitext(name)
        if ext not in (".h", ".cpp"):
            continue
        if stem not in rank:
            found.append(f"src/core/{name}: module {stem} is not in ARCHITECTURE.md's table")
            continue
        with open(os.path.join(core, name), encoding="utf-8") as source:
            for number, line in enumerate(source, 1):
                included = re.match(r'\s*#\s*include\s+"([a-z_]+)\.h"', line)
                if not included or included.group(1) == stem:
                    continue
                other = included.group(1)
                if other not in rank:
                    found.append(f"src/core/{name}:{number}: {other}.h is no module of the table")
                elif rank[other] > rank[stem]:
                    found.append(f"src/core/{name}:{number}: {stem} includes {other}.h, "
                                 f"which stands above it")
    return found


def planted(root):
    """The check of a copy with signals.cpp including stop.h (stop stands
    above signals): true when exactly that include is named."""
    with tempfile.TemporaryDirectory() as copy:
        shutil.copy(os.path.join(root, "ARCHITECTURE.md"), copy)
        shutil.copytree(os.path.join(root, "src", "core"), os.path.join(copy, "src", "core"))
        target = os.path.join(copy, "src", "core", "signals.cpp")
        with open(target, encoding="utf-8") as source:
            text = source.read()
        with open(target, "w", encoding="utf-8") as source:
            source.write('#include "stop.h"\n' + text)
        found = breaches(copy)
    print("\n".join(found))
    return found == ["src/core/signals.cpp:1: signals includes stop.h, which stands above it"]


def main():
    root = sys.argv[1]
    if sys.argv[2:] == ["--planted"]:
        return 0 if planted(root) else 1
    found = breaches(root)
    if found:
        print("\n".join(found))
        print("The order is ARCHITECTURE.md's table of src/core, bottom up.")
        return 1
    print(" < ".join(core_order(root)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
