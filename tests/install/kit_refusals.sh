#!/usr/bin/env bash
# kit_refusals.sh BUILD [CLANG]: the plugin kit, installed, stops a plugin
# that would build and then fail to load, at configure, compile or link
# time, with a message that names the fault. Each case is a three-line
# project; a control case shows that the same project builds when right.
set -euo pipefail
build="$1"; clang="${2:-}"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
failures=0

cat >"$work/both.c" <<'EOF'
#include <qxadb_plugin.h>
#include <stddef.h>
QXA_PLUGIN_EXPORT char *QXA_ENTRY(sendCmd)(int32_t count, char **vector) { (void)count; return vector[0]; }
QXA_PLUGIN_EXPORT void QXA_ENTRY(freeData)(char *response) { (void)response; }
EOF
grep -v freeData "$work/both.c" >"$work/sendonly.c"

# project CASE CC LINE: configures and builds a project whose last line is
# LINE; prints "configure", "build" or "ok" for the step that stopped it,
# with the output in $work/CASE.log.
project() {
  local dir="$work/$1"
  mkdir -p "$dir"
  cp "$work/both.c" "$work/sendonly.c" "$dir/"
  printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(p C)' \
    'find_package(qxadb 4 REQUIRED)' "$3" >"$dir/CMakeLists.txt"
  if ! CC="$2" cmake -S "$dir" -B "$dir/b" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    >"$work/$1.log" 2>&1; then
    echo configure; return
  fi
  if ! cmake --build "$dir/b" >>"$work/$1.log" 2>&1; then
    echo build; return
  fi
  echo ok
}

# expect CASE CC STEP MESSAGE LINE: LINE stops at STEP (or builds, "ok")
# and the output holds MESSAGE (a fixed string, CMake's line breaks and
# indents taken as one space).
expect() {
  local got
  got=$(project "$1" "$2" "$5")
  if [[ $got != "$3" ]] || ! tr -s ' \n' '  ' <"$work/$1.log" | grep -qF -- "$4"; then
    echo "FAIL $1: stopped at '$got', wanted '$3' with: $4"
    sed 's/^/    /' "$work/$1.log" | tail -15
    failures=$((failures + 1))
    return
  fi
  echo "ok   $1: $3: $4"
}

compilers=(cc)
if [[ -n $clang ]]; then compilers+=("$clang"); fi
for c in "${compilers[@]}"; do
  n=$(basename "$c")
  expect "$n-control" "$c" ok "" \
    'qxadb_add_plugin(good SOURCES both.c ENTRY_POINTS sendCmd freeData NO_INSTALL)'
  expect "$n-entry-point-missing" "$c" build "good_freeData" \
    'qxadb_add_plugin(good SOURCES sendonly.c ENTRY_POINTS sendCmd freeData NO_INSTALL)'
  expect "$n-entry-point-missing-by-default" "$c" build "good_sendCmdW" \
    'qxadb_add_plugin(good SOURCES both.c NO_INSTALL)'
  expect "$n-plugin-capitals" "$c" configure \
    "qxadb_add_plugin: 'Hello' is not lower-case letters and digits" \
    'qxadb_add_plugin(Hello SOURCES both.c ENTRY_POINTS sendCmd freeData NO_INSTALL)'
  expect "$n-fuzzer-capitals" "$c" configure \
    "qxadb_add_plugin_fuzzer: 'Hello' is not lower-case letters and digits" \
    'qxadb_add_plugin_fuzzer(Hello SOURCES both.c ENTRY_POINTS sendCmd freeData)'
  expect "$n-fuzzer-dash" "$c" configure \
    "qxadb_add_plugin_fuzzer: 'a-b' is not lower-case letters and digits" \
    'qxadb_add_plugin_fuzzer(a-b SOURCES both.c ENTRY_POINTS sendCmd freeData)'
  expect "$n-fuzzer-seeds-missing" "$c" configure \
    "qxadb_add_plugin_fuzzer: SEEDS: no file or directory $work/$n-fuzzer-seeds-missing/seeds" \
    'qxadb_add_plugin_fuzzer(good SOURCES both.c ENTRY_POINTS sendCmd freeData SEEDS seeds)'
done
# The control plugin exports its two entry points and nothing else.
exports=$(nm -D --defined-only "$work/cc-control/b/libgood.so" | awk '{print $3}' | sort | tr '\n' ' ')
if [[ $exports != "good_freeData good_sendCmd " ]]; then
  echo "FAIL control exports: $exports"; failures=$((failures + 1))
fi

# With clang, a fuzzer without seeds builds and runs from nothing.
if [[ -n $clang ]]; then
  expect seedless "$clang" ok "" \
    'qxadb_add_plugin_fuzzer(good SOURCES both.c ENTRY_POINTS sendCmd freeData)'
  if ! "$work/seedless/b/fuzz_good" -runs=200 "$work/seedless/b/fuzz_good_seeds" \
    >"$work/seedless-run.log" 2>&1; then
    echo "FAIL seedless fuzzer run:"; tail -10 "$work/seedless-run.log"; failures=$((failures + 1))
  else
    echo "ok   seedless: fuzz_good ran from an empty seed corpus"
  fi
fi

# The pkg-config recipe without -DQXA_PLUGIN_NAME: the header stops the
# compile instead of exporting QXA_PLUGIN_NAME_sendCmd.
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name qxadb.pc | head -1)")
for c in "${compilers[@]}"; do
  for lang in c c++; do
    what="$(basename "$c") -x $lang without -DQXA_PLUGIN_NAME"
    # shellcheck disable=SC2046
    if "$c" -x "$lang" -shared -fPIC -fvisibility=hidden $(pkg-config --cflags qxadb) \
      -o "$work/libhello.so" "$work/both.c" >"$work/noname.log" 2>&1; then
      echo "FAIL $what: built, exporting $(nm -D --defined-only "$work/libhello.so" | awk '{print $3}')"
      failures=$((failures + 1))
    elif ! grep -qF "error: QXA_ENTRY: compile with -DQXA_PLUGIN_NAME=<the plugin's name>" \
      "$work/noname.log"; then
      echo "FAIL $what: not the header's message:"; head -5 "$work/noname.log"
      failures=$((failures + 1))
    else
      echo "ok   $what: the header's message"
    fi
  done
done
((failures == 0)) || { echo "$failures case(s) failed"; exit 1; }
