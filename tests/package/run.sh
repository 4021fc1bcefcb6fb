#!/usr/bin/env bash
# Extracts the packages into a temporary directory (never into the machine)
# and runs what they hold from there, with no QXA_PLUGIN_PATH and no bypass:
# the front end and a host built with pkg-config against the extracted
# development package find the plugins beside the extracted library.
# Usage: run.sh PACKAGE_DIR CONSUMER_SOURCE
set -euo pipefail
debs="$1"; consumer="$2"
root=$(mktemp -d); trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for deb in "$debs"/*.deb; do
  dpkg-deb -x "$deb" "$root"
done
libdir=$(dirname "$(find "$root/usr/lib" -name libqxadb.so.4)")
plugins="$libdir/qxa/plugins"
test -e "$plugins/libecho.so" || fail "no sample plugins in $plugins"

# The packages' configuration directory is /etc/qxa, which an extracted
# tree does not have (and this machine has not either): the one setting
# given points at the extracted copy. Nothing else is set, so the plugin
# directory comes from where the library is.
run() { env -i PATH=/usr/bin:/bin QXA_CONFIG_DIR="$root/etc/qxa" "$@"; }
qxadb="$root/usr/bin/qxadb"

loaded=$(ldd "$qxadb" | awk '$1 == "libqxadb.so.4" {print $3}')
[[ "$(realpath "$loaded")" == "$(realpath "$libdir/libqxadb.so.4")" ]] ||
  fail "qxadb does not run on the extracted library: $(ldd "$qxadb")"
version=$(env -i PATH=/usr/bin:/bin "$qxadb" --version)
grep -qxF "plugin dir: $plugins" <<<"$version" && grep -qx "config dir: /etc/qxa" <<<"$version" ||
  fail "qxadb --version with no setting: $version"
answer=$(run "$qxadb" send echo a=1 b=2) || fail "qxadb send echo failed: $answer"
[[ "$answer" == "a=1 b=2" ]] || fail "qxadb send echo answered '$answer'"
# Read whole before grep: grep -q leaves at its first match, and a writer
# still writing would die of SIGPIPE, which pipefail makes a failure.
list=$(run "$qxadb" list) || fail "qxadb list failed: $list"
grep -q "^echo	installed	loadable" <<<"$list" || fail "qxadb list: $list"
doctor=$(run "$qxadb" doctor echo) || fail "qxadb doctor echo failed: $doctor"
grep -qF "libecho.so: loaded $plugins/libecho.so" <<<"$doctor" ||
  fail "qxadb doctor does not find the extracted plugin: $doctor"

# A host module built against the extracted development package.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -o "$root/host" "$consumer" $(pkg-config --cflags --libs qxadb) -Wl,-rpath,"$libdir"
answer=$(run "$root/host") || fail "the host failed: $answer"
[[ "$answer" == "hello=world" ]] || fail "the host printed '$answer'"
echo "extracted packages: qxadb and a pkg-config host reach the extracted plugins"
