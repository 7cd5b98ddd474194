#!/bin/sh
# Installs the Debian 12 packages the build and the tests need, when missing.
set -eu
packages="build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev unixodbc unixodbc-dev odbcinst
  libsodium-dev python3 python3-pyodbc"
# The peer of the expression benchmark.
packages="$packages libsqlite3-dev"
# The oracle of the SQL tests, the peer driver of the side-by-side
# benchmark, and Perl's ODBC client.
packages="$packages sqlite3 libsqliteodbc libdbd-odbc-perl"
# PHP's ODBC clients (PDO_ODBC and the odbc_* functions).
packages="$packages php8.2-cli php8.2-odbc"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  sudo_cmd=""
  [ "$(id -u)" = 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends $missing
fi
