#!/usr/bin/env bash
# package.sh [OUT_DIR]: builds the Debian packages of the tree with `dpkg-buildpackage -us -uc -b`
# and moves them into OUT_DIR (build/package unless told). Prints the path of each package,
# <package>_<version>_<arch>.deb, one a line.
#
# The build runs in a copy of the tree's files (those git tracks and the new ones it does not
# ignore) in a scratch folder, so that it leaves nothing in the tree or beside it. debian/rules
# runs the tests unless DEB_BUILD_OPTIONS has nocheck; DEB_BUILD_OPTIONS=parallel=N sets the
# jobs (the machine's processors unless told). Needs what debian/control's Build-Depends name
# (dpkg-checkbuilddeps), which scripts/setup.sh installs.
#
# Every date inside the packages is SOURCE_DATE_EPOCH: the one given, else the time of the last
# commit, else that of the change log's top entry. The packages are the same bytes from any
# folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/package}")

if [ -z "${SOURCE_DATE_EPOCH:-}" ] && epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null); then
  export SOURCE_DATE_EPOCH=$epoch
fi

if ! git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "package.sh: $root is not a git work tree; run dpkg-buildpackage -us -uc -b at its top" >&2
  exit 2
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  mkdir -p "$out"
  cp "$scratch/log" "$out/package.log"
  tail -n 100 "$scratch/log" >&2
  echo "package.sh: $1 (the whole log is in $out/package.log)" >&2
  exit 1
}

tree=$scratch/fiscaltools
mkdir "$tree"
# Files that git still lists but the tree no longer has (deleted, not yet committed) are left out.
(cd "$root" && git ls-files -z -c -o --exclude-standard |
   while IFS= read -r -d '' file; do { [ -e "$file" ] || [ -L "$file" ]; } && printf '%s\0' "$file"; done |
   tar -cf - --null --no-recursion -T -) | tar -xf - -C "$tree"
(cd "$tree" && dpkg-buildpackage -us -uc -b) >"$scratch/log" 2>&1 ||
  fail "dpkg-buildpackage failed"

cd "$tree"
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
mkdir -p "$out"
for package in $(sed -n 's/^Package: *//p' debian/control); do
  deb=${package}_${version}_${arch}.deb
  mv -f "$scratch/$deb" "$out/"
  echo "$out/$deb"
done
