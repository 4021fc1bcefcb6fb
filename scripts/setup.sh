#!/usr/bin/env bash
# Installs the Debian 12 packages of the sets named, if any are missing.
# Not run as root, it uses sudo, or where there is none prints the
# apt-get line for root and exits 1.
#   scripts/setup.sh demo       the demo: a compiler, CMake, Ninja, CLI11, libffi, a headless JDK (jni.h),
#                               pkg-config (for libffi and the pages' pkg-config recipes),
#                               libseccomp (the sandbox of isolated plugins)
#   scripts/setup.sh test       the tests of the dev preset: the demo's, GoogleTest,
#                               bash-completion and Python (qxadb's completion and --json),
#                               setcap (a program with file capabilities, for the sandbox)
#   scripts/setup.sh sanitize   clang and its runtimes (asan, tsan and fuzz presets)
#   scripts/setup.sh m32        the 32-bit toolchain, 32-bit libffi and libseccomp, GoogleTest's sources
#   scripts/setup.sh bench      what the benchmarks compare against, Python for the table
#   scripts/setup.sh check      valgrind, for qxadb check --valgrind on the samples
#   scripts/setup.sh ci         everything .ci/run needs
set -euo pipefail

declare -A sets=(
  [demo]="g++ cmake ninja-build libcli11-dev libffi-dev pkg-config openjdk-17-jdk-headless libseccomp-dev"
  [test]="libgtest-dev bash-completion python3 libcap2-bin"
  [sanitize]="clang libclang-rt-14-dev"
  [m32]="g++-multilib googletest libffi-dev:i386 libseccomp-dev:i386"
  [bench]="libglib2.0-dev libltdl-dev python3"
  [check]="valgrind"
  [ci]="abigail-tools clang-tidy clang-format libgmock-dev dpkg-dev"
)
# Each set includes the ones it builds on.
declare -A includes=([test]="demo" [sanitize]="test" [m32]="test" [bench]="demo"
                     [check]="test" [ci]="test sanitize m32 bench check")

packages=()
add_set() {
  [[ -v "sets[$1]" ]] || { echo "setup.sh: no package set '$1'" >&2; exit 2; }
  local base
  for base in ${includes[$1]:-}; do
    add_set "$base"
  done
  # shellcheck disable=SC2206
  packages+=(${sets[$1]})
}
(($# > 0)) || set -- test
for name in "$@"; do
  add_set "$name"
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
# A package of a foreign architecture (m32's 32-bit libffi on amd64)
# needs that architecture added first.
arches=()
for p in "${missing[@]}"; do
  arch=${p#*:}
  if [[ $p == *:* && $arch != "$(dpkg --print-architecture)" ]] &&
    ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    arches+=("$arch")
  fi
done
add_arches=""
for arch in $(printf '%s\n' "${arches[@]}" | sort -u); do
  add_arches+="dpkg --add-architecture $arch && "
done
# Not root: through sudo where there is one, else the one line for root
# to run (a stock Debian has no sudo).
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "setup.sh: these Debian packages are missing: ${missing[*]}" >&2
    echo "setup.sh: not root and no sudo here: run this line as root, then your command again:" >&2
    echo "${add_arches}apt-get update && apt-get install -y ${missing[*]}"
    exit 1
  fi
  sudo=(sudo)
fi
echo "installing: ${missing[*]}"
for arch in $(printf '%s\n' "${arches[@]}" | sort -u); do
  "${sudo[@]}" dpkg --add-architecture "$arch"
done
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
