#!/usr/bin/env bash
# Compares the library's dynamic symbol table with the expected list, and
# checks its SONAME and symbolic binding.
set -euo pipefail
lib="$1"
expected="$2"
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | LC_ALL=C sort -u)
if ! diff <(LC_ALL=C sort -u "$expected") <(echo "$actual"); then
  echo "exported symbols differ from the expected list (< missing, > extra)" >&2
  exit 1
fi
dynamic=$(readelf -d "$lib")
grep -q 'Library soname: \[libqxadb.so.4\]' <<<"$dynamic" || { echo "SONAME is not libqxadb.so.4" >&2; exit 1; }
grep -Eq '\(SYMBOLIC\)|FLAGS.*SYMBOLIC' <<<"$dynamic" || { echo "no symbolic binding" >&2; exit 1; }
echo "exports: $(wc -l <<<"$actual") symbols as expected; SONAME and SYMBOLIC present"
