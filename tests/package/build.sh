#!/usr/bin/env bash
# Makes the Debian packages afresh: no package of an earlier build is left
# for the checks to find. Usage: build.sh CPACK BUILD_DIR PACKAGE_DIR
set -euo pipefail
cpack="$1"; build="$2"; debs="$3"
rm -rf "$debs"
"$cpack" --config "$build/CPackConfig.cmake" -B "$debs" >/dev/null
ls "$debs"/*.deb
