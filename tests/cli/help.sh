#!/usr/bin/env bash
# help.sh QXADB SUBCOMMAND: the subcommand's --help names the settings it
# reads with their defaults, its exit codes, and an example of itself.
set -euo pipefail
qxadb="$1"; sub="$2"
out=$("$qxadb" "$sub" --help)
fail() { echo "$sub --help: $1"; echo "$out"; exit 1; }
grep -q '^Settings read:$' <<<"$out" || fail "no settings"
grep -Eq '^  (QXA_|MNF_)[A-Z_]+ ' <<<"$out" || fail "no setting named"
grep -Eq 'unset: ' <<<"$out" || fail "no default"
grep -q '^Exit status:$' <<<"$out" || fail "no exit status"
grep -Eq '^  0  ' <<<"$out" && grep -Eq '^  1  ' <<<"$out" && grep -Eq '^  2  usage error$' <<<"$out" ||
  fail "exit codes 0, 1 and 2 not all told"
grep -Eq "^  qxadb $sub( |$)" <<<"$out" || fail "no example of itself"
