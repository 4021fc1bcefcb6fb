#!/usr/bin/env bash
# Builds the project and runs every test: the workflow preset of that name
# (configure, build, ctest). Usage: scripts/test.sh [dev|asan|tsan|m32|package]
# (release, without tests, is only configured and built). package builds the
# Debian packages of the committed tree and checks them in a brand-new
# Debian 12 system (as root, through ../shared/fresh-machine/run, or the
# program QXADB_FRESH_MACHINE names), so nothing is installed here.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-dev}"
case "$preset" in
  asan | tsan) scripts/setup.sh test sanitize ;;
  m32) scripts/setup.sh m32 ;;
  package)
    fresh=${QXADB_FRESH_MACHINE:-../shared/fresh-machine/run}
    debs=/srv/debs
    "$fresh" "tests/package/build.sh $debs" \
      "tests/package/contents.sh $debs LICENSE" \
      "tests/package/lifecycle.sh $debs tests/install/consumer/consumer.c examples/host/host.c" \
      "tests/package/autopkgtest.sh $debs"
    # The page's own commands, on a system of their own; the build's tests
    # have just run.
    exec "$fresh" "DEB_BUILD_OPTIONS=nocheck tests/package/docs.sh"
    ;;
  *) scripts/setup.sh test ;;
esac
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# skip_reasons LOG: for each test that CTest reports "(Skipped)" in LOG,
# the reason the test gave: the line after GoogleTest's "Skipped", or
# else the last line it wrote (a script's reason before its exit 77).
skip_reasons() {
  local log="build/$preset/Testing/Temporary/LastTest.log" names
  names=$(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)$/\1/p' "$1")
  [[ -n $names && -f $log ]] || return 0
  echo "Why each test was skipped:"
  awk -v names="$names" '
    BEGIN { n = split(names, list, "\n"); for (i = 1; i <= n; i++) wanted[list[i]] = 1 }
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
    /^Output:$/ { inside = (name in wanted); reason = ""; last = ""; after = 0; getline; next }
    inside && /^<end of output>$/ {
      shown = name; sub(/  # GetParam\(\) = .*/, "", shown)
      printf "  %s: %s\n", shown, (reason != "" ? reason : (last != "" ? last : "(no reason given)"))
      inside = 0; next
    }
    inside {
      if (after && reason == "" && $0 != "") reason = $0
      if ($0 ~ /: Skipped$/) after = 1
      else if ($0 != "" && $0 !~ /^\[/) last = $0
    }
  ' "$log"
}
output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
cmake --workflow --preset "$preset" 2>&1 | tee "$output" || status=$?
skip_reasons "$output"
exit "$status"
