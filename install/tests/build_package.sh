#!/bin/sh
# build_package.sh SOURCE_TREE DIR: the package tests' set-up. Builds the Debian packages of
# SOURCE_TREE twice at the same time with scripts/package.sh, without running the tests in them
# (DEB_BUILD_OPTIONS=nocheck: the tests run here): into DIR/out (the paths it printed in
# DIR/packages.txt), and into DIR/again from a build folder of another name and length, under
# another umask, time zone and locale. Lays out the first ones: each package with its control
# files in DIR/raw/<package> (dpkg-deb -R), all of them together in the scratch root DIR/root,
# and in DIR/runtime only the window tools' package and the library's, as a machine without the
# development package has them (dpkg-deb -x).
# Ends with 77 (the test is skipped) when a tool that the packages need is missing.
set -eu
source_tree=$1
dir=$2

rm -rf "$dir"
for tool in dpkg-buildpackage dh lintian git; do
  if [ -z "$(command -v "$tool")" ]; then
    echo "skipped: $tool is missing (scripts/setup.sh installs it)"
    exit 77
  fi
done

# Two jobs each: the other tests run beside them.
jobs=2
mkdir -p "$dir/raw" "$dir/first" "$dir/the-second-build-in-another-folder"
(cd "$dir/the-second-build-in-another-folder" && umask 077 &&
   TMPDIR=$PWD TZ=America/Panama LC_ALL=C.UTF-8 DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
   "$source_tree/scripts/package.sh" "$dir/again" >/dev/null) &
again=$!
status=0
TMPDIR=$dir/first TZ=UTC LC_ALL=C DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
  "$source_tree/scripts/package.sh" "$dir/out" >"$dir/packages.txt" || status=$?
wait "$again" || status=$?
[ "$status" = 0 ] || exit "$status"

while read -r deb; do
  package=$(dpkg-deb -f "$deb" Package)
  dpkg-deb -R "$deb" "$dir/raw/$package"
  dpkg-deb -x "$deb" "$dir/root"
  case $package in
    fiscaltools-gui | libcoblenix32-1) dpkg-deb -x "$deb" "$dir/runtime" ;;
  esac
done <"$dir/packages.txt"
cat "$dir/packages.txt"
