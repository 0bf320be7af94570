#!/bin/sh
# build_package.sh SOURCE_TREE BUILD_TREE DIR: the package tests' set-up. Builds the Debian
# packages of BUILD_TREE as it is with scripts/package.sh into DIR/out (the paths it printed in
# DIR/packages.txt), and at the same time into DIR/again under another umask, time zone and
# locale, from another working folder. Lays out the first ones: each package with its control files in
# DIR/raw/<package> (dpkg-deb -R), all of them together in the scratch root DIR/root, and in
# DIR/runtime only the window tools' package and the library's, as a machine without the
# development package has them (dpkg-deb -x).
# Ends with 77 (the test is skipped) when a tool that the packages need is missing.
set -eu
source_tree=$1
build_tree=$2
dir=$3

rm -rf "$dir"
for tool in dpkg-deb dpkg-shlibdeps dpkg-gencontrol lintian; do
  if [ -z "$(command -v "$tool")" ]; then
    echo "skipped: $tool is missing (scripts/setup.sh installs it)"
    exit 77
  fi
done

mkdir -p "$dir/elsewhere" "$dir/raw"
# The two runs at the same time: they share nothing but the build, which they only read.
(cd "$dir/elsewhere" && umask 077 && TZ=America/Panama LC_ALL=C.UTF-8 PACKAGE_SKIP_BUILD=1 \
   "$source_tree/scripts/package.sh" "$build_tree" "$dir/again" >/dev/null) &
again=$!
PACKAGE_SKIP_BUILD=1 "$source_tree/scripts/package.sh" "$build_tree" "$dir/out" >"$dir/packages.txt"
wait "$again"

while read -r deb; do
  package=$(dpkg-deb -f "$deb" Package)
  dpkg-deb -R "$deb" "$dir/raw/$package"
  dpkg-deb -x "$deb" "$dir/root"
  case $package in
    fiscaltools-gui | libcoblenix32-1) dpkg-deb -x "$deb" "$dir/runtime" ;;
  esac
done <"$dir/packages.txt"
cat "$dir/packages.txt"
