#!/bin/sh
# build_package.sh SOURCE_TREE BUILD_TREE DIR: the package tests' set-up. Builds the Debian
# package of BUILD_TREE as it is with scripts/package.sh into DIR/out, then lays it out in the
# scratch root DIR/root (dpkg-deb -x) and its control files in DIR/control (dpkg-deb -e).
# Ends with 77 (the test is skipped) when a tool that the package needs is missing.
set -eu
source_tree=$1
build_tree=$2
dir=$3

rm -rf "$dir"
for tool in dpkg-deb dpkg-shlibdeps lintian file; do
  if [ -z "$(command -v "$tool")" ]; then
    echo "skipped: $tool is missing (scripts/setup.sh installs it)"
    exit 77
  fi
done

mkdir -p "$dir"
deb=$(PACKAGE_SKIP_BUILD=1 "$source_tree/scripts/package.sh" "$build_tree" "$dir/out")
dpkg-deb -x "$deb" "$dir/root"
dpkg-deb -e "$deb" "$dir/control"
echo "$deb"
