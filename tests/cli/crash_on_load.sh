#!/usr/bin/env bash
# crash_on_load.sh QXADB FIXTURES PLUGINS: `list` and `doctor` try each
# load in a child process, so a plugin whose constructor crashes or hangs
# is one line's verdict, beside healthy plugins whose lines all print.
set -uo pipefail
qxadb="$1" fixtures="$2" plugins="$3"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '[echo]\napp=echo\n[crashload]\napp=crashload\n[hangload]\napp=hangload\n[hwsrc]\napp=hwsrc\n[clipdemo]\napp=clipdemo\n' \
  >"$dir/qxprv32.ini"
# Sections without "app": the plugin kind is refused before any load, so
# the load tried is the one as a CLI plugin, and its end is the verdict.
mkdir "$dir/unmarked"
printf '[crashload]\nx=1\n[hangload]\nx=1\n[clip]\nx=1\n' >"$dir/unmarked/qxprv32.ini"
failed=0

# A sanitizer may catch the signal and end the child with its own status.
crashed='the load ended the process \((SIGSEGV|exit status [0-9]+)\)'
# row: arguments | exit status | config dir (empty: the first) | lines wanted, in order,
# separated by '~'
rows=(
  "list|0||^echo	installed	loadable$~^crashload	installed	not loadable: $crashed$~^hangload	installed	not loadable: the load hung: no end within 10 s$~^hwsrc	installed	loadable$~^clipdemo	installed	loadable as a CLI plugin$"
  "doctor crashload|1||^plugin crashload: does not load, as a plugin or as a CLI plugin$~^as a plugin$~^  ok    .*qxprv32.ini~^  FAIL  does not load: $crashed$~^as a CLI plugin$~^  FAIL  does not load: $crashed$"
  "doctor echo|0||^plugin echo: loads as a plugin; not a CLI plugin$~^  ok    loads$"
  "list|0|$dir/unmarked|^crashload	not installed	not loadable: .*$crashed~^hangload	not installed	not loadable: .*the load hung: no end within 10 s~^clip	not installed	loadable as a CLI plugin$"
)
for row in "${rows[@]}"; do
  IFS='|' read -r args want config lines <<<"$row"
  # shellcheck disable=SC2086
  out=$("$qxadb" --config-dir "${config:-$dir}" --plugin-path "$fixtures:$plugins" $args 2>&1)
  status=$?
  if [[ $status != "$want" ]]; then
    echo "qxadb $args: exit status $status, expected $want; output:"; echo "$out"; failed=1; continue
  fi
  rest="$out"
  IFS='~' read -ra patterns <<<"$lines"
  for pattern in "${patterns[@]}"; do
    # Each wanted line after the one before it.
    at=$(grep -nE -m1 -- "$pattern" <<<"$rest" | cut -d: -f1)
    if [[ -z $at ]]; then
      echo "qxadb $args: no line /$pattern/ (in order); output:"; echo "$out"; failed=1; continue 2
    fi
    rest=$(tail -n +"$((at + 1))" <<<"$rest")
  done
  echo "qxadb $args: as expected"
done
exit "$failed"
