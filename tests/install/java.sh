#!/usr/bin/env bash
# java.sh BUILD SOURCE: the Java front end as installed, with no setting:
# qxadb.jar in share/java, its bridge in lib/jni, the install's own
# configuration and plugins reached; a failed load and a failed call told
# with the library's reason, exit 1; then examples/java built against the
# install with find_package(qxadb) and the JDK's, answering the same.
set -euo pipefail
build="$1"; source="$2"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
prefix="$work/qxa"
cmake --install "$build" --prefix "$prefix" >/dev/null
unset QXA_CONFIG_DIR QXA_PLUGIN_PATH MNF_BYPASS_PLUGIN_INSTALL_CHECK QXA_ISOLATE
fail() { echo "FAIL: $*" >&2; exit 1; }
# expect STATUS LINE JAR LIBRARY_DIR ARGS...: the front end's exit status
# and one line of its output.
expect() {
  local want="$1" line="$2" jar="$3" dir="$4" out status=0
  shift 4
  out=$(java -Djava.library.path="$dir" -jar "$jar" "$@" 2>&1) || status=$?
  [[ $status == "$want" ]] && grep -qxF -- "$line" <<<"$out" ||
    fail "java -jar $jar $*: exit $status, wanted $want and '$line': $out"
  echo "java -jar ${jar#"$work/"} $*: $line"
}
test -f "$prefix/share/java/qxadb.jar" || fail "no share/java/qxadb.jar: $(ls "$prefix/share/java" 2>&1)"
test -f "$prefix/lib/jni/libqxadbjava.so" || fail "no lib/jni/libqxadbjava.so"
jar="$prefix/share/java/qxadb.jar" jni="$prefix/lib/jni"
expect 0 "a=1 b=2" "$jar" "$jni" send echo a=1 b=2
expect 0 "not modular" "$jar" "$jni" chassis
expect 0 "usage: java -jar qxadb.jar send NAME key=value... | chassis" "$jar" "$jni" --help
expect 0 "  2  usage error" "$jar" "$jni" --help
expect 0 "reads QXA_CONFIG_DIR, QXA_PLUGIN_PATH, QXA_ISOLATE, QXA_SANDBOX and QXA_DEBUG" "$jar" "$jni" --help
expect 2 "(java -jar qxadb.jar --help says more)" "$jar" "$jni" send echo
expect 1 "QxadbFrontEnd: plugin \"clipdemo\" does not load: qxprv32.ini ($prefix/etc/qxa/qxprv32.d/*.ini): no section [clipdemo]" \
  "$jar" "$jni" send clipdemo a=1

# An isolated plugin whose helper dies: a failed call, not an answer of
# nothing. hwsrc isolated by a drop-in of its own, and its library
# replaced by one that crashes in the send.
printf '[echo]\nisolated=1\n' >"$prefix/etc/qxa/qxprv32.d/isolated.ini"
expect 0 "a=1" "$jar" "$jni" send echo a=1
cat >"$work/crash.c" <<'C'
#include <stddef.h>
#include <stdint.h>
__attribute__((visibility("default"))) char *echo_sendCmd(int32_t c, char **v) {
  (void)c; (void)v; *(volatile int *)NULL = 1; return NULL;
}
__attribute__((visibility("default"))) void echo_freeData(char *r) { (void)r; }
C
cc -shared -fPIC -o "$prefix/lib/qxa/plugins/libecho.so" "$work/crash.c"
expect 1 "QxadbFrontEnd: the call failed: plugin echo: its helper process died of SIGSEGV in echo_sendCmd" \
  "$jar" "$jni" send echo a=1
cmake --install "$build" --prefix "$prefix" --component tools >/dev/null
rm "$prefix/etc/qxa/qxprv32.d/isolated.ini"

# The example, built against the install as a user builds it.
cmake -S "$source/examples/java" -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example" >"$work/example.log" || { cat "$work/example.log"; fail "examples/java"; }
expect 0 "a=1" "$work/example/qxadb.jar" "$work/example" send echo a=1
echo "installed Java front end: no setting; failed loads and calls exit 1 with the reason"
