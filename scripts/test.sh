#!/usr/bin/env bash
# Builds the project and runs every test. Usage: scripts/test.sh [preset]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-dev}"
case "$preset" in
  asan | tsan) scripts/setup.sh test sanitize ;;
  m32) scripts/setup.sh m32 ;;
  *) scripts/setup.sh test ;;
esac
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc)"
