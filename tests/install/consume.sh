#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs a C
# consumer twice: with pkg-config and with find_package, and JNI code
# with qxadb-jni.pc and qxadb::jni.
set -euo pipefail
build="$1"; source="$2"
prefix=$(mktemp -d); trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name libqxadb.so.4 -printf '%h\n' | head -1)
test -L "$libdir/libqxadb.so" && test -e "$libdir/libqxacs.so.1"
test -e "$libdir/qxa/plugins/libecho.so" && test -x "$prefix/bin/qxadb"
test -s "$prefix/share/man/man1/qxadb.1.gz"

# As installed, with no setting: doctor and the front end tell the
# library's reason, and QXA_DEBUG alone turns the load trace on.
(
  unset QXA_PLUGIN_PATH QXA_CONFIG_DIR MNF_BYPASS_PLUGIN_INSTALL_CHECK QXA_DEBUG QXA_DEBUG_FILE
  status=0; out=$("$prefix/bin/qxadb" doctor nosuch) || status=$?
  test "$status" = 1 || { echo "doctor nosuch: exit $status"; echo "$out"; exit 1; }
  grep -Eq '^  FAIL  does not load: qxprv32.ini \(.*/qxprv32.d/\*\.ini\): no section \[nosuch\]$' <<<"$out" ||
    { echo "doctor, as a plugin:"; echo "$out"; exit 1; }
  grep -Eq "^  FAIL  does not load: libnosuch.so: not found in .*, nor by the dynamic loader's search$" \
    <<<"$out" || { echo "doctor, as a CLI plugin:"; echo "$out"; exit 1; }
  err=$("$prefix/bin/qxadb" send fo/o a=1 2>&1 >/dev/null) && exit 1
  grep -qx 'qxadb: plugin "fo/o" does not load: "fo/o": not ASCII letters and digits' <<<"$err" ||
    { echo "send fo/o: $err"; exit 1; }
  trace=$(QXA_DEBUG=1 "$prefix/bin/qxadb" clip nosuch a=1 2>&1 >/dev/null) && exit 1
  grep -Eqx 'qxa\[[0-9]+\]: OK   "nosuch": ASCII letters and digits' <<<"$trace" ||
    { echo "trace: $trace"; exit 1; }
)
export MNF_BYPASS_PLUGIN_INSTALL_CHECK= QXA_PLUGIN_PATH="$libdir/qxa/plugins"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -o "$prefix/by_pkgconfig" "$source/consumer/consumer.c" $(pkg-config --cflags --libs qxadb) \
  -Wl,-rpath,"$libdir"
"$prefix/by_pkgconfig" | grep -qx 'hello=world'
cc -shared -fPIC -Wl,-z,defs -o "$prefix/libjni_user.so" "$source/consumer/jni_user.c" \
  $(pkg-config --cflags --libs qxadb-jni)

cmake -S "$source/consumer" -B "$prefix/cb" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$prefix/cb" >/dev/null
"$prefix/cb/consumer" | grep -qx 'hello=world'
test -e "$prefix/cb/libjni_user.so"
echo "installed library consumed through pkg-config and find_package; reasons and trace as installed"
