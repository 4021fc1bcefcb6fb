#!/usr/bin/env bash
# isolated_same.sh [--check] NAMES COMMAND...: COMMAND gives the same exit
# status, standard output and standard error with the plugins NAMES (a
# QXA_ISOLATE list) isolated as in process, and the isolated run's load
# trace shows that a helper process ran them. With --check, COMMAND is a
# `qxadb check`, whose header says so when the plugin is isolated: that
# alone may differ.
set -uo pipefail
check=0
if [[ "$1" == "--check" ]]; then check=1; shift; fi
names="$1"; shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
env -u QXA_ISOLATE "$@" >"$dir/out.in" 2>"$dir/err.in"; in=$?
env QXA_ISOLATE="$names" QXA_DEBUG=1 QXA_DEBUG_FILE="$dir/trace" "$@" >"$dir/out.iso" 2>"$dir/err.iso"
iso=$?
failed=0
said=", the plugin isolated in a helper process,"
if (( check )); then
  head -n1 "$dir/out.iso" | grep -qF -- "$said" ||
    { echo "the check's header does not say \"$said\""; failed=1; }
  sed -i "1s/$said/,/" "$dir/out.iso"
fi
show() { for f in out.in err.in out.iso err.iso; do echo "--- $f"; cat "$dir/$f"; done; }
[[ "$in" == "$iso" ]] || { echo "exit status $iso isolated, $in in process"; failed=1; }
cmp -s "$dir/out.in" "$dir/out.iso" || { echo "standard output differs"; failed=1; }
cmp -s "$dir/err.in" "$dir/err.iso" || { echo "standard error differs"; failed=1; }
grep -q "in a helper process" "$dir/trace" 2>/dev/null ||
  { echo "the trace shows no helper process:"; cat "$dir/trace" 2>/dev/null; failed=1; }
show
exit "$failed"
