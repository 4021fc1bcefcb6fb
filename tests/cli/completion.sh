#!/usr/bin/env bash
# completion.sh SCRIPT QXADB CONFIG PLUGINS [BUILD]: the bash completion of
# qxadb, loaded as bash-completion loads it, completes each row's line as
# the row says. With BUILD, it is also installed from that build into a
# temporary prefix, found there by bash-completion's own loader (as
# /usr/share/bash-completion/completions/qxadb is in the package), and
# completes against the installed qxadb with no setting.
set -uo pipefail
script="$1" qxadb="$2" config="$3" plugins="$4" build="${5:-}"
loader=/usr/share/bash-completion/bash_completion
if [[ ! -r $loader ]]; then
  echo "bash-completion is not installed (apt-get install bash-completion)"
  exit 77
fi
# shellcheck disable=SC1090
source "$loader"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/confs/one" "$dir/confs/two"
failed=0

# The words COMPREPLY holds for LINE, the cursor at its end, sorted.
complete_line() {
  local line="$1"
  COMP_LINE=$line COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  local registered
  registered=$(complete -p "${COMP_WORDS[0]##*/}" 2>/dev/null) || { echo "(no completion)"; return; }
  local fn=${registered#*-F }
  fn=${fn%% *}
  "$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

# check LINE WANT [exact]: the completions of LINE hold each word of WANT
# (with "exact", are those words and no others).
check() {
  local line="$1" want="$2" exact="${3:-}" got w
  got=$(complete_line "$line")
  for w in $want; do
    [[ " $got " == *" $w "* ]] || { echo "FAIL '$line': no '$w' in: $got"; failed=1; return; }
  done
  want=$(tr ' ' '\n' <<<"$want" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
  if [[ -n $exact && "$got" != "$want" ]]; then
    echo "FAIL '$line': got '$got', want exactly '$want'"; failed=1; return
  fi
  echo "ok   '$line': $got"
}

at="--config-dir $config --plugin-path $plugins"
rows() {
  local q="$1" at="$2"
  # line | completions it must hold | "exact" when nothing else
  cat <<ROWS
$q |send sendw clip rights installed doctor list chassis check|exact
$q ch|chassis check|exact
$q --|--help --version --config-dir --plugin-path|exact
$q $at check --|--clip --wide --valgrind --case --timeout --list-cases --isolated --help|
$q $at list --|--json --names --help|exact
$q $at send |clipdemo echo hwsrc|exact
$q $at doctor e|echo|exact
$q $at check echo --case value_|value_1m value_64k|exact
$q $at check echo a=1 --case command+value_|command+value_1m command+value_64k|exact
$q $at check echo --wide --case lone_|lone_high_surrogate lone_low_surrogate|exact
$q $at send echo ||exact
$q $at list ||exact
ROWS
}

run_rows() {
  local q="$1" at="$2" line want exact
  while IFS='|' read -r line want exact; do
    check "$line" "$want" "$exact"
  done < <(rows "$q" "$at")
}

# From the source tree, sourced as bash-completion sources a file of its
# directory; the name comes from the directories given on the line.
# shellcheck disable=SC1090
source "$script"
run_rows "$qxadb" "$at"
check "$qxadb --config-dir $dir/confs/o" "$dir/confs/one" exact
check "$qxadb --plugin-path /nonexistent:$dir/confs/t" "/nonexistent:$dir/confs/two/" exact

if [[ -n $build ]]; then
  complete -r qxadb
  prefix="$dir/prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
  file="$prefix/share/bash-completion/completions/qxadb"
  [[ -f $file ]] || { echo "FAIL: no $file"; exit 1; }
  # The prefix's share/ as the system's: the loader finds the file by
  # the command's name.
  XDG_DATA_DIRS="$prefix/share" __load_completion qxadb || { echo "FAIL: the loader did not find $file"; exit 1; }
  echo "ok   loaded by bash-completion from $file"
  # The installed qxadb, with no setting: its own directories.
  env_saved=$(env | grep -c '^QXA_')
  [[ $env_saved == 0 ]] || { echo "FAIL: a QXA_ setting is set"; exit 1; }
  run_rows "$prefix/bin/qxadb" ""
fi
exit "$failed"
