#!/bin/sh
# Compares the dynamic symbols the driver defines with the export list.
# usage: check_exports.sh LIBRARY EXPORTS_FILE
set -eu
lib=$1
list=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Defined, exported names (version nodes and the symbols of the sanitizer
# runtime linked into an instrumented build are not ours).
nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sed 's/@.*//' |
  grep -v -E '^(__asan|__ubsan|__sanitizer|__lsan|__interceptor|_fini$|_init$|_end$|_edata$|__bss_start$)' |
  sort -u >"$tmp/actual"
grep -v -E '^\s*(#|$)' "$list" | grep -v '^c++:' | sort -u >"$tmp/c_expected"
# C++ exports: demangle and match against the listed patterns.
grep '^c++:' "$list" | sed 's/^c++://' >"$tmp/cxx_patterns" || true
status=0
while read -r name; do
  grep -qx "$name" "$tmp/actual" || { echo "missing export: $name"; status=1; }
done <"$tmp/c_expected"
while read -r name; do
  grep -qx "$name" "$tmp/c_expected" && continue
  demangled=$(echo "$name" | c++filt)
  ok=0
  while read -r pat; do
    case "$demangled" in $pat) ok=1 ;; esac
  done <"$tmp/cxx_patterns"
  [ $ok = 1 ] || { echo "unexpected export: $name ($demangled)"; status=1; }
done <"$tmp/actual"
[ $status = 0 ] && echo "exports match: $(wc -l <"$tmp/actual") symbols"
exit $status
