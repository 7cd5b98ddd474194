#!/usr/bin/env python3
"""Counts the skipped GoogleTest tests of a build (test-results/*.json) and,
when there are any, prints one closing line: how many were skipped and where
the sample databases (whose absence skips most of them) were looked for."""
import glob
import json
import os
import sys


def main():
    build = sys.argv[1]
    skipped = []
    for path in sorted(glob.glob(os.path.join(build, "test-results", "*.json"))):
        try:
            with open(path) as f:
                results = json.load(f)
        except (OSError, ValueError):
            continue
        for suite in results.get("testsuites", []):
            for test in suite.get("testsuite", []):
                if test.get("result") != "SKIPPED":
                    continue
                skipped.append(suite.get("name", "") + "." + test.get("name", ""))
    if not skipped:
        return 0
    tried = ""
    try:
        with open(os.path.join(build, "samples-dir.txt")) as f:
            tried = f.read().strip()
    except OSError:
        pass
    found = os.path.isdir(os.path.join(tried, "dataflex"))
    print("=== %s: %d tests skipped (%s); sample databases (DF_SAMPLES_DIR) %s %s" %
          (os.path.basename(build.rstrip("/")), len(skipped), ", ".join(skipped[:10]) +
           (", ..." if len(skipped) > 10 else ""), "found at" if found else "not found at",
           tried or "(none)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
