#!/bin/sh
# Creates the sample database (customers and orders) in <dir> with dftool,
# with the standard collating table beside it when it has none.
# usage: make-sample.sh <dir> <dftool-path>
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 <dir> <dftool-path>" >&2
  exit 2
fi
dir=$1
dftool=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
for table in customers orders; do
  "$dftool" create "$dir" "$here/$table.def"
done
"$dftool" import "$dir" CUSTOMER "$here/customers.csv"
"$dftool" import "$dir" ORDERS "$here/orders.csv"
ls "$dir" | grep -qi '^collate\.cfg$' || cp "$here/collate.cfg" "$dir/collate.cfg"
"$dftool" check "$dir"
