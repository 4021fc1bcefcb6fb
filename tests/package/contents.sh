#!/usr/bin/env bash
# What each package holds and declares: every installed file in exactly one
# package, the dependencies between them, the library's shlibs and ldconfig
# trigger, the conffile, the copyright file and changelog of each.
# Usage: contents.sh PACKAGE_DIR BUILD_DIR LICENSE
set -euo pipefail
debs="$1"; build="$2"; license="$3"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
deb() { ls "$debs/$1"_*.deb; }
control() { dpkg-deb --ctrl-tarfile "$(deb "$1")" | tar -xO "./$2"; }

# The packages together hold what an install of the build holds, each file
# once: nothing left out of all three, nothing shipped twice.
DESTDIR="$work/install" cmake --install "$build" >/dev/null
(cd "$work/install" && find . ! -type d | sort) >"$work/installed"
for p in libqxadb4 libqxadb-dev qxadb-tools; do
  dpkg-deb -c "$(deb $p)" | awk '$1 !~ /^d/ {print $6}'
done | sort >"$work/packaged"
diff -u "$work/installed" "$work/packaged" || fail "packages and install differ"
test -z "$(uniq -d "$work/packaged")" || fail "in two packages: $(uniq -d "$work/packaged")"

version=$(dpkg-deb -f "$(deb libqxadb4)" Version)
# The library's package: the system's libraries it needs, none of its own.
depends=$(dpkg-deb -f "$(deb libqxadb4)" Depends)
[[ "$depends" == *"libc6 (>= "* && "$depends" == *"libstdc++6 (>= "* ]] ||
  fail "libqxadb4 Depends: $depends"
[[ "$depends" != *libqxadb* ]] || fail "libqxadb4 depends on itself: $depends"
# The two others need exactly this build of it: the front end is built with
# the framework's own search rules, and the kit with its headers.
for p in libqxadb-dev qxadb-tools; do
  depends=$(dpkg-deb -f "$(deb $p)" Depends)
  [[ "$depends" == *"libqxadb4 (= $version)"* ]] || fail "$p Depends: $depends"
done
depends=$(dpkg-deb -f "$(deb qxadb-tools)" Depends)
[[ "$depends" == *"libc6 (>= "* ]] || fail "qxadb-tools lacks its system dependencies: $depends"
[[ "$(dpkg-deb -f "$(deb libqxadb-dev)" Suggests)" == *jdk* ]] || fail "libqxadb-dev suggests no JDK"

control libqxadb4 shlibs >"$work/shlibs"
grep -qx "libqxadb 4 libqxadb4 (>= $version)" "$work/shlibs" || fail "shlibs: $(cat "$work/shlibs")"
grep -qx "libqxacs 1 libqxadb4 (>= $version)" "$work/shlibs" || fail "shlibs: $(cat "$work/shlibs")"
control libqxadb4 triggers | grep -qx "activate-noawait ldconfig" || fail "no ldconfig trigger"
for f in echo hwsrc; do
  control qxadb-tools conffiles | grep -qx /etc/qxa/qxprv32.d/$f.ini || fail "qxprv32.d/$f.ini is no conffile"
done

for p in libqxadb4 libqxadb-dev qxadb-tools; do
  dpkg-deb -x "$(deb $p)" "$work/$p"
  doc="$work/$p/usr/share/doc/$p"
  cmp -s "$license" "$doc/copyright" || fail "$p: copyright is not the license"
  gzip -dc "$doc/changelog.Debian.gz" | head -1 | grep -q "^qxadb ($version) " ||
    fail "$p: changelog does not start with $version"
done
gzip -dc "$work/qxadb-tools/usr/share/man/man1/qxadb.1.gz" | grep -q '^\.SH ENVIRONMENT' ||
  fail "manual page without its ENVIRONMENT section"
echo "packages hold the install once each; Depends, shlibs, trigger, conffile and docs as set"
