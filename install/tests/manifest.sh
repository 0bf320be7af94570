#!/bin/bash
# manifest.sh CMAKE BUILD PREFIX LIBDIR: installs BUILD into the scratch PREFIX and fails unless
# the install manifest lists exactly the files and links laid out there, the pkg-config file in
# LIBDIR/pkgconfig among them. The install is of the one
# component that every rule belongs to, whose manifest (install_manifest_Unspecified.txt) no other
# install of the build writes: the packages' installs write install_manifest.txt meanwhile.
set -eu
cmake=$1 build=$2 prefix=$3 libdir=$4
rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" --component Unspecified >"$prefix.log" 2>&1 ||
  { cat "$prefix.log"; exit 1; }
manifest=$build/install_manifest_Unspecified.txt
laid_out=$(find "$prefix" ! -type d | sort)
listed=$(sort "$manifest")
if [ "$laid_out" != "$listed" ]; then
  echo "the manifest differs from what was installed (< listed, > laid out):"
  diff <(echo "$listed") <(echo "$laid_out") || true
  exit 1
fi
if ! grep -qx "$prefix/$libdir/pkgconfig/coblenix32.pc" "$manifest"; then
  echo "no pkg-config file was installed"
  exit 1
fi
count=$(echo "$listed" | wc -l)
rm -rf "$prefix" "$prefix.log"
echo "$count files, each in the manifest"
