#!/usr/bin/env bash
# build.sh DIR normal|sanitize [cmake options...]: configures and builds the tree in DIR.
#   normal:   g++, warnings as errors, benchmarks built, hardened as Debian builds its packages
#   sanitize: clang with AddressSanitizer and UBSan, fuzz targets linked with libFuzzer
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
kind=$2
shift 2

# What users install is the normal build, so it carries the hardening that Debian 12 gives its
# own packages: a strong stack protector, fortified C library calls (which need the -O2 of
# RelWithDebInfo), format strings checked, CET's control-flow protection, a read-only
# relocation table bound at start-up (RELRO and BIND_NOW), and position-independent programs.
hardening_compile="-fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wformat -Werror=format-security -fcf-protection"
hardening_link="-Wl,-z,relro -Wl,-z,now"
# The build path is mapped away from __FILE__ and the debugging information, as Debian's flags
# map it: the same sources give the same binaries from any folder.
path_map="-ffile-prefix-map=$PWD=."

case "$kind" in
  normal)
    opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
          -DFT_WERROR=ON
          "-DCMAKE_C_FLAGS=$hardening_compile $path_map"
          "-DCMAKE_CXX_FLAGS=$hardening_compile $path_map"
          "-DCMAKE_EXE_LINKER_FLAGS=$hardening_link -pie"
          "-DCMAKE_SHARED_LINKER_FLAGS=$hardening_link"
          "-DCMAKE_MODULE_LINKER_FLAGS=$hardening_link") ;;
  sanitize)
    opts=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
          -DFT_WERROR=ON -DFT_SANITIZE=ON -DFT_FUZZ=ON -DFT_BENCH=OFF) ;;
  *) echo "build.sh: unknown kind $kind" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" -G Ninja "${opts[@]}" "$@" >/dev/null
cmake --build "$dir" -- -k 0
