#!/bin/sh
# The test command: installs what is missing, checks the format of every C++
# file, then builds and runs every test in three builds, warnings as errors:
# plain (Release, -O3, GCC), AddressSanitizer+UBSan (Debug), and the libFuzzer
# targets (clang, short bounded runs).
#   scripts/test.sh            everything
#   DF_BUILDS="plain" scripts/test.sh   only some of the builds
#   DF_SAMPLES_DIR=/path scripts/test.sh the sample databases (default ../shared/samples)
#   DF_JOBS=4 scripts/test.sh           build and test with 4 jobs (default: every core)
# The tests only ever open copies of the sample databases: at its end the
# command checks that every file under the samples directory is byte for
# byte as it was before the builds, and fails naming any file changed,
# added or removed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sh scripts/install-deps.sh
jobs=${DF_JOBS:-$(nproc)}
builds=${DF_BUILDS:-"plain asan fuzz"}
samples=${DF_SAMPLES_DIR:-$root/../shared/samples}
samples=$(cd "$samples" 2>/dev/null && pwd || echo "$samples")
status=0
summaries=""
mkdir -p build
python3 scripts/samples-unchanged.py record "$samples" build/samples-before.txt
sh scripts/check-format.sh || status=1
for b in $builds; do
  dir=build/$b
  case $b in
    plain) cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDF_WERROR=ON \
             -DDF_SAMPLES_DIR="$samples" >/dev/null ;;
    asan) cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDF_WERROR=ON -DDF_SANITIZE=ON \
            -DDF_BENCH=OFF -DDF_SAMPLES_DIR="$samples" >/dev/null ;;
    fuzz) CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DDF_WERROR=ON -DDF_FUZZ=ON -DDF_SAMPLES_DIR="$samples" \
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
python3 scripts/samples-unchanged.py compare "$samples" build/samples-before.txt || status=1
[ $status = 0 ] || echo "=== the test command failed (see above)"
exit $status
