#!/usr/bin/env bash
# fuzz.sh TARGET [SECONDS]: runs the libFuzzer campaign of one fuzz target (fuzz/TARGET.cc) for
# SECONDS (default 60) in the sanitizer build, build/sanitize, which it builds when it is not
# there. The campaign works on a copy of the target's seed corpus, so fuzz/corpus/ stays as it
# is, and uses fuzz/TARGET.dict when there is one. At the end it says how many inputs the
# campaign added and what coverage it reached, and lists the crash files; it ends with 1 when
# the target crashed (or leaked, or ran out of time or memory), 2 for a wrong command line.
# FUZZ_BUILD names another sanitizer build folder; FUZZ_JOBS=n runs n campaigns side by side on
# the one corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
  echo "usage: scripts/fuzz.sh TARGET [SECONDS]" >&2
  echo "targets: $(cd fuzz && ls ./*_fuzz.cc | sed 's|^\./||; s|\.cc$||' | tr '\n' ' ')" >&2
  exit 2
}
[ $# -ge 1 ] && [ $# -le 2 ] || usage
target=$1
seconds=${2:-60}
[[ $target =~ ^[a-z0-9_]+_fuzz$ ]] && [ -f "fuzz/$target.cc" ] || usage
[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage
jobs=${FUZZ_JOBS:-1}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || usage

build=${FUZZ_BUILD:-build/sanitize}
if [ ! -f "$build/build.ninja" ]; then
  scripts/build.sh "$build" sanitize
else
  cmake --build "$build" --target "$target" >/dev/null
fi
program=$root/$build/fuzz/$target

run=$(mktemp -d "$root/$build/fuzz-runs-$target-XXXXXX")
mkdir -p "$run/corpus" "$run/crashes"
seeds=$root/fuzz/corpus/$target
[ -d "$seeds" ] && cp -R "$seeds/." "$run/corpus/"
seed_count=$(find "$run/corpus" -type f | wc -l)

args=("$run/corpus" -max_total_time="$seconds" -artifact_prefix="$run/crashes/"
      -print_final_stats=1)
[ -f "fuzz/$target.dict" ] && args+=(-dict="$root/fuzz/$target.dict")
[ "$jobs" -gt 1 ] && args+=(-jobs="$jobs" -workers="$jobs")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "fuzz.sh: $target for ${seconds}s on a copy of $seed_count seeds in $run"
status=0
(cd "$run" && "$program" "${args[@]}") > "$run/fuzz.log" 2>&1 || status=$?

# figure WORD LINE: the number after "WORD: " in a status line of libFuzzer.
figure() { sed -n "s/.* $1: \([0-9]*\).*/\1/p" <<<"$2"; }
first=$(grep -hE '#[0-9]+.*INITED' "$run"/fuzz*.log | head -n 1 || true)
last=$(grep -hE '#[0-9]+.*cov: ' "$run"/fuzz*.log | tail -n 1 || true)
added=$(sed -n 's/^stat::new_units_added: *//p' "$run"/fuzz*.log | awk '{n += $1} END {print n + 0}')
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run"/fuzz*.log | awk '{n += $1} END {print n + 0}')
echo "fuzz.sh: $added inputs added to the $seed_count seeds in $runs runs;" \
     "cov: $(figure cov "$first") -> $(figure cov "$last"), ft: $(figure ft "$first") ->" \
     "$(figure ft "$last"), corpus $(figure corp "$first") -> $(figure corp "$last")"
echo "fuzz.sh: log in $run/fuzz.log, corpus in $run/corpus"

mapfile -t crashes < <(find "$run/crashes" -type f | sort)
if [ ${#crashes[@]} -gt 0 ]; then
  echo "fuzz.sh: $target crashed; replay with: $program FILE" >&2
  printf '  %s\n' "${crashes[@]}" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "fuzz.sh: $target ended with status $status (see $run/fuzz.log)" >&2
  exit 1
fi
