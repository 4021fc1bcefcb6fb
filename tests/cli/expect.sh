#!/usr/bin/env bash
# expect.sh [--stderr] STATUS PATTERN COMMAND...: runs COMMAND, checks its
# exit status and that its output (stdout and stderr; with --stderr,
# stderr alone, stdout then empty) matches the extended regex. The output
# is shown in any case, for a test's FAIL_REGULAR_EXPRESSION to see.
set -uo pipefail
only_stderr=0
if [[ "$1" == "--stderr" ]]; then only_stderr=1; shift; fi
want="$1"; pattern="$2"; shift 2
if (( only_stderr )); then
  stdout=$(mktemp); trap 'rm -f "$stdout"' EXIT
  out=$("$@" 2>&1 >"$stdout"); got=$?
  if [[ -s "$stdout" ]]; then
    echo "standard output not empty:"; cat "$stdout"; exit 1
  fi
else
  out=$("$@" 2>&1); got=$?
fi
if [[ "$got" != "$want" ]]; then
  echo "exit status $got, expected $want; output:"; echo "$out"; exit 1
fi
if ! grep -Eq -- "$pattern" <<<"$out"; then
  echo "output does not match /$pattern/:"; echo "$out"; exit 1
fi
printf '%s\n' "$out"
