#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, if any
# are missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang clang-tidy clang-format pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  openjdk-17-jdk-headless libcli11-dev
  valgrind g++-multilib libclang-rt-14-dev abigail-tools
)
# Extra sets for the benchmark command.
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(libglib2.0-dev libltdl-dev python3)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
sudo=""
if [[ $(id -u) -ne 0 ]]; then
  sudo="sudo"
fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
