#!/usr/bin/env bash
# package.sh [BUILD_DIR [OUT_DIR]]: builds the Debian packages of the tools from a normal build.
#   BUILD_DIR  the normal build (build/normal unless told), first built or brought up to date
#              with scripts/build.sh; PACKAGE_SKIP_BUILD=1 packages it as it is
#   OUT_DIR    where the packages go (BUILD_DIR/package unless told)
# Prints the path of each package, <package>_<version>_<arch>.deb, one a line.
#
# The packages are what `cmake --install` lays out under /usr, stripped, shared out among the
# packages of install/debian/control by the lists install/debian/<package>.install (a file that
# no list takes is an error). Each package gets the copyright notice and the change log, its
# maintainer scripts, triggers and lintian overrides from install/debian/<package>.<kind>, a
# shlibs file for each shared library it holds, and a control file made by dpkg-gencontrol, with
# the dependencies that dpkg-shlibdeps works out from its binaries. Needs dpkg-dev, which scripts/setup.sh installs.
#
# Every date inside the packages (the files', the archive members', the packages' own) is
# SOURCE_DATE_EPOCH: the one given, else the time of the last commit, else that of the change
# log's top entry. So two runs on one build give the same bytes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build/normal}")
out=$(realpath -m "${2:-$dir/package}")
debian=$root/install/debian

if [ "${PACKAGE_SKIP_BUILD:-}" != 1 ]; then
  "$root/scripts/build.sh" "$dir" normal
fi
if [ ! -f "$dir/CMakeCache.txt" ]; then
  echo "package.sh: $dir is no configured build" >&2
  exit 2
fi
# What users install is the normal build, not a sanitizer one.
if grep -q '^FT_SANITIZE:BOOL=ON$' "$dir/CMakeCache.txt"; then
  echo "package.sh: $dir is a sanitizer build; package a normal one" >&2
  exit 2
fi

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null ||
                      dpkg-parsechangelog -l "$debian/changelog" -STimestamp)
fi
export SOURCE_DATE_EPOCH
# Nothing of the caller's locale, time zone or umask reaches the packages.
export LC_ALL=C TZ=UTC
umask 022

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
log=$scratch/log
fail() {
  cat "$log" >&2
  echo "package.sh: $1" >&2
  exit 1
}

# dpkg-gencontrol and dpkg-shlibdeps work in a folder that holds debian/control and
# debian/changelog, with each package laid out in debian/<package>.
work=$scratch/work
mkdir -p "$work/debian"
cp "$debian/control" "$debian/changelog" "$work/debian/"
cd "$work"
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
upstream=${version%-*}
mapfile -t packages < <(sed -n 's/^Package: *//p' debian/control)

tree=$scratch/tree
# Installed for /usr into the scratch tree: what names its prefix (the pkg-config file) names
# /usr.
DESTDIR=$tree cmake --install "$dir" --prefix /usr --strip >"$log" 2>&1 ||
  fail "cmake --install failed"

# Shares the installed files out by the packages' lists.
shopt -s nullglob
for package in "${packages[@]}"; do
  while read -r pattern; do
    [ -n "$pattern" ] || continue
    for file in "$tree"/$pattern; do
      mkdir -p "debian/$package/$(dirname "${file#"$tree"/}")"
      mv "$file" "debian/$package/${file#"$tree"/}"
    done
  done <"$debian/$package.install"
  [ -n "$(find "debian/$package" -mindepth 1 -not -type d -print -quit 2>/dev/null)" ] ||
    fail "the build installs nothing for $package"
done
left=$(cd "$tree" && find . -not -type d | sed 's|^\./||')
[ -z "$left" ] || fail "no package takes $(echo "$left" | tr '\n' ' ')"

is_elf() {
  [ -f "$1" ] && [ ! -L "$1" ] && [ "$(od -An -tx1 -N4 "$1" | tr -d ' ')" = 7f454c46 ]
}

# The shlibs line of each shared library in the package: a program linked against it depends
# on this package, at this upstream version or later.
shlibs() {
  local package=$1 library soname
  for library in "debian/$package"/usr/lib/*.so.*; do
    is_elf "$library" || continue
    soname=$(objdump -p "$library" | sed -n 's/^ *SONAME *//p')
    [[ $soname =~ ^(.*)\.so\.([0-9]+)$ ]] || fail "$library has no versioned SONAME"
    echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} $package (>= $upstream)"
  done
}

for package in "${packages[@]}"; do
  p=debian/$package
  mkdir -p "$p/usr/share/doc/$package" "$p/DEBIAN"
  cp "$debian/copyright" "$p/usr/share/doc/$package/copyright"
  gzip -9n -c "$debian/changelog" >"$p/usr/share/doc/$package/changelog.Debian.gz"
  # Tags that a package cannot satisfy, each with its reason beside it.
  if [ -e "$debian/$package.lintian-overrides" ]; then
    mkdir -p "$p/usr/share/lintian/overrides"
    cp "$debian/$package.lintian-overrides" "$p/usr/share/lintian/overrides/$package"
  fi
  for script in postinst triggers; do
    if [ -e "$debian/$package.$script" ]; then
      cp -L "$debian/$package.$script" "$p/DEBIAN/$script"
    fi
  done
  lines=$(shlibs "$package")
  if [ -n "$lines" ]; then
    echo "$lines" >"$p/DEBIAN/shlibs"
  fi

  binaries=()
  while IFS= read -r -d '' file; do
    if is_elf "$file"; then binaries+=(-e "$file"); fi
  done < <(find "$p/usr" -type f -print0 | sort -z)
  : >"debian/$package.substvars"
  if [ ${#binaries[@]} -gt 0 ]; then
    dpkg-shlibdeps -T"debian/$package.substvars" "${binaries[@]}" >>"$log" 2>&1 ||
      fail "dpkg-shlibdeps failed for $package"
  fi
  dpkg-gencontrol -p"$package" -P"$p" -T"debian/$package.substvars" >>"$log" 2>&1 ||
    fail "dpkg-gencontrol failed for $package"
  # What dpkg --verify checks the installed files against.
  (cd "$p" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
     xargs -0 -r md5sum) >"$p/DEBIAN/md5sums"

  # The modes Debian expects whatever the umask was when the build made the files, and the one
  # date.
  find "$p" -type d -exec chmod 0755 {} +
  find "$p" -type f -perm -u+x -exec chmod 0755 {} +
  find "$p" -type f ! -perm -u+x -exec chmod 0644 {} +
  find "$p" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$p" \
    "$scratch/${package}_${version}_${arch}.deb" >>"$log" 2>&1 ||
    fail "dpkg-deb failed for $package"
done

mkdir -p "$out"
for package in "${packages[@]}"; do
  mv -f "$scratch/${package}_${version}_${arch}.deb" "$out/"
  echo "$out/${package}_${version}_${arch}.deb"
done
