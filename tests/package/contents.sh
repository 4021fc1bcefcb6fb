#!/usr/bin/env bash
# What each package holds and declares: a package per shared library named
# after its SONAME, with its symbols file and ldconfig trigger; the
# development package with the documentation and examples; the tools with
# the manual page; Multi-Arch where the files allow; absolute .pc paths.
# Usage: contents.sh PACKAGE_DIR LICENSE
set -euo pipefail
debs="$1"; license="$2"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
deb() { ls "$debs/$1"_*.deb; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
# Read whole before any grep -q sees them: an early exit of grep would end
# dpkg-deb's tar with a broken pipe.
control() {
  local out
  out=$(dpkg-deb --ctrl-tarfile "$(deb "$1")" | tar -xO "./$2")
  printf '%s\n' "$out"
}
files() { cat "$work/$1.files"; }
packages="libqxacs1 libqxadb4 libqxadb-dev qxadb-tools libqxadb-java"
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=/usr/lib/$ma
version=$(field libqxadb4 Version)
for p in $packages; do
  dpkg-deb -c "$(deb $p)" >"$work/$p.contents"
  awk '$1 !~ /^d/ {print $6}' "$work/$p.contents" | sed 's|^\./|/|' >"$work/$p.files"
done

# Each file once, and the shared libraries each in their own package.
for p in $packages; do files $p; done | sort >"$work/all"
test -z "$(uniq -d "$work/all")" || fail "in two packages: $(uniq -d "$work/all")"
grep -qx "$lib/libqxacs.so.1" "$work/libqxacs1.files" || fail "libqxacs1 lacks libqxacs.so.1: $(files libqxacs1)"
grep -qx "$lib/libqxadb.so.4" "$work/libqxadb4.files" || fail "libqxadb4 lacks libqxadb.so.4: $(files libqxadb4)"
! grep -q libqxacs "$work/libqxadb4.files" || fail "libqxadb4 holds the framework library"
for p in libqxacs1 libqxadb4; do
  ! grep -Eq '\.so$|^/usr/(include|bin|share/man)' "$work/$p.files" || fail "$p holds development or tool files"
  [[ "$(field $p Multi-Arch)" == same ]] || fail "$p is not Multi-Arch: same"
  control $p triggers | grep -qx "activate-noawait ldconfig" || fail "$p: no ldconfig trigger"
  ! control $p postinst 2>/dev/null | grep -q ldconfig || fail "$p: postinst calls ldconfig"
done
[[ "$(field libqxadb-dev Multi-Arch)" == same ]] || fail "libqxadb-dev is not Multi-Arch: same"

# Symbols: every export, C names only, each since this version or earlier.
for p in libqxacs1:libqxacs.so.1:29 libqxadb4:libqxadb.so.4:55; do
  IFS=: read -r pkg soname count <<<"$p"
  control "$pkg" symbols >"$work/symbols"
  head -1 "$work/symbols" | grep -q "^$soname $pkg " || fail "$pkg symbols: $(head -1 "$work/symbols")"
  [[ $(grep -c '@Base ' "$work/symbols") == "$count" ]] ||
    fail "$pkg symbols: $(grep -c '@Base ' "$work/symbols") exports, not $count"
  ! grep -q '_Z' "$work/symbols" || fail "$pkg exports a C++ name: $(grep _Z "$work/symbols")"
done

# The layer needs the framework; the others exactly this build of it.
[[ "$(field libqxadb4 Depends)" == *"libqxacs1 (>= "* ]] || fail "libqxadb4 Depends: $(field libqxadb4 Depends)"
for p in libqxadb-dev qxadb-tools; do
  [[ "$(field $p Depends)" == *"libqxacs1 (= $version)"* ]] || fail "$p Depends: $(field $p Depends)"
done
[[ "$(field libqxadb-dev Depends)" == *"libqxadb4 (= $version)"* ]] || fail "libqxadb-dev Depends"
[[ "$(field qxadb-tools Depends)" == *"libqxadb4 (>= "* ]] || fail "qxadb-tools Depends: $(field qxadb-tools Depends)"

# Development package: headers, links, pkg-config with absolute paths,
# the CMake package, the README and the examples.
for f in /usr/include/qxadb.h /usr/include/qxadb_plugin.h $lib/libqxadb.so $lib/libqxacs.so \
  $lib/pkgconfig/qxadb.pc $lib/cmake/qxadb/qxadbConfig.cmake \
  /usr/share/doc/libqxadb-dev/README.md /usr/share/doc/libqxadb-dev/docs/plugins.md \
  /usr/share/doc/libqxadb-dev/docs/debian.md /usr/share/doc/libqxadb-dev/examples/plugin/hello.c \
  /usr/share/doc/libqxadb-dev/examples/host/host.c; do
  grep -qx "$f" "$work/libqxadb-dev.files" || fail "libqxadb-dev lacks $f"
done
dpkg-deb -x "$(deb libqxadb-dev)" "$work/dev"
grep -qx "prefix=/usr" "$work/dev$lib/pkgconfig/qxadb.pc" || fail "qxadb.pc: $(head -3 "$work/dev$lib/pkgconfig/qxadb.pc")"
! grep -q pcfiledir "$work/dev$lib/pkgconfig/"*.pc || fail ".pc files find their prefix from their place"

# Tools: the front end, its page and its bash completion, the samples in
# the library's plugin directory, their registration a conffile.
for f in /usr/bin/qxadb /usr/share/man/man1/qxadb.1.gz /usr/share/bash-completion/completions/qxadb \
  $lib/qxa/plugins/libecho.so; do
  grep -qx "$f" "$work/qxadb-tools.files" || fail "qxadb-tools lacks $f"
done
for f in echo hwsrc; do
  control qxadb-tools conffiles | grep -qx /etc/qxa/qxprv32.d/$f.ini || fail "qxprv32.d/$f.ini is no conffile"
done
# The framework's empty drop-in directory: a valid configuration for a host
# with the libraries alone.
grep -q ' \./etc/qxa/qxprv32\.d/$' "$work/libqxacs1.contents" || fail "libqxacs1 lacks /etc/qxa/qxprv32.d/"

# The Java front end as Debian's Java policy lays it out: the versioned
# jar and its unversioned link in /usr/share/java, the JNI bridge in the
# architecture's jni directory, where the JVM looks.
upstream=${version%-*}
for f in /usr/share/java/qxadb-$upstream.jar /usr/share/java/qxadb.jar $lib/jni/libqxadbjava.so; do
  grep -qx "$f" "$work/libqxadb-java.files" || fail "libqxadb-java lacks $f: $(files libqxadb-java)"
done
[[ "$(field libqxadb-java Depends)" == *"libqxadb4 (>= "* ]] || fail "libqxadb-java Depends: $(field libqxadb-java Depends)"

for p in $packages; do
  dpkg-deb -x "$(deb $p)" "$work/$p"
  grep -qF "$(sed -n 5p "$license")" "$work/$p/usr/share/doc/$p/copyright" ||
    fail "$p: copyright does not carry the license"
  gzip -dc "$work/$p/usr/share/doc/$p/changelog.gz" | head -1 | grep -q "^qxadb ($version) " ||
    fail "$p: changelog does not start with $version"
done
echo "packages: libraries by SONAME with symbols, Depends, Multi-Arch, docs and .pc as set"
