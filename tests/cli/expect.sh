#!/usr/bin/env bash
# expect.sh STATUS PATTERN COMMAND...: runs COMMAND, checks its exit status
# and that its output (stdout and stderr) matches the extended regex.
set -uo pipefail
want="$1"; pattern="$2"; shift 2
out=$("$@" 2>&1); got=$?
if [[ "$got" != "$want" ]]; then
  echo "exit status $got, expected $want; output:"; echo "$out"; exit 1
fi
if ! grep -Eq -- "$pattern" <<<"$out"; then
  echo "output does not match /$pattern/:"; echo "$out"; exit 1
fi
