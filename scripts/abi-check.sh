#!/usr/bin/env bash
# Compares libqxadb.so.4 of a build with the committed ABI baseline.
#   scripts/abi-check.sh PRESET WIDTH        compare (WIDTH: x86_64 or m32)
#   scripts/abi-check.sh PRESET WIDTH --update  write the baseline anew
# An intended change of the interface updates the baseline in the same commit.
set -euo pipefail
cd "$(dirname "$0")/.."
lib="build/$1/lib/libqxadb.so.4"
baseline="abi/libqxadb.so.4.$2.abi"
if [[ "${3:-}" == "--update" ]]; then
  abidw --headers-dir include --no-corpus-path --no-comp-dir-path "$lib" >"$baseline"
  echo "wrote $baseline"
  exit 0
fi
if ! abidiff --headers-dir2 include "$baseline" "$lib"; then
  echo "libqxadb.so.4 ($2) differs from $baseline; if intended, run: $0 $1 $2 --update" >&2
  exit 1
fi
echo "ABI of $lib matches $baseline"
