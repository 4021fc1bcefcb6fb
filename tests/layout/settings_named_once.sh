#!/usr/bin/env bash
# settings_named_once.sh SOURCE: each setting the library, the framework
# and the front end read is spelt, as a quoted name, in one file of src/
# and tools/; every other use goes through that file's constant.
set -euo pipefail
cd "$1"
failed=0
names=$(grep -rhoE '"(QXA|MNF)_[A-Z0-9_]+"' src tools | sort -u)
[[ -n $names ]] || { echo "no setting names found in src/ and tools/"; exit 1; }
for name in $names; do
  files=$(grep -rlF -- "$name" src tools | sort)
  if (($(wc -l <<<"$files") != 1)); then
    echo "$name is spelt in more than one file:" $files
    failed=1
  fi
done
((failed == 0)) && echo "each setting named once:" $names
exit "$failed"
