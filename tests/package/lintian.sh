#!/usr/bin/env bash
# lintian over the packages: any error fails; warnings are printed.
# Usage: lintian.sh PACKAGE_DIR
set -euo pipefail
if ! command -v lintian >/dev/null; then
  echo "lintian is not installed (scripts/setup.sh package installs it)"
  exit 77
fi
lintian --fail-on error --info "$1"/*.deb
echo "lintian: no error"
