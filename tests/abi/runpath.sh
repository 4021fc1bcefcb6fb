#!/usr/bin/env bash
# runpath.sh DIR [PROGRAM...]: no ELF file under DIR has an empty or a
# relative entry in RPATH or RUNPATH (the dynamic loader would take either
# from the working directory); only absolute and $ORIGIN entries pass.
# Each PROGRAM then runs with --help from a directory full of crafted
# libraries that it must not pick up.
set -euo pipefail
dir="$1"; shift
files=0; bad=0
while IFS= read -r -d '' f; do
  head -c 4 "$f" | cmp -s - <(printf '\177ELF') || continue
  files=$((files + 1))
  while IFS= read -r entry; do
    case "$entry" in
      /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
      *) echo "$f: run path entry '$entry'"; bad=1 ;;
    esac
  done < <(readelf -d "$f" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p' |
           awk -F: '{ for (i = 1; i <= NF; i++) print $i }')
done < <(find "$dir" -type f -print0)
echo "$files ELF files under $dir"
[[ $files -gt 0 && $bad == 0 ]]

crafted=$(mktemp -d); trap 'rm -rf "$crafted"' EXIT
for lib in libqxadb.so.4 libqxacs.so.1 libstdc++.so.6 libgcc_s.so.1 libc.so.6; do
  echo "not a library" >"$crafted/$lib"
done
for program in "$@"; do
  (cd "$crafted" && "$program" --help >/dev/null) || { echo "$program: fails beside crafted libraries"; exit 1; }
done
