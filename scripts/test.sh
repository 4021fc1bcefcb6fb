#!/usr/bin/env bash
# Builds the project and runs every test: the workflow preset of that name
# (configure, build, ctest). Usage: scripts/test.sh [dev|asan|tsan|m32|package]
# (release, without tests, is only configured and built; package makes the
# Debian packages and checks them).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-dev}"
case "$preset" in
  asan | tsan) scripts/setup.sh test sanitize ;;
  m32) scripts/setup.sh m32 ;;
  package) scripts/setup.sh package ;;
  *) scripts/setup.sh test ;;
esac
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset "$preset"
