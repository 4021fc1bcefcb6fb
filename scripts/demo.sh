#!/usr/bin/env bash
# Builds the library, the front end and the sample plugins, then runs the
# front end against the bundled plugins and configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo
cmake --preset release >/dev/null
cmake --build --preset release --target qxadb_cli echo hwsrc clipdemo >/dev/null
root="$PWD"
qxadb() {
  echo "\$ qxadb $*"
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
qxadb doctor inventory
