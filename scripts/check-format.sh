#!/bin/sh
# The format check of the test command: every C and C++ file of the
# repository (tracked or new, not ignored, not in a build tree) must be as
# clang-format (the tree's .clang-format) writes it. Lists the files that are
# not and how to fix them; exit status 1 when there are any.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=${CLANG_FORMAT:-clang-format}
if ! command -v "$format" >/dev/null 2>&1; then
  echo "format check: $format not found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
bad=""
count=0
for f in $(git ls-files --cached --others --exclude-standard -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp'); do
  [ -f "$f" ] || continue
  # Not the files CMake writes into a build tree, wherever that is.
  top=${f%%/*}
  [ "$top" != "$f" ] && [ -f "$top/CMakeCache.txt" ] && continue
  if ! "$format" --dry-run -Werror "$f" >/dev/null 2>&1; then
    bad="$bad $f"
    count=$((count + 1))
  fi
done
if [ "$count" -gt 0 ]; then
  echo "format check: $count file(s) not formatted with $("$format" --version | sed 's/.*version //'):" >&2
  for f in $bad; do echo "  $f" >&2; done
  echo "fix with: $format -i$bad" >&2
  exit 1
fi
echo "format check: every C/C++ file is formatted"
