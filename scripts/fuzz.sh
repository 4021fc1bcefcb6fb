#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time (seconds,
# default 60) from the seed corpora; a crash fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
for target in ini names; do
  binary=build/fuzz/bin/fuzz_ini
  [[ $target == names ]] && binary=build/fuzz/bin/fuzz_loader_names
  mkdir -p "$work/$target"
  "$binary" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" \
    "$work/$target" "fuzz/corpus/$target" 2>"$work/$target.log" || { tail -40 "$work/$target.log"; exit 1; }
  echo "fuzz $target: $(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$work/$target.log" | grep -Eo '[0-9]+$') executions in ${seconds}s, no crash"
done
