#!/usr/bin/env bash
# valgrind memcheck over the core, loader, dispatch, interface and fault
# tests of a build: no error, nothing definitely or indirectly lost.
set -euo pipefail
cd "$(dirname "$0")/../build/${1:-dev}"
export QXA_PLUGIN_PATH="$PWD/fixtures"
for t in core_test plugin_test api_test fault_sweep_test; do
  valgrind -q --error-exitcode=9 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --show-leak-kinds=definite,indirect --suppressions=../../tests/valgrind.supp \
    "bin/$t" --gtest_brief=1 >"valgrind-$t.log" 2>&1 || { cat "valgrind-$t.log"; exit 1; }
  echo "valgrind: $t clean ($(grep -Eo '[0-9]+ tests? from [0-9]+ test suites? ran' "valgrind-$t.log"))"
done
