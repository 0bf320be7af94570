#!/usr/bin/env bash
# soak.sh [RUNS]: downloads RUNS times (default 1000) with fandrel and with wostrel from the
# simulated printer through a line that damages bytes (fandrel one byte in a thousand, wostrel
# one in a hundred, both ways), and prints how the runs ended: identical to a clean download,
# failed cleanly, exit 0 with different files, hung. Not part of CI: 1000 runs take a while.
# Builds what it needs in build/normal first. The runs' folders go under a temporary folder,
# removed at the end; SOAK_KEEP=1 keeps those of the runs that went wrong (and says where).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1000}
seed=${SOAK_SEED:-1}
dir=build/normal
[ -f "$dir/build.ninja" ] || scripts/build.sh "$dir" normal
cmake --build "$dir" --target fandrel wostrel download-soak >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/soak-XXXXXX")
keep=()
if [ "${SOAK_KEEP:-0}" = 1 ]; then
  keep=(-k)
  echo "runs that go wrong are kept in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
# The two campaigns run side by side: they spend most of their time waiting on the link's
# time-outs, not on the processor.
soak=("$dir/testing/soak/download-soak" -n "$runs" -s "$seed" -d "$work" "${keep[@]}")
"${soak[@]}" "$dir/tools/fandrel/fandrel" - >"$work/fandrel.out" 2>&1 &
fandrel=$!
"${soak[@]}" - "$dir/tools/wostrel/wostrel" >"$work/wostrel.out" 2>&1 &
wostrel=$!
status=0
wait "$fandrel" || status=1
wait "$wostrel" || status=1
cat "$work/fandrel.out" "$work/wostrel.out"
exit "$status"
