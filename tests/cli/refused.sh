#!/usr/bin/env bash
# refused.sh HOW STATUS PATTERN QXADB PLUGIN: `qxadb doctor echo` on a copy
# of the echo plugin in a directory of its own, made writable by all
# (writable) or cut to 3000 bytes (truncated), or whole beside a
# provider file whose drop-in directory all may write (dropins); or
# `qxadb list` where the drop-in file naming it is writable by all
# (listed).
set -euo pipefail
how="$1"; status="$2"; pattern="$3"; qxadb="$4"; plugin="$5"
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
case "$how" in
  writable) cp "$plugin" "$dir/libecho.so"; chmod 0777 "$dir" ;;
  truncated) head -c 3000 "$plugin" >"$dir/libecho.so" ;;
  dropins)
    cp "$plugin" "$dir/libecho.so"
    printf '[echo]\napp=echo\n' >"$dir/qxprv32.ini"
    mkdir "$dir/qxprv32.d"
    printf '[echo]\nisolated=1\n' >"$dir/qxprv32.d/echo.ini"
    chmod 1777 "$dir/qxprv32.d"
    ;;
  listed)
    cp "$plugin" "$dir/libecho.so"
    mkdir "$dir/qxprv32.d"
    printf '[echo]\napp=echo\n' >"$dir/qxprv32.d/echo.ini"
    chmod 0666 "$dir/qxprv32.d/echo.ini"
    ;;
esac
args=(doctor echo)
[[ "$how" != listed ]] || args=(list)
export MNF_BYPASS_PLUGIN_INSTALL_CHECK=
exec "$(dirname "$0")/expect.sh" "$status" "$pattern" "$qxadb" --plugin-path "$dir" \
  --config-dir "$dir" "${args[@]}"
