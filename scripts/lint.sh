#!/usr/bin/env bash
# The code's own rules: every C and C++ file as .clang-format lays it out,
# and clang-tidy's default checks clean over the library and the front end.
# Usage: scripts/lint.sh [BUILD_DIR]   (a configured build with
# compile_commands.json; default build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/dev}"
git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format-14 --dry-run --Werror
git ls-files 'src/*.cpp' 'tools/*.cpp' |
  xargs -P "$(nproc)" -n 4 clang-tidy-14 -p "$build" --quiet --warnings-as-errors='*' 2>/dev/null
echo "lint: clang-format and clang-tidy clean"
