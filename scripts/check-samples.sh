#!/usr/bin/env bash
# `qxadb check` on each sample plugin of a build (preset, default dev), in
# each of its modes, plain and under valgrind memcheck: any crash, hang or
# memcheck error fails. Builds what it runs, as the other scripts do.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-dev}"
scripts/setup.sh check
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target qxadb_cli echo hwsrc clipdemo >/dev/null
build="build/$preset"
qxadb=("$build/bin/qxadb" --config-dir examples/config --plugin-path "$PWD/$build/plugins")
log=$(mktemp); trap 'rm -f "$log"' EXIT
# Each with a command it answers: the cases are built on it as well as alone.
for args in "echo a=1" "echo a=1 --wide" "hwsrc qxacmd=getchassisprops oid=2" \
  "clipdemo qxacmd=showall --clip"; do
  for memcheck in "" "--valgrind"; do
    # shellcheck disable=SC2086 # the modes are separate words
    "${qxadb[@]}" check $args $memcheck >"$log" 2>&1 || { cat "$log"; exit 1; }
    echo "qxadb check $args${memcheck:+ $memcheck}: $(tail -1 "$log")"
  done
done
