#!/usr/bin/env bash
# isolated_leftovers.sh COMMAND...: what an isolated plugin starts ends
# with the command. COMMAND is `qxadb ... send --isolated unruly`; the
# fixture answers "child PID" or "daemon PID" for the process it leaves.
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0

# shellcheck source=../support/processes.sh
source "$(dirname "$0")/../support/processes.sh"

for what in child daemon; do
  # To a file: a process left behind would hold a pipe open.
  "$@" "$what=" >"$dir/out" 2>&1
  status=$?
  read -r word pid <"$dir/out"
  if [[ "$status" != 0 || "$word" != "$what" || ! "$pid" =~ ^[0-9]+$ ]]; then
    echo "$what: exit status $status, output: $(cat "$dir/out")"; failed=1; continue
  fi
  gone "$pid" || { echo "$what: process $pid outlived the command"; failed=1; }
  echo "$what $pid: gone with the command"
done
exit "$failed"
