#!/usr/bin/env bash
# package.sh [BUILD_DIR [OUT_DIR]]: builds the Debian package of the tools from a normal build.
#   BUILD_DIR  the normal build (build/normal unless told), first built or brought up to date
#              with scripts/build.sh; PACKAGE_SKIP_BUILD=1 packages it as it is
#   OUT_DIR    where the package goes (BUILD_DIR/package unless told)
# Prints the path of the package, fiscaltools_<version>-<revision>_<arch>.deb. Needs dpkg-dev
# (dpkg-shlibdeps works out the dependencies) and file, which scripts/setup.sh installs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build/normal}")
out=$(realpath -m "${2:-$dir/package}")

if [ "${PACKAGE_SKIP_BUILD:-}" != 1 ]; then
  "$root/scripts/build.sh" "$dir" normal
fi
if [ ! -f "$dir/CPackConfig.cmake" ]; then
  echo "package.sh: $dir is no configured build" >&2
  exit 2
fi
# What users install is the normal build, not a sanitizer one.
if grep -q '^FT_SANITIZE:BOOL=ON$' "$dir/CMakeCache.txt"; then
  echo "package.sh: $dir is a sanitizer build; package a normal one" >&2
  exit 2
fi

# CPack lays the package out in a scratch folder of its own, and only the package comes out.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if ! cpack --config "$dir/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  exit 1
fi
debs=("$scratch"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  cat "$scratch/cpack.log" >&2
  echo "package.sh: CPack made no single package" >&2
  exit 1
fi
mkdir -p "$out"
mv -f "${debs[0]}" "$out/"
echo "$out/$(basename "${debs[0]}")"
