#!/usr/bin/env bash
# docs/debian.md followed as written on a fresh system as root: every
# command of its sh blocks, in order, in the project's root with no
# setting. A comment "# prints TEXT" after a command wants the line TEXT
# in its output; every command must succeed. A page with no such line fails.
# DEB_BUILD_OPTIONS passes through (nocheck: the tests of the build have
# run in the package test already).
set -euo pipefail
cd "$(dirname "$0")/../.."
fail() { echo "FAIL: $*" >&2; exit 1; }
commands=$(awk '/^```sh$/ {inside = 1; next} /^```/ {inside = 0} inside' docs/debian.md)
checked=0
while IFS= read -r line; do
  [[ -n "$line" ]] || continue
  command=${line%%#*}
  want=""
  [[ "$line" == *"# prints "* ]] && want=${line##*# prints }
  echo "\$ $command"
  out=$(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    DEBIAN_FRONTEND=noninteractive ${DEB_BUILD_OPTIONS:+DEB_BUILD_OPTIONS="$DEB_BUILD_OPTIONS"} \
    bash -c "$command" 2>&1 </dev/null) ||
    fail "'$command' failed: $(tail -20 <<<"$out")"
  if [[ -n "$want" ]]; then
    grep -qxF "$want" <<<"$out" || fail "'$command' printed '$out', not '$want'"
    echo "$out"
    checked=$((checked + 1))
  fi
done <<<"$commands"
((checked > 0)) || fail "docs/debian.md has no command whose output is checked"
echo "docs/debian.md as written: $checked answers as it says"
