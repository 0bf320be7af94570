#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: once in a normal build and
# once with AddressSanitizer and UBSan. Fails when any build or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

status=0
for kind in normal sanitize; do
  dir=build/$kind
  echo "== $kind build"
  scripts/build.sh "$dir" "$kind"
  echo "== $kind tests"
  if ! ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300; then
    status=1
  fi
done
exit $status
