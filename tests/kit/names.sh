#!/usr/bin/env bash
# The kit refuses, at configure time, a plugin name that the loader could
# not use, and takes the longest ones it can. Usage: names.sh KIT ENTRY_POINTS_FILE
set -uo pipefail
kit=$1 list=$2
project=$(dirname "$0")/names
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name() { printf "%${1}s" '' | tr ' ' "${2:-a}"; }

failures=0
# expect <ok|refused> <message part> <name> [cmake -D settings...]
expect() {
  local want=$1 part=$2 plugin=$3
  shift 3
  local dir=$work/$RANDOM$RANDOM
  local out status
  out=$(cmake -S "$project" -B "$dir" -DKIT="$kit" -DENTRY_POINTS_FILE="$list" \
    -DNAME="$plugin" "$@" 2>&1)
  status=$?
  local got=ok
  [ "$status" -eq 0 ] || got=refused
  # CMake wraps its messages: compared without white space.
  if [ "$got" != "$want" ] || ! grep -qF -- "${part//[[:space:]]/}" <<<"${out//[[:space:]]/}"; then
    echo "FAIL: ${#plugin}-character name $* : wanted $want with '$part', got $got:"
    echo "$out" | tail -5
    failures=$((failures + 1))
  fi
  rm -rf "$dir"
}

n245=$(name 245) n246=$(name 246) n247=$(name 247) n233=$(name 233) n234=$(name 234)
expect ok "Configuring done" "$n245"
expect refused "qxadb_add_plugin: the name is too long (246 characters): its export ${n246}_freeDataW has 256 characters" "$n246"
expect ok "Configuring done" "$n246" -DEPS="sendCmd;freeData"
expect refused "its export ${n247}_freeData has 256 characters" "$n247" -DEPS="sendCmd;freeData"
expect ok "Configuring done" "$n233" -DKIND=clip
expect refused "its export ${n234}_getRequiredUserRights has 256 characters" "$n234" -DKIND=clip
expect refused "qxadb_add_plugin_fuzzer: the name is too long (246 characters)" "$n246" -DFUZZER=ON
expect refused "qxadb_add_plugin: 'Hello' is not lower-case letters and digits" Hello
expect refused "qxadb_add_plugin_fuzzer: 'a_b' is not lower-case letters and digits" a_b -DFUZZER=ON
[ "$failures" -eq 0 ] && echo "kit names: all cases as expected"
exit $((failures != 0))
