#!/bin/bash
# coblenix32_exports.sh LIBRARY MAP: the library's defined dynamic symbols must be exactly the
# names listed as global in the version script.
set -eu
lib=$1
map=$2
want=$(sed -n '/global:/,/local:/p' "$map" | grep -v 'global:\|local:' | tr ';' '\n' | tr -d ' ' | grep . | sort)
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$want" != "$have" ]; then
  echo "exports differ (< wanted, > found):"
  diff <(echo "$want") <(echo "$have") 2>&1 || { echo "want: $want"; echo "have: $have"; }
  exit 1
fi
echo "$(echo "$have" | wc -l) exports as listed"
