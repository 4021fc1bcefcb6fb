#!/usr/bin/env bash
# Builds the Debian packages of this tree as a packager does, on a fresh
# system as root: the build dependencies from debian/control, then
# dpkg-buildpackage (which runs the tests and checks both symbols files).
# Also builds the same packages under a lower version, for the upgrade
# test, and runs lintian over the packages.
# Usage: build.sh OUTPUT_DIR [current] (OUTPUT_DIR/old gets the lower
# version, unless "current" asks for the current version only)
set -euo pipefail
out="$1"; only="${2:-}"
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends build-essential dpkg-dev debhelper git lintian >/dev/null
apt-get build-dep -y -qq ./ >/dev/null
mkdir -p "$out/old"

# build TREE DEST [ENV...]: the binary packages of TREE into DEST.
build() {
  local tree="$1" dest="$2"
  shift 2
  (cd "$tree" && env "$@" dpkg-buildpackage -us -uc -b -j"$(nproc)")
  mv "$tree"/../qxadb_* "$tree"/../*.deb "$dest"/
}

# copy: the committed tree in a directory of its own, the packages
# landing beside it.
copy() {
  local tree
  tree=$(mktemp -d)/qxadb
  mkdir "$tree" && git -c tar.umask=0022 archive HEAD | tar -x -C "$tree"
  echo "$tree"
}

# The lower version: the same tree under a changelog entry older than the
# current one, built without its tests (the current build runs them).
version=$(dpkg-parsechangelog -S Version)
if [[ "$only" != current ]]; then
  old=$(copy)
  sed -i "1s/($version)/(${version}~prev)/" "$old/debian/changelog"
  build "$old" "$out/old" DEB_BUILD_OPTIONS=nocheck
fi
build "$(copy)" "$out"
ls -R "$out"

# No error or warning; each override says why beside it.
lintian --pedantic --fail-on error,warning --info "$out"/*.changes
echo "lintian --pedantic: no error or warning"
