#!/bin/bash
# without_gui.sh CMAKE SOURCE SCRATCH CC CXX: configures the tree with FT_GUI=OFF in SCRATCH (a
# configure alone, nothing is built) and fails when its install scripts name a file of the window
# tools, or when they no longer name the console tools' pages (the check would then prove
# nothing).
set -eu
cmake=$1 source=$2 scratch=$3 cc=$4 cxx=$5
rm -rf "$scratch"
"$cmake" -S "$source" -B "$scratch" -G Ninja -DFT_GUI=OFF -DFT_BENCH=OFF \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$scratch.log" 2>&1 ||
  { cat "$scratch.log"; exit 1; }
scripts=$(find "$scratch" -name cmake_install.cmake)
if ! grep -q 'mirkalo\.1\.gz' $scripts; then
  echo "the install scripts name no console tool's page"
  exit 1
fi
if grep -n 'Kestrova\|Impuestos' $scripts; then
  echo "a build without the window tools installs their files (above)"
  exit 1
fi
rm -rf "$scratch" "$scratch.log"
echo "no file of the window tools is installed"
