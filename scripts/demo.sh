#!/usr/bin/env bash
# Builds the library, the front ends and the sample plugins, then runs the
# front end against the bundled plugins and configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo
echo "== configuring build/release"
cmake --preset release >/dev/null
echo "== building qxadb, the Java front end and the sample plugins (about 10 s)"
cmake --build --preset release --target qxadb_cli echo hwsrc clipdemo qxadbjava qxadb_java_jar
echo
root="$PWD"
# An argument as a shell needs it typed: bare when it is plain, else in
# single quotes (a quote inside as '\'').
quoted() {
  if [[ $1 =~ ^[A-Za-z0-9_=,./:@%+-]+$ ]]; then
    printf '%s' "$1"
  else
    printf "'%s'" "${1//\'/\'\\\'\'}"
  fi
}
qxadb() {
  local shown="\$ qxadb" arg
  for arg in "$@"; do
    shown+=" $(quoted "$arg")"
  done
  echo "$shown"
  build/release/bin/qxadb --config-dir "$root/examples/config" \
    --plugin-path "$root/build/release/plugins" "$@" || true
  echo
}
qxadb chassis
qxadb send hwsrc qxacmd=getchassisprops oid=2
qxadb send echo greeting=hello target=world
qxadb sendw echo 'greeting=grüß dich'
qxadb clip clipdemo qxacmd=showusers
qxadb rights clipdemo qxacmd=setuser name=ann
qxadb list
# inventory is neither built nor named in the bundled configuration: doctor
# shows how a plugin that does not load is told, so its FAIL lines are
# what the demo means to show.
echo "# expected to fail: inventory is not here; doctor's FAIL lines below say why"
echo
qxadb doctor inventory
echo "# the demo ran: the FAIL lines above, for inventory, are the expected ones"
