#!/usr/bin/env python3
"""Proves that the test command left the sample databases as they were.

  samples-unchanged.py record  <samples-dir> <list>   checksum of every file
  samples-unchanged.py compare <samples-dir> <list>   the same again, compared

compare names every file changed, added or removed (journals and lock files
a test left beside a sample show up as added) and exits with 1 then."""
import hashlib
import os
import sys


def inventory(top):
    entries = {}
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(dirnames + filenames):
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, top)
            if os.path.islink(path):
                entries[rel] = "link " + os.readlink(path)
            elif os.path.isdir(path):
                entries[rel] = "dir"
            else:
                digest = hashlib.sha256()
                with open(path, "rb") as f:
                    for block in iter(lambda: f.read(1 << 20), b""):
                        digest.update(block)
                entries[rel] = digest.hexdigest()
    return entries


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("record", "compare"):
        print(__doc__, file=sys.stderr)
        return 2
    what, top, listing = sys.argv[1:]
    now = inventory(top) if os.path.isdir(top) else {}
    if what == "record":
        with open(listing, "w") as f:
            for rel, value in sorted(now.items()):
                f.write("%s  %s\n" % (value, rel))
        return 0
    before = {}
    with open(listing) as f:
        for line in f:
            value, rel = line.rstrip("\n").split("  ", 1)
            before[rel] = value
    faults = []
    for rel in sorted(set(before) | set(now)):
        if rel not in now:
            faults.append("removed: " + rel)
        elif rel not in before:
            faults.append("added:   " + rel)
        elif before[rel] != now[rel]:
            faults.append("changed: " + rel)
    if faults:
        print("=== the tests changed the sample databases in %s:" % top)
        for fault in faults:
            print("    " + fault)
        return 1
    print("=== sample databases unchanged (%d files and folders checked in %s)" % (len(now), top))
    return 0


if __name__ == "__main__":
    sys.exit(main())
