#!/bin/bash
# coblenix32_exports.sh LIBRARY MAP SYMBOLS: the library's defined dynamic symbols must be exactly
# the names listed as global in the version script, and exactly those of the Debian symbols file
# (whose check at the package's build would fail otherwise), each there at a version of its own.
set -eu
lib=$1
map=$2
symbols=$3
want=$(sed -n '/global:/,/local:/p' "$map" | grep -v 'global:\|local:' | tr ';' '\n' | tr -d ' ' | grep . | sort)
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$want" != "$have" ]; then
  echo "exports differ (< wanted, > found):"
  diff <(echo "$want") <(echo "$have") 2>&1 || { echo "want: $want"; echo "have: $have"; }
  exit 1
fi
listed=$(sed -n 's/^ \([A-Za-z_][A-Za-z0-9_]*\)@Base [0-9][^ ]*$/\1/p' "$symbols" | sort)
if [ "$listed" != "$have" ]; then
  echo "$symbols differs from the exports (< listed, > found):"
  diff <(echo "$listed") <(echo "$have") 2>&1 || true
  exit 1
fi
unlisted=$(grep -c -v -e '^ [A-Za-z_][A-Za-z0-9_]*@Base [0-9][^ ]*$' -e '^\* ' -e '^libcoblenix32\.so\.1 libcoblenix32-1 #MINVER#$' "$symbols" || true)
if [ "$unlisted" != 0 ]; then
  echo "$symbols has $unlisted lines that are neither its header nor a symbol at a version"
  exit 1
fi
echo "$(echo "$have" | wc -l) exports as listed"
