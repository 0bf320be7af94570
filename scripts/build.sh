#!/usr/bin/env bash
# build.sh DIR normal|sanitize [cmake options...]: configures and builds the tree in DIR.
#   normal:   g++, warnings as errors, benchmarks built
#   sanitize: clang with AddressSanitizer and UBSan, fuzz targets linked with libFuzzer
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
kind=$2
shift 2

case "$kind" in
  normal)
    opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
          -DFT_WERROR=ON) ;;
  sanitize)
    opts=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
          -DFT_WERROR=ON -DFT_SANITIZE=ON -DFT_FUZZ=ON -DFT_BENCH=OFF) ;;
  *) echo "build.sh: unknown kind $kind" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" -G Ninja "${opts[@]}" "$@" >/dev/null
cmake --build "$dir" -- -k 0
