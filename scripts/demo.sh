#!/usr/bin/env bash
# Installs what is missing, builds the tools, and runs the main job against the simulated printer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build/normal normal
echo
echo "demo: the tools are built in build/normal."
echo "demo: the simulated printer and the download tools are not here yet, so there is nothing to run."
