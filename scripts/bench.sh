#!/usr/bin/env bash
# Builds the benchmarks in release mode, runs them, and prints the table of
# ratios. --smoke: a run of seconds that only checks that all of it works.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench
cmake --preset release -DQXADB_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target qxadb_bench qxadb_bench_memory
out=build/release/bench-results
mkdir -p "$out"
if [[ "${1:-}" == "--smoke" ]]; then
  args=(--benchmark_min_time=0.001)
else
  args=(--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
        --benchmark_report_aggregates_only=true)
fi
build/release/bin/qxadb_bench "${args[@]}" --benchmark_out="$out/bench.json" \
  --benchmark_out_format=json >"$out/bench.txt"
build/release/bin/qxadb_bench_memory >"$out/memory.json"
python3 bench/report.py "$out/bench.json" "$out/memory.json"
