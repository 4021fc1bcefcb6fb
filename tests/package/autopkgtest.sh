#!/usr/bin/env bash
# debian/tests against the packages built, on this (fresh) system itself.
# Usage: autopkgtest.sh PACKAGE_DIR
set -euo pipefail
debs="$1"
cd "$(dirname "$0")/../.."
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends autopkgtest >/dev/null
autopkgtest --no-built-binaries "$debs"/{libqxacs1,libqxadb4,libqxadb-dev,qxadb-tools,libqxadb-java}_*.deb . -- null
