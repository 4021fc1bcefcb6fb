#!/usr/bin/env bash
# internal_headers.sh SOURCE: the include rules.
#
# The groups of src/fwk depend one way: a file includes the files of its
# own group freely, and of another group only its one declared header,
# and only of a group below its own (files <- config <- report <- load,
# primitives <- isolation <- the root). The helper program includes the
# isolation protocol's header and two headers of no framework code alone
# (helperMay below). See src/fwk/README.md.
#
# The front end (tools/) and the fuzzers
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

# ---- the groups of src/fwk ----
fwk=src/fwk
# A group's floor: a file may include the declared header of a group on a
# lower floor only.
declare -A floor=([files]=1 [config]=2 [report]=3 [load]=4 [primitives]=4 [isolation]=5 [root]=6)
declare -A declaredOf=([files]=files/files.h [config]=config/config.h [report]=report/report.h
                       [load]=load/load.h [isolation]=isolation/isolation.h)
# What the helper program, a program of its own, may include: the
# protocol, and two headers that hold nothing of the framework.
helperMay=(isolation/isolation_protocol.h files/file_identity.h load/loader_text.h)
groupsFailed=0

# The group of a path below src/fwk: its first folder, or root.
group_of() {
  case $1 in
    */*) echo "${1%%/*}" ;;
    *) echo root ;;
  esac
}

while IFS= read -r -d '' file; do
  rel=${file#"$fwk"/}
  own=$(group_of "$rel")
  while IFS= read -r line; do
    [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
    header="${BASH_REMATCH[1]}"
    # Beside the including file first, as the compiler looks.
    [[ -f $(dirname "$file")/$header && $own != root ]] && continue
    [[ -f $fwk/$header ]] || continue
    target=$(group_of "$header")
    [[ $target == "$own" ]] && continue
    if [[ $own == helper ]]; then
      [[ " ${helperMay[*]} " == *" $header "* ]] && continue
      echo "$file includes $header: the helper program includes ${helperMay[*]} alone"
    elif [[ $target == root || -z ${declaredOf[$target]:-} ]]; then
      echo "$file includes $header, of $target, which no group includes"
    elif [[ $header != "${declaredOf[$target]}" ]]; then
      echo "$file includes $header, not ${declaredOf[$target]}, the one header of $target/"
    elif ((floor[$target] >= floor[$own])); then
      echo "$file includes $header: $own/ may include only groups below it"
    else
      continue
    fi
    groupsFailed=1
  done <"$file"
done < <(find "$fwk" -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
((groupsFailed == 0)) && echo "the groups of src/fwk include each other one way, by their declared headers"
((failed == 0 && groupsFailed == 0))
