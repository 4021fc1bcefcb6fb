#!/usr/bin/env bash
# readme.sh SOURCE: the README and the pages of docs/, followed as a new
# user follows them.
#
# 1. Every code block of those pages that names a file of examples/ in its
#    first line is that file, word for word.
# 2. In a copy of the project (no build, no .git), with no QXA_* setting
#    and no bypass, every command of the README's "Quick start", then of
#    docs/plugins.md, docs/host.md, docs/java.md and the installed tree's and the
#    sandboxed plugins' sections of docs/isolation.md, runs in the order written, with a
#    temporary prefix standing for $HOME/qxa. A comment "# prints TEXT"
#    after a command wants the line TEXT in its output; "# exits N: ..."
#    wants the exit status N; every other command must succeed. Then the
#    `qxadb check` lines of docs/testing-plugins.md against the install,
#    and where clang is, its fuzzer's commands in a plugin project of
#    their own. A page or section of that list with no command fails.
# 3. qxadb --version, pkg-config and the CMake package name the same
#    directories; then the installed tree is moved and the installed qxadb
#    and host run again from there.
# With --as-written (a user's fresh machine), it runs in SOURCE itself
# with the pages' own prefix $HOME/qxa, which must not exist yet: every
# command exactly as the pages write it.
set -euo pipefail
t_source="$1"
t_as_written=0
[[ ${2:-} != --as-written ]] || t_as_written=1
t_work=$(mktemp -d)
trap 'rm -rf "$t_work"' EXIT
unset QXA_CONFIG_DIR QXA_PLUGIN_PATH MNF_BYPASS_PLUGIN_INSTALL_CHECK
t_fail() { echo "FAIL: $*" >&2; exit 1; }

# Cuts the pages into one file per fenced block: blocks/NNN.<lang>, with
# blocks/NNN.where holding "PAGE|SECTION", the page relative to SOURCE
# and the title of the nearest heading of level one or two above it.
mkdir "$t_work/blocks"
(cd "$t_source" && awk -v dir="$t_work/blocks" '
  FNR == 1 { section = "" }
  /^##? / && !inside { section = $0; sub(/^##? /, "", section) }
  /^```/ {
    if (!inside) { n++; file = sprintf("%s/%03d.%s", dir, n, substr($0, 4));
                   print FILENAME "|" section > sprintf("%s/%03d.where", dir, n); inside = 1 }
    else { close(file); inside = 0 }
    next
  }
  inside { print > file }
' README.md docs/*.md)

# 1. Snippets that name a file of examples/ are that file.
t_snippets=0
for t_block in "$t_work"/blocks/*.c "$t_work"/blocks/*.cmake; do
  [[ -e $t_block ]] || continue
  t_path=$(head -1 "$t_block" | sed -nE 's@^(/\*|#) (examples/[A-Za-z0-9_./-]+[A-Za-z0-9_]).*@\2@p')
  [[ -n $t_path ]] || continue
  cmp -s "$t_block" "$t_source/$t_path" ||
    t_fail "$(cut -d'|' -f1 "${t_block%.*}.where")'s $t_path differs from the file: $(diff "$t_block" "$t_source/$t_path" | head -5)"
  t_snippets=$((t_snippets + 1))
done
((t_snippets >= 3)) || t_fail "only $t_snippets snippets name a file of examples/"
echo "snippets: $t_snippets are their files word for word"

# 2. The user's path, in a copy of the project as a clone would give it.
if ((t_as_written)); then
  t_tree=$(cd "$t_source" && pwd)
  t_prefix="$HOME/qxa"
  [[ ! -e $t_prefix ]] || t_fail "$t_prefix exists already"
else
  t_tree="$t_work/project"
  t_prefix="$t_work/home/qxa"
  mkdir -p "$t_tree"
  tar -C "$t_source" --exclude=./build --exclude=./.git -cf - . | tar -C "$t_tree" -xf -
fi
cd "$t_tree"

# run_command COMMAND COMMENT: runs it in this shell (an export holds for
# the commands after it) and checks it against its comment.
t_steps=0
run_command() {
  local command="${1//\$HOME\/qxa/$t_prefix}" comment="$2" want=0 line="" status
  if [[ $comment =~ ^exits\ ([0-9]+) ]]; then
    want="${BASH_REMATCH[1]}"
  elif [[ $comment =~ ^prints\ (.*)$ ]]; then
    line="${BASH_REMATCH[1]//\$HOME\/qxa/$t_prefix}"
  fi
  echo "\$ $1"
  set +e
  eval "$command" >"$t_work/out" 2>&1
  status=$?
  set -e
  [[ $status == "$want" ]] || { cat "$t_work/out"; t_fail "exit status $status, wanted $want: $1"; }
  if [[ -n $line ]] && ! grep -qxF -- "$line" "$t_work/out"; then
    cat "$t_work/out"; t_fail "no line '$line' in the output of: $1"
  fi
  t_steps=$((t_steps + 1))
}

# run_block BLOCK [FILTER]: runs the commands of a block in order. FILTER,
# a function, picks the lines to run (its status) and may rewrite t_text.
run_block() {
  local pending="" line
  while IFS= read -r line || [[ -n $line ]]; do
    pending+="$line"
    if [[ $pending == *\\ ]]; then
      pending="${pending%\\} "
      continue
    fi
    t_text="$pending"
    pending=""
    [[ $t_text =~ ^[[:space:]]*(#|$) ]] && continue
    t_comment=""
    if [[ $t_text =~ ^(.*[^[:space:]])[[:space:]][[:space:]]+#[[:space:]]*(.*)$ ]]; then
      t_text="${BASH_REMATCH[1]}"
      t_comment="${BASH_REMATCH[2]}"
    fi
    if [[ -n ${2:-} ]]; then "$2" || continue; fi
    run_command "$t_text" "$t_comment"
  done <"$1"
}

# Of docs/testing-plugins.md, the `qxadb check` lines run against the
# installed qxadb, which each names by its one path; not the line with a
# placeholder directory, nor --valgrind where valgrind is missing. The
# fuzzer's lines are run below, in a project of their own.
check_command() {
  [[ ! $t_text =~ ^qxadb\  ]] || t_fail "a bare qxadb, on no PATH after the quick start: $t_text"
  [[ $t_text =~ ^\$HOME/qxa/bin/qxadb\ check\  ]] || return 1
  [[ $t_text != *--valgrind* ]] || command -v valgrind >/dev/null || return 1
}

# run_page PAGE SECTION: the shell blocks of PAGE (of its SECTION, unless
# that is "*"), in order; the fuzzer's blocks are kept for below.
t_fuzz_cmake="" t_fuzz_sh=""
run_page() {
  local block where found=0
  for block in "$t_work"/blocks/*; do
    [[ $block == *.where ]] && continue
    where=$(cat "${block%.*}.where")
    [[ ${where%%|*} == "$1" ]] || continue
    [[ $2 == "*" || ${where#*|} == "$2" ]] || continue
    case "$block" in
      *.cmake) if grep -q fuzz "$block"; then t_fuzz_cmake="$block"; fi ;;
      *.sh)
        found=$((found + 1))
        if [[ $1 != docs/testing-plugins.md ]]; then
          run_block "$block"
        elif grep -q fuzz "$block"; then
          t_fuzz_sh="$block"
        else
          run_block "$block" check_command
        fi
        ;;
    esac
  done
  ((found > 0)) || t_fail "no shell block in $1 ($2)"
}
run_page README.md "Quick start"
run_page docs/plugins.md "*"
run_page docs/host.md "*"
run_page docs/java.md "*"
run_page docs/isolation.md "Trying it on the installed tree"
run_page docs/isolation.md "Sandboxed plugins"
run_page docs/testing-plugins.md "*"

# The fuzzer, where clang is: examples/plugin with the page's lines in
# place of its qxadb_add_plugin line, then the page's commands, its seed
# included, with a run of seconds instead of a minute (this only shows
# that it runs).
[[ -n $t_fuzz_cmake && -n $t_fuzz_sh ]] || t_fail "no fuzzer blocks in docs/testing-plugins.md"
fuzz_command() {
  [[ $t_text != *fuzz_hello\ * || $t_text == *-timeout=10\ * ]] || t_fail "the fuzzer's run names no -timeout=10: $t_text"
  t_text="${t_text//-max_total_time=60/-max_total_time=2}"
}
if command -v clang >/dev/null; then
  t_fuzz="$t_work/fuzz"
  mkdir -p "$t_fuzz"
  cp examples/plugin/hello.c "$t_fuzz/"
  { grep -v '^qxadb_add_plugin(' examples/plugin/CMakeLists.txt; cat "$t_fuzz_cmake"; } >"$t_fuzz/CMakeLists.txt"
  cd "$t_fuzz"
  run_block "$t_fuzz_sh" fuzz_command
  [[ -x build-fuzz/fuzz_hello ]] || t_fail "the fuzzer build of docs/testing-plugins.md made no fuzz_hello"
  [[ -s build-fuzz/fuzz_hello_seeds/name ]] || t_fail "the page's seed is not in the fuzzer's seeds"
  # A planted hang on hang=1: the page's run, as written, stops on it at
  # its -timeout= with libFuzzer's exit status 70, the input kept as
  # timeout-<hash>.
  sed -i 's|^  (void)count;$|&\n  if (strcmp(vector[0], "hang=1") == 0) for (volatile int spin = 1; spin;) {}|' hello.c
  grep -q 'hang=1' hello.c || t_fail "no hang planted in hello.c"
  printf 'hang=1\0' >seeds/hang
  cmake --build build-fuzz >/dev/null
  t_run=$(grep -m1 'fuzz_hello -' "$t_fuzz_sh")
  t_started=$SECONDS
  run_command "$t_run" "exits 70"
  ls timeout-* >/dev/null 2>&1 || t_fail "the hanging input was not kept as timeout-<hash>"
  echo "a planted hang: the page's fuzzer run stopped after $((SECONDS - t_started)) s, exit 70, $(ls timeout-*)"
  cd "$t_tree"
else
  echo "no clang: the fuzzer's commands are not run"
fi
((t_steps >= 15)) || t_fail "only $t_steps commands found"
echo "commands: $t_steps ran as written"

# 3. Every report of the install's directories names the same ones; the
# .pc files give them normalised, for a moved tree with --define-prefix.
same() { [[ $(realpath -m "$1") == $(realpath -m "$2") ]] || t_fail "$3: $1 is not $2"; }
check_dirs() {
  local prefix="$1" version pc_config pc_plugins pc_libs
  local pkg_config=(pkg-config ${2:+"$2"})
  version=$("$prefix/bin/qxadb" --version)
  grep -qx "qxadb [0-9.]*, framework library [0-9.]*" <<<"$(head -1 <<<"$version")" ||
    t_fail "qxadb --version: $version"
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  pc_config=$("${pkg_config[@]}" --variable=configdir qxadb)
  pc_plugins=$("${pkg_config[@]}" --variable=plugindir qxadb)
  [[ $pc_config == "$prefix/etc/qxa" ]] || t_fail "pkg-config configdir: $pc_config"
  [[ $pc_plugins == "$prefix/lib/qxa/plugins" ]] || t_fail "pkg-config plugindir: $pc_plugins"
  [[ $("${pkg_config[@]}" --variable=localplugindir qxadb) == "$pc_plugins" ]] ||
    t_fail "pkg-config localplugindir is not the tree's plugin directory"
  pc_libs=$("${pkg_config[@]}" --libs qxadb)
  [[ $pc_libs == "-L$prefix/lib -lqxadb -lqxacs"* ]] || t_fail "pkg-config --libs qxadb: $pc_libs"
  same "$(sed -n 's/^config dir: //p' <<<"$version")" "$pc_config" "config dir"
  same "$(sed -n 's/^plugin dir: //p' <<<"$version")" "$pc_plugins" "plugin dir"
  same "$pc_config" "$prefix/etc/qxa" "pkg-config configdir"
  same "$pc_plugins" "$prefix/lib/qxa/plugins" "pkg-config plugindir"
  mkdir -p "$t_work/pkg"
  printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(dirs NONE)' \
    'find_package(qxadb 4 REQUIRED)' \
    'message(STATUS "dirs ${qxadb_CONFIG_DIR} ${qxadb_PLUGIN_DIR}")' >"$t_work/pkg/CMakeLists.txt"
  read -r _ _ cm_config cm_plugins < <(cmake -S "$t_work/pkg" -B "$t_work/pkg/b" \
    -DCMAKE_PREFIX_PATH="$prefix" | grep -- '-- dirs ')
  rm -rf "$t_work/pkg/b"
  same "$cm_config" "$pc_config" "CMake qxadb_CONFIG_DIR"
  same "$cm_plugins" "$pc_plugins" "CMake qxadb_PLUGIN_DIR"
}
check_dirs "$t_prefix"

t_moved="$t_work/moved/qxa"
mkdir -p "$t_work/moved"
mv "$t_prefix" "$t_moved"
check_dirs "$t_moved" --define-prefix
[[ $("$t_moved/bin/qxadb" send hello name=you) == "hello name=you" ]] || t_fail "moved qxadb send hello"
[[ $("$t_moved/bin/qxahost" hello name=you) == "hello name=you" ]] || t_fail "moved qxahost hello"
[[ $("$t_moved/bin/qxadb" send echo a=1) == "a=1" ]] || t_fail "moved qxadb send echo"
echo "moved tree: qxadb and the host answer with no setting"
