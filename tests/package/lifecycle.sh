#!/usr/bin/env bash
# Install, upgrade, remove and purge on a fresh system as root: the
# packages of the lower version, an administrator's change to the
# registration file of a sample, the upgrade (the change kept), the installed packages
# run with no setting, the libraries alone (an empty configuration), then
# remove (configuration kept) and purge
# (configuration gone), and nothing left behind that was not there.
# Usage: lifecycle.sh PACKAGE_DIR CONSUMER_SOURCE HOST_SOURCE
# (PACKAGE_DIR/old: the lower version)
set -euo pipefail
debs="$1"; consumer="$2"; host_source="$3"
fail() { echo "FAIL: $*" >&2; exit 1; }
packages="libqxacs1 libqxadb4 libqxadb-dev qxadb-tools libqxadb-java"
export DEBIAN_FRONTEND=noninteractive
# The packages' own dependencies first, so that what is compared below is
# what these packages leave, not what apt pulls in.
apt-get install -y -qq --no-install-recommends gcc libc6-dev pkg-config cmake ninja-build \
  openjdk-17-jdk-headless >/dev/null
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /srv -o \
    -path /var/cache -o -path /var/lib/apt -o -path /var/log -o -path /var/lib/dpkg -o -path /root \) \
    -prune -o -print | sort
}
snapshot >/tmp/before
version() { dpkg-query -W -f='${Version}' "$1"; }
conffile=/etc/qxa/qxprv32.d/echo.ini

# The packages, without the debug symbols packages built beside them.
debs_of() { for p in $packages; do ls "$1/${p}"_*.deb; done; }
# The two libraries alone, as a host's own package would pull them in: the
# framework's empty provider file and drop-in directory are a valid
# configuration, in which a plugin is not installed (rather than a
# missing file). The host is built with the headers of the development
# package, unpacked aside.
dpkg -i "$debs"/old/libqxacs1_*.deb "$debs"/old/libqxadb4_*.deb
headers=$(mktemp -d)
dpkg-deb -x "$debs"/old/libqxadb-dev_*.deb "$headers"
cc -I"$headers/usr/include" -o "$headers/qxahost" "$host_source" -l:libqxadb.so.4 -l:libqxacs.so.1
status=0; err=$(env -i PATH=/usr/bin:/bin "$headers/qxahost" hello a=1 2>&1) || status=$?
[[ $status == 1 && "$err" == *"(/etc/qxa/qxprv32.d/*.ini): no section [hello]"* ]] ||
  fail "with the libraries alone, qxahost hello: exit $status: $err"
rm -r "$headers"

dpkg -i $(debs_of "$debs/old")
old=$(version libqxadb4)
[[ "$old" == *"~prev" ]] || fail "the lower version is $old"
printf '\n; the administrator'"'"'s own\n[local]\napp=local\n' >>"$conffile"
edited=$(md5sum "$conffile")

dpkg -i $(debs_of "$debs")
new=$(version libqxadb4)
dpkg --compare-versions "$new" gt "$old" || fail "upgraded to $new from $old"
for p in $packages; do
  [[ "$(version $p)" == "$new" ]] || fail "$p is at $(version $p), not $new"
done
[[ "$(md5sum "$conffile")" == "$edited" ]] || fail "the upgrade lost the change to $conffile"
! ls /etc/qxa/*.dpkg-* 2>/dev/null || fail "the upgrade left $(ls /etc/qxa/*.dpkg-*)"

# The installed packages with no setting: the front end and a host built
# with pkg-config find the sample plugins and the configuration.
run() { env -i PATH=/usr/bin:/bin "$@"; }
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
plugins=/usr/lib/$ma/qxa/plugins
version=$(run qxadb --version)
grep -qxF "plugin dir: $plugins" <<<"$version" && grep -qx "config dir: /etc/qxa" <<<"$version" ||
  fail "qxadb --version with no setting: $version"
answer=$(run qxadb send echo a=1 b=2) || fail "qxadb send echo failed: $answer"
[[ "$answer" == "a=1 b=2" ]] || fail "qxadb send echo answered '$answer'"
list=$(run qxadb list)
grep -q "^echo	installed	loadable" <<<"$list" || fail "qxadb list: $list"
# doctor's trace (standard error) names the file it loaded.
doctor=$(run qxadb doctor echo 2>&1)
grep -qF "libecho.so: loaded $plugins/libecho.so" <<<"$doctor" || fail "qxadb doctor: $doctor"
hosts=$(mktemp -d)
cc -o "$hosts/consumer" "$consumer" $(pkg-config --cflags --libs qxadb)
answer=$(run "$hosts/consumer") || fail "the host failed: $answer"
[[ "$answer" == "hello=world" ]] || fail "the host printed '$answer'"
cc -o "$hosts/qxahost" "$host_source" $(pkg-config --cflags --libs qxadb)

# The Java front end as packaged: the jar in /usr/share/java, its bridge
# found by System.loadLibrary in the architecture's jni directory, the
# installed plugins reached with no setting; a failed load exits 1 with
# the library's reason. Then examples/java of the development package,
# built against the packages.
answer=$(run java -jar /usr/share/java/qxadb.jar send echo a=1 b=2) || fail "java -jar qxadb.jar: $answer"
[[ "$answer" == "a=1 b=2" ]] || fail "the Java front end answered '$answer'"
status=0; err=$(run java -jar /usr/share/java/qxadb.jar send clipdemo a=1 2>&1) || status=$?
[[ $status == 1 && "$err" == 'QxadbFrontEnd: plugin "clipdemo" does not load: '*"no section [clipdemo]" ]] ||
  fail "java -jar qxadb.jar send clipdemo: exit $status: $err"
test -f "/usr/lib/$ma/jni/libqxadbjava.so" || fail "no /usr/lib/$ma/jni/libqxadbjava.so"
cmake -S /usr/share/doc/libqxadb-dev/examples/java -B "$hosts/java" -G Ninja >/dev/null
cmake --build "$hosts/java" >/dev/null
answer=$(run java -Djava.library.path="$hosts/java" -jar "$hosts/java/qxadb.jar" send echo a=1) ||
  fail "examples/java against the packages: $answer"
[[ "$answer" == "a=1" ]] || fail "examples/java against the packages answered '$answer'"
echo "Java front end: packaged and built against the packages, answering with no setting"

# The libraries alone (the tools' registration files stay, as conffiles
# do on remove): a valid configuration, not a missing file.
dpkg -r qxadb-tools libqxadb-dev libqxadb-java
test -f /etc/qxa/qxprv32.d/echo.ini || fail "remove did not keep the samples' registration"
status=0; err=$(run "$hosts/qxahost" hello a=1 2>&1) || status=$?
[[ $status == 1 && "$err" == *"no section [hello]"* && "$err" != *"cannot open"* ]] ||
  fail "with the libraries alone, qxahost hello: exit $status: $err"
rm -r "$hosts"

dpkg -r libqxadb4 libqxacs1
[[ "$(md5sum "$conffile")" == "$edited" ]] || fail "remove did not keep $conffile"
for p in $packages; do
  [[ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" != installed ]] ||
    fail "$p is still installed"
done
dpkg -P $packages
! test -e /etc/qxa || fail "purge left /etc/qxa: $(find /etc/qxa)"
snapshot >/tmp/after
diff -u /tmp/before /tmp/after || fail "install and purge left these changes"
echo "lower $old, upgrade to $new kept the change, remove kept it, purge left nothing"
