#!/usr/bin/env bash
# Testing a plugin as the README tells an author, on an install with no
# setting at all: builds the project for a temporary prefix and installs
# it there, runs `qxadb check` on the installed samples, then builds the
# README's hello plugin and its fuzzer against the installed kit, installs
# the plugin in the default plugin directory and names it in the default
# provider file, and checks it the same way.
set -euo pipefail
[[ -n "${QXADB_TRACE:-}" ]] && set -x
source="$1"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DQXADB_BUILD_TESTS=OFF -DQXADB_BUILD_JNI_TESTS=OFF >/dev/null
cmake --build "$work/build" >"$work/build.log" || { tail -40 "$work/build.log"; exit 1; }
cmake --install "$work/build" >/dev/null
unset QXA_CONFIG_DIR QXA_PLUGIN_PATH MNF_BYPASS_PLUGIN_INSTALL_CHECK
plugins=$(find "$prefix" -type d -path '*/qxa/plugins' | head -1)
qxadb="$prefix/bin/qxadb"

expect_clean() {
  local out
  out=$("$qxadb" check "$@") || { echo "qxadb check $* failed:"; echo "$out"; exit 1; }
  grep -Eq '^[0-9]+ case\(s\): [0-9]+ answered, [0-9]+ no answer, 0 crashed, 0 hung' <<<"$out" \
    || { echo "unexpected summary:"; echo "$out"; exit 1; }
  echo "installed: qxadb check $*: $(tail -1 <<<"$out")"
}
expect_clean echo
expect_clean echo --wide
expect_clean hwsrc
expect_clean clipdemo --clip

CC=clang cmake -S "$source/tests/install/plugin_author" -B "$work/author" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/author.log"
if grep -q "fuzz_hello not built" "$work/author.log"; then cat "$work/author.log"; exit 1; fi
cmake --build "$work/author" >"$work/author.log" || { tail -40 "$work/author.log"; exit 1; }
"$work/author/fuzz_hello" -runs=20000 "$work/author/fuzz_hello_seeds" 2>"$work/fuzz.log" \
  || { tail -30 "$work/fuzz.log"; exit 1; }
echo "installed kit: fuzz_hello ran $(grep -Eo 'Done [0-9]+ runs' "$work/fuzz.log")"

cp "$work/author/libhello.so" "$plugins/"
printf '\n[hello]\napp=hello\n' >>"$prefix/etc/qxa/qxprv32.ini"
expect_clean hello

# Without clang the fuzzer function says so and adds no target.
CC=gcc cmake -S "$source/tests/install/plugin_author" -B "$work/author-gcc" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/gcc.log"
grep -q "qxadb_add_plugin_fuzzer: fuzz_hello not built: libFuzzer needs clang" "$work/gcc.log" \
  || { cat "$work/gcc.log"; exit 1; }
if ninja -C "$work/author-gcc" -t targets all | grep -q '^fuzz_hello:'; then
  echo "fuzz_hello was added without clang"; exit 1
fi
echo "without clang: fuzz_hello not built, as the configure step says"
