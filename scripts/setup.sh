#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the tools: only the packages
# that are missing, with apt-get.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config       # the build
  clang libclang-rt-14-dev               # the sanitizer build and the fuzz targets
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl xxd                 # signatures (and the tests' and the demo's own keys)
  qt6-base-dev xvfb xauth                # the window tools and their screenshots
  locales                                # a decimal-comma locale the tests build with localedef
  libxml2-utils                          # xmllint: the tests and the demo check the XML written
  dpkg-dev debhelper lintian             # the Debian packages: dpkg-buildpackage, debhelper, their check
  desktop-file-utils                     # desktop-file-validate: the window tools' desktop entries
  man-db groff-base mandoc               # the manual pages: man, groff, and mandoc's lint
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every package is installed"
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
# sudo clears the environment, so the front end is passed on the command line.
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
