#!/usr/bin/env bash
# refused.sh HOW STATUS PATTERN QXADB PLUGIN: `qxadb doctor echo` on a copy
# of the echo plugin in a directory of its own, made writable by all
# (writable) or cut to 3000 bytes (truncated).
set -euo pipefail
how="$1"; status="$2"; pattern="$3"; qxadb="$4"; plugin="$5"
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
case "$how" in
  writable) cp "$plugin" "$dir/libecho.so"; chmod 0777 "$dir" ;;
  truncated) head -c 3000 "$plugin" >"$dir/libecho.so" ;;
esac
export MNF_BYPASS_PLUGIN_INSTALL_CHECK=
exec "$(dirname "$0")/expect.sh" "$status" "$pattern" "$qxadb" --plugin-path "$dir" doctor echo
