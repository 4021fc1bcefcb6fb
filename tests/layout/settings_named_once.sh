#!/usr/bin/env bash
# settings_named_once.sh SOURCE: each setting the library, the framework
# and the front end read, and the provider file, is spelt, as a quoted
# name, in one file of src/, tools/ and include/; every other use goes
# through that file's constant.
set -euo pipefail
cd "$1"
failed=0
names=$(grep -rhoE '"((QXA|MNF)_[A-Z0-9_]+|qxprv32\.ini)"' src tools include/qxacs.h | sort -u)
[[ -n $names ]] || { echo "no setting names found in src/ and tools/"; exit 1; }
for name in $names; do
  # Comment lines name them freely.
  files=$(grep -rnF -- "$name" src tools include | grep -vE '^[^:]+:[0-9]+:[[:space:]]*(//|/?\*)' |
    cut -d: -f1 | sort -u)
  if (($(wc -l <<<"$files") != 1)); then
    echo "$name is spelt in more than one file:" $files
    failed=1
  fi
done
((failed == 0)) && echo "each setting named once:" $names
exit "$failed"
