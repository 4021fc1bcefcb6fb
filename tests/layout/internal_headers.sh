#!/usr/bin/env bash
# internal_headers.sh SOURCE: the front end (tools/) and the fuzzers
# (fuzz/) reach the library's internals through the declared headers
# alone. Every header they include is their own, public (include/), the
# test harness's (tests/support/, for the fuzzers' recorder), a system
# header, or one of the declared ones; a header of src/ that is none of
# these fails, and so does a quoted header that is found nowhere.
set -euo pipefail
cd "$1"
declared=(src/fwk/qxacs_internal.h src/core/qxadb_internal.h)
layers=(src src/fwk src/core src/plugin src/api src/jni)
failed=0

# The file of src/ that an include names, if any.
in_src() {
  local dir
  for dir in "${layers[@]}"; do
    if [[ -f $dir/$1 ]]; then
      echo "$dir/$1"
      return
    fi
  done
}

while IFS= read -r -d '' file; do
  while IFS= read -r line; do
    [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]] || continue
    quote="${BASH_REMATCH[1]}" header="${BASH_REMATCH[2]}"
    found=$(in_src "$header")
    if [[ -n $found ]]; then
      [[ " ${declared[*]} " == *" $found "* ]] && continue
      echo "$file includes $found, a private header of src/ (declared: ${declared[*]})"
      failed=1
    elif [[ $quote == '"' && ! -f $(dirname "$file")/$header && ! -f include/$header &&
            ! -f tests/support/$header ]]; then
      echo "$file includes \"$header\", which is found nowhere"
      failed=1
    fi
  done <"$file"
done < <(find tools fuzz -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0)
((failed == 0)) && echo "tools/ and fuzz/ include no header of src/ but ${declared[*]}"
exit "$failed"
