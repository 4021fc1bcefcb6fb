#!/usr/bin/env bash
# The manual page made at build time: its own sections, and every
# subcommand that the tool's help lists, in its synopsis (written by hand,
# so a new subcommand must be added there). Usage: manpage.sh QXADB PAGE.gz
set -euo pipefail
qxadb="$1"; page=$(gzip -dc "$2")
for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES 'EXIT STATUS'; do
  grep -qx "\.SH \($section\|\"$section\"\)" <<<"$page" || { echo "no section $section" >&2; exit 1; }
done
# A merge left unresolved in the page's source reads as text in the page.
if grep -nE '^(<<<<<<<|=======|>>>>>>>)( |$)' <<<"$page" >&2; then
  echo "the page holds the markers of an unresolved merge" >&2; exit 1
fi
commands=$("$qxadb" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF {print $1}')
test -n "$commands" || { echo "the help lists no subcommand" >&2; exit 1; }
synopsis=$(sed -n '/^\.SH "\{0,1\}SYNOPSIS/,/^\.SH/p' <<<"$page")
for command in $commands; do
  grep -qw -- "$command" <<<"$synopsis" || { echo "the synopsis lacks the subcommand $command" >&2; exit 1; }
done
echo "manual page: every section and subcommand ($(echo $commands))"
