#!/usr/bin/env bash
# The kit's plugin fuzzers: each sample plugin's fuzzer for a bounded time
# (seconds, default 20) from its seeds, where a crash fails; then the
# fixture with planted faults, where finding no crash fails: its fuzzer
# must find both the buffer overrun and the null dereference from its one
# seed within the time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
scripts/setup.sh sanitize
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_echo fuzz_hwsrc fuzz_clipdemo fuzz_faulty
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
executions() { grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$1" | grep -Eo '[0-9]+$'; }

for plugin in echo hwsrc clipdemo; do
  mkdir -p "$work/$plugin"
  build/fuzz/bin/fuzz_$plugin -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/$plugin-" "$work/$plugin" "build/fuzz/plugins/fuzz_${plugin}_seeds" \
    2>"$work/$plugin.log" || { tail -40 "$work/$plugin.log"; exit 1; }
  echo "fuzz_$plugin: $(executions "$work/$plugin.log") executions in ${seconds}s, no crash"
done

# The input format as documented, on the fixture that crashes on a string
# without '=': each input must pass or crash as its strings say.
format_case() {
  local want="$1" bytes="$2" input="$work/format-input" got=pass
  printf '%b' "$bytes" >"$input"
  build/fuzz/bin/fuzz_faulty "$input" >"$work/format.log" 2>&1 || got=crash
  [[ $got == "$want" ]] || { echo "input format: '$bytes' gave $got, not $want"; cat "$work/format.log"; exit 1; }
}
format_case pass 'key=value\0'       # one string, ended by its NUL
format_case pass 'a=1\0b=2\0'         # two strings, and no empty one after the last NUL
format_case crash 'bare'             # bytes without a NUL are a string
format_case crash 'key=value\0bare'  # ... also after the last NUL
format_case crash 'key=value\0\0'    # an empty string between two NULs
echo "fuzz_faulty: the input format splits as documented (5 inputs)"

# Forked jobs that go on past each crash, so that one run meets both
# faults; inputs up to 1 KiB from the start, as the overrun needs 256 bytes.
# A run that misses one is followed by another from the grown corpus, up
# to three.
mkdir -p "$work/faulty"
faulty_seconds=$((seconds + 10))
for attempt in 1 2 3; do
  build/fuzz/bin/fuzz_faulty -fork=2 -ignore_crashes=1 -detect_leaks=0 -len_control=0 \
    -max_len=1024 -max_total_time="$faulty_seconds" -artifact_prefix="$work/faulty-" \
    "$work/faulty" build/fuzz/fuzz/fuzz_faulty_seeds >"$work/faulty.log" 2>&1 || true
  overruns=$(grep -c 'AddressSanitizer: stack-buffer-overflow' "$work/faulty.log" || true)
  nulls=$(grep -c 'runtime error: applying non-zero offset 1 to null pointer' "$work/faulty.log" || true)
  echo "fuzz_faulty, run $attempt of ${faulty_seconds}s: $overruns crash(es) on the buffer overrun," \
    "$nulls on the null dereference"
  if ((overruns > 0 && nulls > 0)); then
    exit 0
  fi
done
echo "fuzz_faulty no longer finds both planted faults"; tail -40 "$work/faulty.log"; exit 1
