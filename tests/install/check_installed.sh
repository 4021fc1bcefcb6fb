#!/usr/bin/env bash
# check_installed.sh BUILD SOURCE [CLANG]: testing a plugin as the README tells an
# author, on an install with no setting at all. Installs the build into a
# temporary prefix and runs `qxadb check` on the installed samples; then
# builds the README's hello plugin against the installed kit, installs it
# into the prefix's plugin directory, names it in the prefix's provider
# file and checks it the same way; builds and runs its fuzzer with CLANG,
# and sees that without clang the fuzzer function builds nothing.
set -euo pipefail
build="$1"; source="$2"; clang="${3:-}"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
unset QXA_CONFIG_DIR QXA_PLUGIN_PATH MNF_BYPASS_PLUGIN_INSTALL_CHECK
qxadb="$prefix/bin/qxadb"

expect_clean() {
  local out
  out=$("$qxadb" check "$@") || { echo "qxadb check $* failed:"; echo "$out"; exit 1; }
  grep -Eq '^[0-9]+ case\(s\): [0-9]+ answered, [0-9]+ no answer, 0 crashed, 0 hung$' <<<"$out" \
    || { echo "unexpected summary:"; echo "$out"; exit 1; }
  echo "installed: qxadb check $*: $(tail -1 <<<"$out")"
}
# Each with a command it answers, as the docs run it: the cases are built
# on it as well as alone.
expect_clean echo a=1
expect_clean echo a=1 --wide
expect_clean hwsrc qxacmd=getchassisprops oid=2
expect_clean clipdemo qxacmd=showall --clip

author="$work/author-src"
cp -r "$source/tests/install/plugin_author" "$author"
cp "$source/examples/plugin/hello.c" "$author/"

# With gcc: the fuzzer function says it builds nothing; the plugin builds,
# installs into the prefix and, once named in the provider file, passes.
CC=gcc cmake -S "$author" -B "$work/author-gcc" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/gcc.log"
grep -q "qxadb_add_plugin_fuzzer: fuzz_hello not built: libFuzzer needs clang" "$work/gcc.log" \
  || { cat "$work/gcc.log"; exit 1; }
if ninja -C "$work/author-gcc" -t targets all | grep -q '^fuzz_hello:'; then
  echo "fuzz_hello was added without clang"; exit 1
fi
echo "without clang: fuzz_hello not built, as the configure step says"
grep -qx "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo" "$work/author-gcc/CMakeCache.txt" ||
  { grep CMAKE_BUILD_TYPE "$work/author-gcc/CMakeCache.txt"; echo "the kit named no build type"; exit 1; }
echo "a project that names no build type: RelWithDebInfo"
cmake --build "$work/author-gcc" >"$work/gcc.log" || { tail -40 "$work/gcc.log"; exit 1; }
cmake --install "$work/author-gcc" >/dev/null
config=$("$qxadb" --version | sed -nE 's/^config dir: *([^ ]+).*/\1/p')
printf '\n[hello]\napp=hello\n' >>"$config/qxprv32.ini"
expect_clean hello name=you

# With clang (scripts/setup.sh sanitize): the fuzzer from the installed kit.
if [[ -z "$clang" ]]; then
  echo "no clang: the installed kit's fuzzer is not built here"; exit 0
fi
CC="$clang" cmake -S "$author" -B "$work/author" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/author.log"
if grep -q "fuzz_hello not built" "$work/author.log"; then cat "$work/author.log"; exit 1; fi
cmake --build "$work/author" --target fuzz_hello fuzz_hang >"$work/author.log" \
  || { tail -40 "$work/author.log"; exit 1; }
"$work/author/fuzz_hello" -runs=20000 "$work/author/fuzz_hello_seeds" 2>"$work/fuzz.log" \
  || { tail -30 "$work/fuzz.log"; exit 1; }
echo "installed kit: fuzz_hello: $(grep -Eo 'Done [0-9]+ runs' "$work/fuzz.log"), no crash"

# A hanging input: the fuzzer stops at the kit's limit of 10 s (libFuzzer's
# own is 1200 s), or at the command line's -timeout=, exits 70 and keeps
# the input as timeout-<hash>. (timeout: a regression fails, not hangs.)
# fuzz_hang [FLAG...]: its run on the seed that hangs, in a directory of its own.
fuzz_hang() {
  rm -rf "$work/hang" && mkdir "$work/hang"
  status=0
  (cd "$work/hang" && timeout 120 "$work/author/fuzz_hang" "$@" -runs=100 \
    "$work/author/fuzz_hang_seeds") >"$work/hang.log" 2>&1 || status=$?
  [[ $status == 70 ]] && grep -q "ERROR: libFuzzer: timeout after" "$work/hang.log" &&
    cmp -s "$work/hang"/timeout-* "$work/author/fuzz_hang_seeds/hang" ||
    { tail -20 "$work/hang.log"; echo "fuzz_hang $*: exit $status"; exit 1; }
}
fuzz_hang
grep -q "and the timeout value is 10 " "$work/hang.log" || { tail -20 "$work/hang.log"; exit 1; }
fuzz_hang -timeout=1
grep -q "and the timeout value is 1 " "$work/hang.log" || { tail -20 "$work/hang.log"; exit 1; }
echo "installed kit: a hanging input stops the fuzzer at 10 s, or at -timeout=1, kept as timeout-<hash>"
