#!/usr/bin/env bash
# check_leftovers.sh COMMAND...: a process that the plugin starts in a case
# ends with the case: when the case is over, and when the check itself is
# ended by a signal while the case hangs; and so does a daemon, in a
# session of its own whose parent has ended. COMMAND is `qxadb ... check
# faulty`; the fixture's FAULTY_FORK (FAULTY_DAEMON) names the file where
# it writes the numbers of the process it leaves and of the sender.
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
fail() { echo "$1"; failed=1; }

# shellcheck source=../support/processes.sh
source "$(dirname "$0")/../support/processes.sh"

# row: how the case ends | exit status of the check | what the plugin
# leaves | extra settings
rows=(
  "case over|0|FAULTY_FORK|"
  "SIGTERM|143|FAULTY_FORK|FAULTY_HANG=1"
  "SIGHUP|129|FAULTY_FORK|FAULTY_HANG=1"
  "case over, a daemon left|0|FAULTY_DAEMON|"
  "SIGTERM, a daemon left|143|FAULTY_DAEMON|FAULTY_HANG=1"
)
for row in "${rows[@]}"; do
  IFS='|' read -r how want leaves extra <<<"$row"
  file="$dir/${how//[ ,]/_}"
  env "$leaves=$file" $extra "$@" --case one_arg --timeout 60 >"$dir/out" 2>&1 &
  check=$!
  for _ in $(seq 1000); do
    [[ -s "$file" ]] && break
    sleep 0.01
  done
  signal="${how%%,*}"
  [[ "$signal" == SIG* ]] && kill -"${signal#SIG}" "$check"
  wait "$check"
  status=$?
  read -r child sender <"$file" || { fail "$how: the plugin wrote no process numbers"; continue; }
  [[ "$status" == "$want" ]] || fail "$how: exit status $status, expected $want: $(cat "$dir/out")"
  gone "$child" || fail "$how: the plugin's process $child outlived the check"
  gone "$sender" || fail "$how: the case's process $sender outlived the check"
done
exit "$failed"
