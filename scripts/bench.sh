#!/usr/bin/env bash
# Builds the benchmarks in release mode, runs them, and prints the table:
# medians with 10th and 90th percentiles of paired rounds, each against its
# target. --smoke: a run of seconds that only checks that all of it works.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench
cmake --preset release -DQXADB_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target qxadb_bench qxadb_bench_memory
out=build/release/bench-results
mkdir -p "$out"
args=()
if [[ "${1:-}" == "--smoke" ]]; then
  args=(--smoke)
fi
echo "load before: $(uptime)"
build/release/bin/qxadb_bench "${args[@]}" >"$out/bench.json"
build/release/bin/qxadb_bench_memory >"$out/memory.json"
echo "load after:  $(uptime)"
python3 bench/report.py "$out/bench.json" "$out/memory.json"
if ((${#args[@]} > 0)); then
  # A misspelt group is a usage error, not an empty table.
  status=0
  build/release/bin/qxadb_bench --only=nosuch >/dev/null 2>&1 || status=$?
  [[ $status == 2 ]] || { echo "qxadb_bench --only=nosuch: exit status $status, not 2" >&2; exit 1; }
fi
