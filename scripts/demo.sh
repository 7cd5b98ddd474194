#!/bin/sh
# The demo: builds the driver, the record engine and dftool, makes a small
# DataFlex database with dftool, registers the driver in private ini files
# under build/demo (nothing in /etc or ~ is touched) and adds a data source
# with `dftool dsn add` (through unixODBC's installer and the driver's
# ConfigDSN),
# connects with unixODBC's isql, by data source and without one, and runs
# queries through isql and Python's pyodbc.
#   scripts/demo.sh                      build in build/plain
#   DF_DEMO_BUILD=build/x scripts/demo.sh   another build directory
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${DF_DEMO_BUILD:-build/plain}
case $build in /*) ;; *) build=$root/$build ;; esac
driver_name="DataFlex Driver (32 Bit)"

sh scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target dfodbc ztdac2 ztdac dftool

lab=$root/build/demo
rm -rf "$lab" && mkdir -p "$lab/etc"
db=$lab/db

echo "=== sample database in $db"
sh tools/sample/make-sample.sh "$db" "$build/tools/dftool"
"$build/tools/dftool" list "$db"

echo "=== driver and data source in $lab/etc"
export ODBCSYSINI="$lab/etc" ODBCINI="$lab/etc/user-odbc.ini"
unset ODBCSEARCH DFPATH 2>/dev/null || true
: >"$lab/etc/odbcinst.ini"; : >"$lab/etc/odbc.ini"
cat >"$lab/driver.tmpl" <<EOT
[$driver_name]
Description = DataFlex ODBC driver
Driver      = $build/odbc/libdfodbc.so
Setup       = $build/odbc/libdfodbc.so
FileUsage   = 1
Threading   = 2
EOT
odbcinst -i -d -f "$lab/driver.tmpl"
"$build/tools/dftool" dsn add dfdemo "DBQ=$db" "Description=Demo DataFlex database"
"$build/tools/dftool" dsn show dfdemo
odbcinst -q -d
odbcinst -q -s

echo "=== isql, data source dfdemo"
isql -v dfdemo </dev/null
echo
echo "=== isql, DRIVER= and DBQ= without a data source"
isql -v -k "DRIVER={$driver_name};DBQ=$db" </dev/null
echo
echo "=== isql, a query: customers in Leeds"
echo "SELECT CUSTOMER_ID, NAME, SINCE, CREDIT_LIMIT FROM CUSTOMER WHERE CITY = 'Leeds'" |
  isql -b -v dfdemo
echo
echo "=== isql, the tables through the catalog (help)"
echo "help" | isql -b -c -d"|" dfdemo
echo
echo "=== isql, a change: the credit limit of customer 102, before and after"
printf '%s\n' \
  "SELECT CUSTOMER_ID, CREDIT_LIMIT FROM CUSTOMER WHERE CUSTOMER_ID = 102" \
  "UPDATE CUSTOMER SET CREDIT_LIMIT = CREDIT_LIMIT + 500 WHERE CUSTOMER_ID = 102" \
  "SELECT CUSTOMER_ID, CREDIT_LIMIT FROM CUSTOMER WHERE CUSTOMER_ID = 102" |
  isql -b -v dfdemo
echo
echo "=== isql, a wrong password (refused by the security file)"
if isql -v dfdemo ADMIN wrong </dev/null; then
  echo "a wrong password was accepted" >&2
  exit 1
fi
echo "=== Python (pyodbc): what the driver says of itself"
/usr/bin/python3 - <<'EOT'
import pyodbc
c = pyodbc.connect("DSN=dfdemo")
for name in ("SQL_DRIVER_NAME", "SQL_DRIVER_VER", "SQL_DBMS_NAME", "SQL_DBMS_VER", "SQL_DATA_SOURCE_NAME"):
    print("%-22s %s" % (name, c.getinfo(getattr(pyodbc, name))))
print("orders over 4000:")
for row in c.execute("SELECT ORDER_ID, ORDER_DATE, AMOUNT, STATUS FROM ORDERS WHERE AMOUNT > 4000"):
    print(" ", row)
print("customers in a city given as a parameter, by name:")
for row in c.execute("SELECT NAME, CITY FROM CUSTOMER WHERE CITY = ? ORDER BY NAME", "Helsinki"):
    print(" ", row)
c.close()
EOT
echo "demo done: export ODBCSYSINI=$ODBCSYSINI ODBCINI=$ODBCINI to use dfdemo yourself"
