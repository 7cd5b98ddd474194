#!/bin/sh
# Installs the build under a temporary prefix, registers the installed driver
# from the installed template with odbcinst in private ini files, and
# connects with isql to a copy of the sample script's database: the driver
# must find the record engine beside itself.
# usage: check_install.sh <build-dir> <sample-db>
set -eu
build=$1
sample=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/dfodbc-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*"; exit 1; }
for f in lib/dfodbc/libdfodbc.so lib/dfodbc/libztdac2.so lib/dfodbc/libztdac.so bin/dftool \
         share/doc/dfodbc/README.md share/doc/dfodbc/configuration.md share/dfodbc/odbcinst.ini; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
for lib in libdfodbc libztdac2 libztdac; do
  soname=$(objdump -p "$prefix/lib/dfodbc/$lib.so" | awk '$1 == "SONAME" {print $2}')
  case $soname in "$lib.so."[0-9]*) ;; *) fail "$lib has soname '$soname'" ;; esac
done
grep -q "^Driver *= *$prefix/lib/dfodbc/libdfodbc.so\$" "$prefix/share/dfodbc/odbcinst.ini" ||
  fail "the template does not name the installed driver"

mkdir -p "$work/etc"
export ODBCSYSINI=$work/etc ODBCINI=$work/etc/user-odbc.ini HOME=$work
unset ODBCSEARCH DFPATH ODBCINSTINI 2>/dev/null || true
: >"$work/etc/odbcinst.ini"; : >"$work/etc/odbc.ini"; : >"$ODBCINI"
odbcinst -i -d -f "$prefix/share/dfodbc/odbcinst.ini" >/dev/null
odbcinst -q -d | grep -q "DataFlex Driver (32 Bit)" || fail "odbcinst did not register the driver"

cp -r "$sample" "$work/db"
out=$(isql -v -k "DRIVER={DataFlex Driver (32 Bit)};DBQ=$work/db;UID=ADMIN" </dev/null 2>&1) || true
echo "$out" | grep -q "Connected!" || fail "isql could not connect through the installed driver: $out"
# The template's Setup key: the installed dftool adds a data source through
# the installed driver's ConfigDSN.
"$prefix/bin/dftool" dsn add installed "DBQ=$work/db" </dev/null >/dev/null ||
  fail "dftool dsn add did not reach the installed setup library"
out=$(isql -v installed ADMIN "" </dev/null 2>&1) || true
echo "$out" | grep -q "Connected!" || fail "isql could not connect through the data source made: $out"
"$prefix/bin/dftool" list "$work/db" >/dev/null || fail "the installed dftool does not run"
echo "installed driver registered and connected"
