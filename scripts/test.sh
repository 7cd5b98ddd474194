#!/bin/sh
# The test command: installs what is missing, checks the format of every C++
# file, then builds and runs every test in three builds, warnings as errors:
# plain (Release, -O3, GCC), AddressSanitizer+UBSan (Debug), and the libFuzzer
# targets (clang, short bounded runs).
#   scripts/test.sh            everything
#   DF_BUILDS="plain" scripts/test.sh   only some of the builds
#   DF_SAMPLES_DIR=/path scripts/test.sh the sample databases (default ../shared/samples)
#   DF_JOBS=4 scripts/test.sh           build and test with 4 jobs (default: every core)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sh scripts/install-deps.sh
jobs=${DF_JOBS:-$(nproc)}
builds=${DF_BUILDS:-"plain asan fuzz"}
status=0
summaries=""
sh scripts/check-format.sh || status=1
for b in $builds; do
  dir=build/$b
  case $b in
    plain) cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDF_WERROR=ON >/dev/null ;;
    asan) cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDF_WERROR=ON -DDF_SANITIZE=ON \
            -DDF_BENCH=OFF >/dev/null ;;
    fuzz) CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DDF_WERROR=ON -DDF_FUZZ=ON \
            -DDF_FUZZ_SECONDS="${DF_FUZZ_SECONDS:-20}" >/dev/null ;;
    *) echo "unknown build: $b"; exit 2 ;;
  esac
  notests=error; [ "$b" = fuzz ] && notests=ignore
  echo "=== build: $b"
  cmake --build "$dir" -j "$jobs"
  echo "=== tests: $b"
  rm -rf "$dir/test-results"
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -j "$jobs" --no-tests=$notests) || status=1
  summaries="$summaries $dir"
done
for dir in $summaries; do python3 scripts/skipped-tests.py "$dir"; done
[ $status = 0 ] || echo "=== the test command failed (see above)"
exit $status
