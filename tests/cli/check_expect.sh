#!/usr/bin/env bash
# check_expect.sh "CASE..." COMMAND...: runs a `qxadb check` COMMAND and
# checks that exactly the named cases crashed, each with the line that
# reruns it alone, that no case hung, that every case was reported, and the
# exit status: 0 when none crashed, else 1.
set -uo pipefail
want=$(tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort | tr '\n' ' '); shift
out=$("$@" 2>&1); status=$?
fail() { echo "$1; output:"; echo "$out"; exit 1; }
got=$(sed -nE 's/^  ([a-z0-9_+]+) +crashed.*/\1/p' <<<"$out" | sort | tr '\n' ' ')
[[ "$got" == "$want" ]] || fail "crashed: '$got', expected '$want'"
for c in $want; do
  grep -qE "^rerun: qxadb check .* --case ${c//+/\\+}\$" <<<"$out" || fail "no rerun line for $c"
done
! grep -qE '^  [a-z0-9_+]+ +hung' <<<"$out" || fail "a case hung"
reported=$(grep -cE '^  [a-z0-9_+]+ +(answered|no answer|crashed|hung)' <<<"$out")
total=$(sed -nE 's/^([0-9]+) case\(s\):.*/\1/p' <<<"$out")
[[ -n "$total" && "$reported" == "$total" && "$total" -gt 0 ]] || fail "$reported case lines, summary says '$total'"
expected=0; [[ -n "$want" ]] && expected=1
[[ "$status" == "$expected" ]] || fail "exit status $status, expected $expected"
echo "$out"
