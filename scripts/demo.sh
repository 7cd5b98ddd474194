#!/bin/sh
# The main job on the embedded default: builds the driver, registers it in
# private ini files under build/demo and shows that unixODBC finds it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sh scripts/install-deps.sh
cmake -S . -B build/plain -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/plain -j "$(nproc)"
lab=$root/build/demo
rm -rf "$lab" && mkdir -p "$lab/etc"
export ODBCSYSINI="$lab/etc" ODBCINI="$lab/etc/user-odbc.ini"
: >"$lab/etc/odbcinst.ini"; : >"$lab/etc/odbc.ini"
cat >"$lab/driver.tmpl" <<EOT
[DataFlex Driver (32 Bit)]
Description = DataFlex ODBC driver
Driver      = $root/build/plain/odbc/libdfodbc.so
FileUsage   = 1
EOT
odbcinst -i -d -f "$lab/driver.tmpl" >/dev/null
odbcinst -q -d
