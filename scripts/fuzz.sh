#!/usr/bin/env bash
# fuzz.sh TARGET [SECONDS]: runs the libFuzzer campaign of one fuzz target (fuzz/TARGET.cc) for
# SECONDS (default 60) in the sanitizer build, build/sanitize, which it builds when it is not
# there. The campaign works on a copy of the target's seed corpus, so fuzz/corpus/ stays as it
# is, and uses fuzz/TARGET.dict when there is one. It tells the coverage once the seeds have run
# and again at the end, with how many files the campaign added to the corpus, and lists the crash
# files; it ends with 1 when the target crashed (or leaked, or spent more than FUZZ_TIMEOUT
# seconds, 10 unless told, on one input, or ran out of its 512 MB: a target's memory does not
# grow with the number of inputs), 2 for a wrong command line.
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
# One input that takes longer is a hang, and is told within the campaign.
timeout=${FUZZ_TIMEOUT:-10}
[[ $timeout =~ ^[1-9][0-9]*$ ]] || usage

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
      -print_final_stats=1 -rss_limit_mb=512 -timeout="$timeout")
[ -f "fuzz/$target.dict" ] && args+=(-dict="$root/fuzz/$target.dict")
[ "$jobs" -gt 1 ] && args+=(-jobs="$jobs" -workers="$jobs")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# figure WORD LINE: the number after "WORD: " in a status line of libFuzzer.
figure() { sed -n "s/.* $1: \([0-9]*\).*/\1/p" <<<"$2"; }
# inited: libFuzzer's status line once it has run the seeds (the first worker's with FUZZ_JOBS).
inited() { grep -shE '#[0-9]+.*INITED' "$run"/fuzz*.log | head -n 1 || true; }

echo "fuzz.sh: $target for ${seconds}s on a copy of $seed_count seeds in $run"
(cd "$run" && exec "$program" "${args[@]}") > "$run/fuzz.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' INT TERM
# The coverage of the seeds is told as soon as the fuzzer knows it, not only at the end.
while kill -0 "$pid" 2>/dev/null && [ -z "$(inited)" ]; do sleep 1; done
first=$(inited)
echo "fuzz.sh: after the seeds: cov: $(figure cov "$first"), ft: $(figure ft "$first")," \
     "corpus $(figure corp "$first")"
status=0
wait "$pid" || status=$?
trap - INT TERM

last=$(grep -hE '#[0-9]+.*cov: ' "$run"/fuzz*.log | tail -n 1 || true)
# What the corpus holds now: an input that a smaller one replaced later is gone from it.
added=$(( $(find "$run/corpus" -type f | wc -l) - seed_count ))
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run"/fuzz*.log | awk '{n += $1} END {print n + 0}')
echo "fuzz.sh: at the end: cov: $(figure cov "$last"), ft: $(figure ft "$last")," \
     "corpus $(figure corp "$last"); $added files added to the $seed_count seeds in $runs runs"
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
