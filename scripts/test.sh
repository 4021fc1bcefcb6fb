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
cmake --workflow --preset "$preset"
